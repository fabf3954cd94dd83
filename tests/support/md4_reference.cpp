// SPDX-License-Identifier: GPL-3.0-or-later
#include "md4_reference.hpp"

#include <vector>

namespace quillon::testing {

namespace {

// The shift s must lie between 1 and 31, because a shift by 0 would make the right shift 32 bits
// wide, which C++ leaves undefined; the round tables pass 3 to 19. Rotate(0x80000001, 3) gives
// 0x0000000c.
std::uint32_t Rotate(std::uint32_t x, int s) {
    return (x << s) | (x >> (32 - s));
}

}  // namespace

std::array<std::uint8_t, 16> ReferenceMd4(std::string_view data) {
    // Padding: 0x80, zeros up to 56 mod 64, then the bit length as 64-bit little-endian.
    std::vector<std::uint8_t> message(data.begin(), data.end());
    const std::uint64_t bits = std::uint64_t(data.size()) * 8;
    message.push_back(0x80);
    // 55 bytes of data need no zeros and fill one block of 64 with the length. With 56 bytes the
    // 0x80 makes 57, so the zeros run on to 120 and the message takes two blocks.
    while (message.size() % 64 != 56)
        message.push_back(0);
    for (int i = 0; i < 8; ++i)
        message.push_back(std::uint8_t(bits >> (8 * i)));

    std::uint32_t a = 0x67452301, b = 0xefcdab89, c = 0x98badcfe, d = 0x10325476;
    for (std::size_t block = 0; block < message.size(); block += 64) {
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i) {
            const std::uint8_t* p = &message[block + 4 * i];
            // The top byte is widened before its shift: as a plain int, a value of 0x80 or more
            // shifted by 24 would reach the sign bit.
            x[i] = p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
        }
        // The state from before the block is kept, since the rounds overwrite a to d and the old
        // values are added back at the end.
        const std::uint32_t aa = a, bb = b, cc = c, dd = d;
        auto f = [](std::uint32_t u, std::uint32_t v, std::uint32_t w) {
            return (u & v) | (~u & w);
        };
        auto g = [](std::uint32_t u, std::uint32_t v, std::uint32_t w) {
            return (u & v) | (u & w) | (v & w);
        };
        auto h = [](std::uint32_t u, std::uint32_t v, std::uint32_t w) { return u ^ v ^ w; };
        // Round 1.
        static constexpr int r1[4] = {3, 7, 11, 19};
        for (int i = 0; i < 16; ++i) {
            std::uint32_t* t[4] = {&a, &b, &c, &d};
            // Step i = 1 gives j = 3, so d is updated from a, b and c. Each step uses the words
            // the steps before it have just changed, so the order matters.
            const int j = (4 - i % 4) % 4;  // a, d, c, b in turn
            std::uint32_t& p = *t[j];
            const std::uint32_t q = *t[(j + 1) % 4], r = *t[(j + 2) % 4], s = *t[(j + 3) % 4];
            p = Rotate(p + f(q, r, s) + x[i], r1[i % 4]);
        }
        // Round 2: words 0,4,8,12, 1,5,9,13, ...
        static constexpr int r2[4] = {3, 5, 9, 13};
        for (int i = 0; i < 16; ++i) {
            std::uint32_t* t[4] = {&a, &b, &c, &d};
            const int j = (4 - i % 4) % 4;  // a, d, c, b in turn
            std::uint32_t& p = *t[j];
            const std::uint32_t q = *t[(j + 1) % 4], r = *t[(j + 2) % 4], s = *t[(j + 3) % 4];
            // Reads the block as a 4 by 4 table, column by column: i = 1 gives word 4, i = 4 gives
            // word 1 and i = 5 gives word 5.
            const int k = (i % 4) * 4 + i / 4;
            p = Rotate(p + g(q, r, s) + x[k] + 0x5a827999, r2[i % 4]);
        }
        // Round 3: words 0,8,4,12, 2,10,6,14, 1,9,5,13, 3,11,7,15.
        static constexpr int r3[4] = {3, 9, 11, 15};
        static constexpr int order3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
        for (int i = 0; i < 16; ++i) {
            std::uint32_t* t[4] = {&a, &b, &c, &d};
            const int j = (4 - i % 4) % 4;  // a, d, c, b in turn
            std::uint32_t& p = *t[j];
            const std::uint32_t q = *t[(j + 1) % 4], r = *t[(j + 2) % 4], s = *t[(j + 3) % 4];
            p = Rotate(p + h(q, r, s) + x[order3[i]] + 0x6ed9eba1, r3[i % 4]);
        }
        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    std::array<std::uint8_t, 16> digest{};
    const std::uint32_t words[4] = {a, b, c, d};
    // Each word goes out lowest byte first, whatever the byte order of the machine: 0x67452301
    // becomes 01 23 45 67.
    for (int i = 0; i < 16; ++i)
        digest[i] = std::uint8_t(words[i / 4] >> (8 * (i % 4)));
    return digest;
}

}  // namespace quillon::testing
