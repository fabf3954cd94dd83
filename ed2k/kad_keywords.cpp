// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/kad_keywords.hpp"

#include <algorithm>
#include <array>

#include "ed2k/search_request.hpp"

namespace ed2k::kad {
namespace {

// ---- MD4 (RFC 1320) ----------------------------------------------------------------------

std::uint32_t rotl(std::uint32_t x, int s) {
    return (x << s) | (x >> (32 - s));
}

class md4 {
  public:
    void update(std::span<const std::uint8_t> bytes) {
        for (std::uint8_t b : bytes) {
            m_block[m_used++] = b;
            if (m_used == 64) {
                transform();
                m_used = 0;
            }
        }
        m_length += bytes.size();
    }

    md4_hash finish() {
        const std::uint64_t bits = m_length * 8;
        // A 1 bit, zeros up to 56 bytes into a block, then the message length in bits.
        static constexpr std::uint8_t kOne[1] = {0x80};
        static constexpr std::uint8_t kZero[1] = {0x00};
        update(kOne);
        while (m_used != 56)
            update(kZero);
        std::array<std::uint8_t, 8> length{};
        for (std::size_t i = 0; i < 8; ++i)
            length[i] = static_cast<std::uint8_t>(bits >> (8 * i));
        update(length);

        md4_hash h;
        for (std::size_t i = 0; i < 4; ++i)
            for (std::size_t b = 0; b < 4; ++b)
                h.data[i * 4 + b] = static_cast<std::uint8_t>(m_state[i] >> (8 * b));
        return h;
    }

  private:
    void transform() {
        std::array<std::uint32_t, 16> x{};
        for (std::size_t i = 0; i < 16; ++i) {
            x[i] = std::uint32_t{m_block[4 * i]} | std::uint32_t{m_block[4 * i + 1]} << 8 |
                   std::uint32_t{m_block[4 * i + 2]} << 16 |
                   std::uint32_t{m_block[4 * i + 3]} << 24;
        }
        std::uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];

        auto f = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
            return (x & y) | (~x & z);
        };
        auto g = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
            return (x & y) | (x & z) | (y & z);
        };
        auto h = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; };

        // Round 1: words in order, shifts 3 7 11 19.
        static constexpr int kS1[4] = {3, 7, 11, 19};
        for (int i = 0; i < 16; ++i) {
            const std::uint32_t t = rotl(a + f(b, c, d) + x[i], kS1[i % 4]);
            a = d;
            d = c;
            c = b;
            b = t;
        }
        // Round 2: words by columns, shifts 3 5 9 13.
        static constexpr int kS2[4] = {3, 5, 9, 13};
        static constexpr int kX2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
        for (int i = 0; i < 16; ++i) {
            const std::uint32_t t = rotl(a + g(b, c, d) + x[kX2[i]] + 0x5A827999u, kS2[i % 4]);
            a = d;
            d = c;
            c = b;
            b = t;
        }
        // Round 3: words in bit-reversed order, shifts 3 9 11 15.
        static constexpr int kS3[4] = {3, 9, 11, 15};
        static constexpr int kX3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
        for (int i = 0; i < 16; ++i) {
            const std::uint32_t t = rotl(a + h(b, c, d) + x[kX3[i]] + 0x6ED9EBA1u, kS3[i % 4]);
            a = d;
            d = c;
            c = b;
            b = t;
        }

        m_state[0] += a;
        m_state[1] += b;
        m_state[2] += c;
        m_state[3] += d;
    }

    std::array<std::uint32_t, 4> m_state{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
    std::array<std::uint8_t, 64> m_block{};
    std::size_t m_used = 0;
    std::uint64_t m_length = 0;
};

// ---- words -------------------------------------------------------------------------------

bool is_delimiter(char c) {
    static constexpr std::string_view kDelimiters = " ()[]{}<>,._-!?:;\\/\"";
    return kDelimiters.find(c) != std::string_view::npos;
}

// ASCII only. The nodes hash a word's UTF-8 bytes exactly as the publisher lower-cased them;
// folding other letters would take a Unicode case table and could still give other bytes than
// the publisher's, so bytes outside ASCII are kept as they are.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

md4_hash md4_digest(std::span<const std::uint8_t> bytes) {
    md4 m;
    m.update(bytes);
    return m.finish();
}

std::vector<std::string> kad_keywords(std::string_view utf8_query) {
    std::vector<std::string> words;
    std::string word;
    auto flush = [&] {
        if (word.size() >= 3 && std::find(words.begin(), words.end(), word) == words.end())
            words.push_back(word);
        word.clear();
    };
    for (char c : utf8_query) {
        if (is_delimiter(c))
            flush();
        else
            word.push_back(ascii_lower(c));
    }
    flush();
    return words;
}

md4_hash kad_keyword_hash(std::string_view word) {
    return md4_digest({reinterpret_cast<const std::uint8_t*>(word.data()), word.size()});
}

std::vector<std::uint8_t> kad_search_expression(const std::vector<std::string>& words) {
    // "AND b AND c d" for the words a b c d: the key word a is not repeated.
    search_request request;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (i + 1 < words.size())
            request.push_back(
                search_request_entry::make_operator(search_request_entry::kind::op_and));
        request.push_back(search_request_entry::make_string(words[i]));
    }
    return encode_search_request(request);
}

}  // namespace ed2k::kad
