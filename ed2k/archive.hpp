// SPDX-License-Identifier: GPL-3.0-or-later
// Little-endian readers and writers for eD2k payloads.
//
// byte_reader never reads past its end: every read checks what is left and throws
// libed2k_exception(decode_packet_error) when the data runs short, so a parser built on it
// cannot overrun a buffer however the bytes are forged.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ed2k/error_code.hpp"
#include "ed2k/md4_hash.hpp"

namespace ed2k {

// A cursor over bytes it does not own: the buffer must outlive the reader and the spans that
// bytes() and rest() return. m_pos never exceeds m_size, because each advance comes after need(),
// and so remaining() cannot wrap below zero.
class byte_reader {
  public:
    byte_reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    explicit byte_reader(std::span<const std::uint8_t> bytes)
        : byte_reader(bytes.data(), bytes.size()) {}

    std::size_t remaining() const { return m_size - m_pos; }
    std::size_t position() const { return m_pos; }
    bool empty() const { return remaining() == 0; }

    std::uint8_t u8() { return static_cast<std::uint8_t>(read_le(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(read_le(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(read_le(4)); }
    std::uint64_t u64() { return read_le(8); }
    // The bits are copied with memcpy because reading an integer through a float pointer would
    // break the aliasing rules.
    float f32() {
        std::uint32_t bits = u32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }

    // The check comes before the advance, so a refused read leaves the position where it was. Zero
    // bytes are allowed and give an empty span.
    std::span<const std::uint8_t> bytes(std::size_t n) {
        need(n);
        std::span<const std::uint8_t> out(m_data + m_pos, n);
        m_pos += n;
        return out;
    }
    // Copies the bytes as they are: zero bytes are kept and the encoding is not checked.
    std::string string(std::size_t n) {
        auto b = bytes(n);
        return std::string(reinterpret_cast<const char*>(b.data()), b.size());
    }
    // The bytes 02 00 61 62 give "ab". If the text is shorter than its prefix says, the throw
    // comes with the two prefix bytes already consumed.
    std::string string16() { return string(u16()); }
    md4_hash hash() {
        md4_hash h;
        auto b = bytes(md4_hash::size);
        std::memcpy(h.data.data(), b.data(), md4_hash::size);
        return h;
    }
    void skip(std::size_t n) { bytes(n); }
    std::span<const std::uint8_t> rest() { return bytes(remaining()); }

  private:
    void need(std::size_t n) const {
        // Compares with what is left instead of adding n to the position, since that sum could
        // wrap for a huge n and pass.
        if (n > remaining())
            throw libed2k_exception(errors::decode_packet_error);
    }
    // The first byte is the lowest: 34 12 gives 0x1234. Each byte is widened to 64 bits before the
    // shift, which would be undefined for an int at 32 bits or more; n must be at most 8.
    std::uint64_t read_le(std::size_t n) {
        need(n);
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            v |= static_cast<std::uint64_t>(m_data[m_pos + i]) << (8 * i);
        }
        m_pos += n;
        return v;
    }

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// The counterpart of byte_reader: values written here are read back by the functions of the same
// name, in the same order.
class byte_writer {
  public:
    void u8(std::uint8_t v) { m_buf.push_back(v); }
    void u16(std::uint16_t v) { write_le(v, 2); }
    void u32(std::uint32_t v) { write_le(v, 4); }
    void u64(std::uint64_t v) { write_le(v, 8); }
    void f32(float f) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        u32(bits);
    }
    void bytes(std::span<const std::uint8_t> b) { append(b.data(), b.size()); }
    void bytes(std::string_view s) { append(s.data(), s.size()); }
    // A string with a uint16 length prefix; longer strings are cut to 65,535 bytes.
    void string16(std::string_view s) {
        // The cut comes before the prefix is written so that both agree: 70,000 bytes would
        // otherwise get the prefix 4,464.
        if (s.size() > 0xFFFF)
            s = s.substr(0, 0xFFFF);
        u16(static_cast<std::uint16_t>(s.size()));
        bytes(s);
    }
    void hash(const md4_hash& h) {
        for (std::uint8_t b : h.data) u8(b);
    }

    const std::vector<std::uint8_t>& data() const { return m_buf; }
    // Moves the buffer out without a copy and leaves the writer empty.
    std::vector<std::uint8_t> take() { return std::move(m_buf); }
    std::size_t size() const { return m_buf.size(); }

  private:
    // resize + memcpy rather than vector::insert: GCC 12 warns falsely about inlined inserts.
    void append(const void* p, std::size_t n) {
        // An empty span may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (n == 0)
            return;
        const std::size_t old = m_buf.size();
        // Growing may move the buffer, so the target address is taken afterwards, and p must not
        // point into this same buffer.
        m_buf.resize(old + n);
        std::memcpy(m_buf.data() + old, p, n);
    }
    void write_le(std::uint64_t v, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            m_buf.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    std::vector<std::uint8_t> m_buf;
};

}  // namespace ed2k
