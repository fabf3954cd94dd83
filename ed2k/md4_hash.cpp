// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/md4_hash.hpp"

#include <random>

namespace ed2k {

// Converts hashes to and from hexadecimal text, makes random user hashes and tests for the
// all-zero value, which fromString also returns for text it cannot read.
std::string md4_hash::toString() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(size * 2);
    for (std::uint8_t b : data) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

md4_hash md4_hash::fromString(std::string_view hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    md4_hash h;
    if (hex.size() != size * 2)
        return h;
    for (std::size_t i = 0; i < size; ++i) {
        int hi = nibble(hex[2 * i]);
        int lo = nibble(hex[2 * i + 1]);
        // Returns a fresh zero hash because `h` may already hold bytes from earlier digits.
        if (hi < 0 || lo < 0)
            return md4_hash{};
        // The first digit fills the high four bits: "4F" gives 4 << 4 | 15, which is 0x4F.
        h.data[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return h;
}

md4_hash md4_hash::random_emule_user_hash() {
    std::random_device rd;
    std::mt19937 gen(rd());
    std::uniform_int_distribution<int> byte(0, 255);
    md4_hash h;
    for (auto& b : h.data)
        b = static_cast<std::uint8_t>(byte(gen));
    // Set after the random fill, which would otherwise overwrite these two bytes.
    h.data[5] = 14;
    h.data[14] = 111;
    return h;
}

bool md4_hash::is_zero() const {
    for (std::uint8_t b : data) {
        if (b != 0)
            return false;
    }
    return true;
}

}  // namespace ed2k
