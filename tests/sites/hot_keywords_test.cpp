// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/hot_keywords.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// Whether the bytes are well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= s.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

TEST(HotKeywords, EverySlotIsATerminatedUniqueUtf8Keyword) {
    std::set<std::string> seen;
    for (int i = 0; i < HOT_KEYWORD_COUNT; ++i) {
        const char* slot = HotKeywordTable[i];
        const void* nul = std::memchr(slot, '\0', HOT_KEYWORD_SIZE);
        ASSERT_NE(nul, nullptr) << "slot " << i << " has no NUL within its bytes";
        const std::string keyword(slot);
        EXPECT_FALSE(keyword.empty()) << "slot " << i;
        EXPECT_TRUE(IsValidUtf8(keyword)) << "slot " << i;
        EXPECT_EQ(keyword.find_first_of("\t\r\n"), std::string::npos) << "slot " << i;
        EXPECT_NE(keyword.front(), ' ') << keyword;
        EXPECT_NE(keyword.back(), ' ') << keyword;
        EXPECT_TRUE(seen.insert(keyword).second) << "duplicate: " << keyword;
    }
}

TEST(HotKeywords, Utf8CheckRejectsBrokenText) {
    // The check above is only as good as this function.
    EXPECT_TRUE(IsValidUtf8("星球大战 Friends"));
    EXPECT_FALSE(IsValidUtf8("\xE6\x98"));          // cut inside a character
    EXPECT_FALSE(IsValidUtf8("\x80"));              // stray continuation byte
    EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));          // overlong '/'
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));      // a surrogate
    EXPECT_FALSE(IsValidUtf8("\xB4\xF3\xBB\xB0"));  // GBK, not UTF-8
}

}  // namespace
