// SPDX-License-Identifier: GPL-3.0-or-later
// The fake server's own eD2k wire code: little-endian readers and writers, packet framing with
// zlib packing, both tag header forms, and the search expression tree.
//
// None of this uses the eD2k library under test: a bug in the library's encoder or decoder must
// not be mirrored by the code that checks it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillon::testing {

using bytes = std::vector<std::uint8_t>;
using hash16 = std::array<std::uint8_t, 16>;

// Protocol bytes of the 6-byte packet header.
inline constexpr std::uint8_t kProtoEdonkey = 0xE3;
inline constexpr std::uint8_t kProtoEmule = 0xC5;
inline constexpr std::uint8_t kProtoPacked = 0xD4;

// Opcodes the fake server and its peers send or expect.
namespace op {
inline constexpr std::uint8_t login_request = 0x01;
inline constexpr std::uint8_t hello = 0x01;
inline constexpr std::uint8_t reject = 0x05;
inline constexpr std::uint8_t get_server_list = 0x14;
inline constexpr std::uint8_t offer_files = 0x15;
inline constexpr std::uint8_t search_request = 0x16;
inline constexpr std::uint8_t query_more_result = 0x21;
inline constexpr std::uint8_t server_list = 0x32;
inline constexpr std::uint8_t search_result = 0x33;
inline constexpr std::uint8_t server_status = 0x34;
inline constexpr std::uint8_t server_message = 0x38;
inline constexpr std::uint8_t id_change = 0x40;
inline constexpr std::uint8_t server_ident = 0x41;
inline constexpr std::uint8_t hello_answer = 0x4C;
inline constexpr std::uint8_t message = 0x4E;
inline constexpr std::uint8_t chat_captcha_request = 0xA5;  // protocol 0xC5
inline constexpr std::uint8_t chat_captcha_result = 0xA6;   // protocol 0xC5
}  // namespace op

// Tag value types.
namespace tagtype {
inline constexpr std::uint8_t hash16 = 0x01;
inline constexpr std::uint8_t string = 0x02;
inline constexpr std::uint8_t uint32 = 0x03;
inline constexpr std::uint8_t float32 = 0x04;
inline constexpr std::uint8_t boolean = 0x05;
inline constexpr std::uint8_t bool_array = 0x06;
inline constexpr std::uint8_t blob = 0x07;
inline constexpr std::uint8_t uint16 = 0x08;
inline constexpr std::uint8_t uint8 = 0x09;
inline constexpr std::uint8_t bsob = 0x0A;
inline constexpr std::uint8_t uint64 = 0x0B;
inline constexpr std::uint8_t str1 = 0x11;
inline constexpr std::uint8_t str16 = 0x20;
}  // namespace tagtype

// Tag ids.
namespace tagid {
inline constexpr std::uint8_t name = 0x01;  // CT_NAME, FT_FILENAME, ST_SERVERNAME
inline constexpr std::uint8_t file_size = 0x02;
inline constexpr std::uint8_t file_type = 0x03;
inline constexpr std::uint8_t file_format = 0x04;
inline constexpr std::uint8_t description = 0x0B;  // ST_DESCRIPTION
inline constexpr std::uint8_t port = 0x0F;         // CT_PORT
inline constexpr std::uint8_t version = 0x11;      // CT_VERSION
inline constexpr std::uint8_t sources = 0x15;
inline constexpr std::uint8_t server_flags = 0x20;  // CT_SERVER_FLAGS
inline constexpr std::uint8_t complete_sources = 0x30;
inline constexpr std::uint8_t file_size_hi = 0x3A;
inline constexpr std::uint8_t mod_version = 0x55;
inline constexpr std::uint8_t media_length = 0xD3;
inline constexpr std::uint8_t media_bitrate = 0xD4;
inline constexpr std::uint8_t media_codec = 0xD5;
inline constexpr std::uint8_t emule_udp_ports = 0xF9;
inline constexpr std::uint8_t emule_misc_options1 = 0xFA;
inline constexpr std::uint8_t emule_version = 0xFB;
inline constexpr std::uint8_t emule_misc_options2 = 0xFE;
}  // namespace tagid

// 127.0.0.1 as eD2k writes an address into a uint32: the octets in order in the LE bytes.
inline constexpr std::uint32_t kLoopbackId = 0x0100007F;
// The largest length field (opcode plus payload) a client accepts.
inline constexpr std::uint32_t kMaxPacketLength = 524288;

// Thrown for every malformed input the fake server reads.
struct wire_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class wire_writer {
  public:
    wire_writer& u8(std::uint8_t v) { return le(v, 1); }
    wire_writer& u16(std::uint16_t v) { return le(v, 2); }
    wire_writer& u32(std::uint32_t v) { return le(v, 4); }
    wire_writer& u64(std::uint64_t v) { return le(v, 8); }
    wire_writer& raw(std::span<const std::uint8_t> b) {
        // Byte by byte: GCC 12 warns falsely about vector::insert and resize+memcpy here.
        m_out.reserve(m_out.size() + b.size());
        for (std::uint8_t c : b)
            m_out.push_back(c);
        return *this;
    }
    wire_writer& raw(std::string_view s) {
        return raw(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    }
    // A uint16 length, then the bytes.
    wire_writer& str16(std::string_view s) {
        u16(static_cast<std::uint16_t>(s.size()));
        return raw(s);
    }
    wire_writer& hash(const hash16& h) { return raw(h); }

    const bytes& data() const { return m_out; }
    bytes take() { return std::move(m_out); }

  private:
    wire_writer& le(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            m_out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    bytes m_out;
};

class wire_reader {
  public:
    explicit wire_reader(std::span<const std::uint8_t> in) : m_in(in) {}

    std::size_t remaining() const { return m_in.size() - m_pos; }
    bool empty() const { return remaining() == 0; }

    std::uint8_t u8() { return static_cast<std::uint8_t>(le(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(le(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(le(4)); }
    std::uint64_t u64() { return le(8); }
    std::span<const std::uint8_t> raw(std::size_t n) {
        need(n);
        auto out = m_in.subspan(m_pos, n);
        m_pos += n;
        return out;
    }
    std::string string(std::size_t n) {
        auto b = raw(n);
        return std::string(b.begin(), b.end());
    }
    std::string str16() { return string(u16()); }
    hash16 hash() {
        hash16 h{};
        auto b = raw(h.size());
        std::copy(b.begin(), b.end(), h.begin());
        return h;
    }
    std::span<const std::uint8_t> rest() { return raw(remaining()); }

  private:
    void need(std::size_t n) const {
        if (n > remaining())
            throw wire_error("packet ends early");
    }
    std::uint64_t le(int n) {
        auto b = raw(static_cast<std::size_t>(n));
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= static_cast<std::uint64_t>(b[i]) << (8 * i);
        return v;
    }
    std::span<const std::uint8_t> m_in;
    std::size_t m_pos = 0;
};

// ---- framing ---------------------------------------------------------------------------------

// The 6-byte header and the payload, exactly as given (no packing).
bytes frame(std::uint8_t protocol, std::uint8_t opcode, std::span<const std::uint8_t> payload);
// A 0xD4 packet: the payload as one zlib stream, the opcode outside it.
bytes frame_packed(std::uint8_t opcode, std::span<const std::uint8_t> payload);

// zlib (RFC 1950) streams.
bytes zlib_compress(std::span<const std::uint8_t> in);
// Nothing when the stream is corrupt or would inflate to more than `cap` bytes.
std::optional<bytes> zlib_inflate(std::span<const std::uint8_t> in, std::size_t cap);
// A small zlib stream that inflates to `inflated_size` zero bytes (deflate's best ratio is about
// 1:1000, so 100 MB fit in about 100 KB). Built in pieces: never holds the inflated data.
bytes zlib_bomb(std::size_t inflated_size);

// ---- tags ------------------------------------------------------------------------------------

enum class tag_form {
    old_form,  // type, uint16 name length, name (one byte for an id)
    compact,   // type | 0x80, one-byte id; string values of 1..16 bytes as STR1..STR16
};

struct wire_tag {
    std::uint8_t id = 0;    // the one-byte name, when `name` is empty
    std::string name;       // a string name (old header form only)
    std::uint8_t type = 0;  // the value type as it goes on the wire (STRn included)
    // Integers (all widths, and bool), strings (STRING and STRn), the raw bytes of anything else
    // (hash, float, blob, bool array, bsob).
    std::variant<std::uint64_t, std::string, bytes> value;
    bool compact = false;  // how the header was read

    static wire_tag integer(std::uint8_t id, std::uint64_t v, std::uint8_t type = tagtype::uint32);
    static wire_tag text(std::uint8_t id, std::string v);
    static wire_tag named_integer(std::string name, std::uint64_t v,
                                  std::uint8_t type = tagtype::uint32);
    static wire_tag named_text(std::string name, std::string v);

    bool is_integer() const { return std::holds_alternative<std::uint64_t>(value); }
    bool is_text() const { return std::holds_alternative<std::string>(value); }
    std::uint64_t as_integer() const { return std::get<std::uint64_t>(value); }
    const std::string& as_text() const { return std::get<std::string>(value); }
};

// Writes one tag. A STRING value in compact form becomes STRn when it is 1..16 bytes long;
// string-named tags always get the old header.
void write_tag(wire_writer& out, const wire_tag& t, tag_form form);
// Reads one tag of any form and type; throws wire_error for unknown types or short data.
wire_tag read_tag(wire_reader& in);
// A uint32 count and the tags.
void write_tag_list(wire_writer& out, const std::vector<wire_tag>& tags, tag_form form);
std::vector<wire_tag> read_tag_list(wire_reader& in);
// The first tag with this one-byte id, or null.
const wire_tag* find_tag(const std::vector<wire_tag>& tags, std::uint8_t id);

// ---- search expression trees -----------------------------------------------------------------

struct search_node {
    enum class kind { op_and, op_or, op_not, string_term, meta_string, numeric };

    kind type = kind::string_term;
    std::string text;                   // string terms and meta string values
    std::uint64_t number = 0;           // numeric terms
    bool wide = false;                  // numeric term sent as 64 bits (0x08 node)
    std::uint8_t compare = 0;           // numeric comparison: 0 =, 1 >, 2 <, 3 >=, 4 <=, 5 !=
    std::uint8_t tag_id = 0;            // meta and numeric terms: the one-byte tag, or
    std::string tag_name;               // the string-named tag
    std::vector<search_node> children;  // operators: left, right
};

// Decodes an OP_SEARCHREQUEST payload (prefix order, already inflated). Throws wire_error when
// the payload is empty, ends inside a node, has an unknown node type or has bytes left over.
search_node decode_search_tree(std::span<const std::uint8_t> payload);

// A readable form: AND("a",OR("b","c")), NOT(x,y) = x and not y, meta terms as
// [0x03="Video"], numeric terms as [0x02>1000000] (with ":64" for 64-bit nodes), string-named
// tags in quotes: ["bitrate">=128].
std::string to_string(const search_node& n);

// Hex dump "E3 0B 00 ..." for failure messages.
std::string hex(std::span<const std::uint8_t> b);

}  // namespace quillon::testing
