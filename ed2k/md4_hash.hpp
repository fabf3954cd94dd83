// SPDX-License-Identifier: GPL-3.0-or-later
// A 16-byte MD4 hash as eD2k uses it: user hashes, file hashes, server hashes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ed2k {

struct md4_hash {
    static constexpr std::size_t size = 16;
    std::array<std::uint8_t, size> data{};

    // 32 upper-case hexadecimal digits, byte 0 first, high nibble first.
    std::string toString() const;
    // Accepts either case; anything that is not 32 hex digits gives the all-zero hash.
    static md4_hash fromString(std::string_view hex);
    // A random hash with the eMule client marks (byte 5 = 14, byte 14 = 111).
    static md4_hash random_emule_user_hash();

    bool is_zero() const;
    friend bool operator==(const md4_hash&, const md4_hash&) = default;
    friend auto operator<=>(const md4_hash&, const md4_hash&) = default;
};

}  // namespace ed2k
