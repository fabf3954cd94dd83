// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/user.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// CP936 bytes of 中 and 文.
constexpr const char* kZhongCp936 = "\xD6\xD0";
constexpr const char* kWenCp936 = "\xCE\xC4";

TEST(CUser, WideToUtf8GivesUtf8Bytes) {
    CUser user;
    EXPECT_STREQ(user.WideToUtf8(u"\u4E2D"), "\xE4\xB8\xAD");
    EXPECT_STREQ(user.WideToUtf8(u"Movie 2024.avi"), "Movie 2024.avi");
    // U+1F600 arrives as two UTF-16 units and must leave as one four-byte sequence, not as two
    // three-byte ones.
    EXPECT_STREQ(user.WideToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
    // A lone surrogate is no character; it becomes '?' and the rest survives.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_STREQ(user.WideToUtf8(lone), "a?b");
}

// Null and empty input must look alike to callers: a pointer to a terminated empty string, never
// null. A null result would fail EXPECT_STREQ, and building a std::u16string from it is undefined.
TEST(CUser, EmptyAndNullInputGiveEmptyTerminatedText) {
    for (const char* page : {"UTF-8", "CP936"}) {
        SCOPED_TRACE(page);
        CUser user(page);
        EXPECT_STREQ(user.WideToUtf8(u""), "");
        EXPECT_STREQ(user.WideToUtf8(nullptr), "");
        EXPECT_STREQ(user.Utf8ToAnsi(""), "");
        EXPECT_STREQ(user.Utf8ToAnsi(nullptr), "");
        EXPECT_EQ(std::u16string(user.AnsiToWide("")), u"");
        EXPECT_EQ(std::u16string(user.AnsiToWide(nullptr)), u"");
    }
}

TEST(CUser, DefaultAnsiPageIsUtf8) {
    CUser user;
    EXPECT_STREQ(user.CodePage(), "UTF-8");
    EXPECT_STREQ(user.Utf8ToAnsi("\xE4\xB8\xAD\xE6\x96\x87.avi"), "\xE4\xB8\xAD\xE6\x96\x87.avi");
    EXPECT_EQ(std::u16string(user.AnsiToWide("\xE4\xB8\xAD.avi")), u"\u4E2D.avi");
}

TEST(CUser, InvalidBytesBecomeReplacementCharacters) {
    CUser utf8;
    // Each bad byte of a name becomes U+FFFD; the good text around it stays.
    EXPECT_STREQ(utf8.Utf8ToAnsi("a\xFF"
                                 "b"),
                 "a\xEF\xBF\xBD"
                 "b");
    // The character lacks its third byte, and each of the two left gets its own U+FFFD, three
    // bytes long in UTF-8.
    EXPECT_STREQ(utf8.Utf8ToAnsi("ab\xE4\xB8"), "ab\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(std::u16string(utf8.AnsiToWide("\xC0\xAFx")), u"\uFFFD\uFFFDx");  // overlong '/'
    // ED A0 80 would encode the surrogate U+D800, which UTF-8 forbids, so its three bytes are
    // replaced one by one.
    EXPECT_EQ(std::u16string(utf8.AnsiToWide("\xED\xA0\x80")), u"\uFFFD\uFFFD\uFFFD");

    CUser cp936("CP936");
    EXPECT_EQ(std::u16string(cp936.AnsiToWide("a\xFF"
                                              "b")),
              u"a\uFFFD"
              "b");
    EXPECT_EQ(std::u16string(cp936.AnsiToWide("a\xD6")), u"a\uFFFD");  // lead byte at the end
    // CP936 has no U+FFFD, so a bad UTF-8 byte ends up as '?'.
    EXPECT_STREQ(cp936.Utf8ToAnsi("a\xFF"
                                  "b"),
                 "a?b");
}

TEST(CUser, Cp936ConvertsBothWays) {
    CUser user("CP936");
    EXPECT_STREQ(user.CodePage(), "CP936");
    // Each Chinese character shrinks from three UTF-8 bytes to two, while the ASCII ending stays
    // the same.
    EXPECT_EQ(std::string(user.Utf8ToAnsi("\xE4\xB8\xAD\xE6\x96\x87.avi")),
              std::string(kZhongCp936) + kWenCp936 + ".avi");
    EXPECT_EQ(std::u16string(user.AnsiToWide("\xD6\xD0\xCE\xC4.avi")), u"\u4E2D\u6587.avi");
}

TEST(CUser, CharactersTheAnsiPageLacksBecomeQuestionMarks) {
    CUser user("CP936");
    // Hangul and Thai are not in CP936; an emoji (a surrogate pair) is one '?', not two.
    EXPECT_EQ(std::string(user.Utf8ToAnsi("\xE4\xB8\xAD \xED\x95\x9C-\xE0\xB8\x81 "
                                          "\xF0\x9F\x98\x80 \xE6\x96\x87.mkv")),
              std::string(kZhongCp936) + " ?-? ? " + kWenCp936 + ".mkv");
}

TEST(CUser, EachConversionReplacesTheLastResult) {
    CUser user;
    // Copied, because the returned pointer is good only until the object's next conversion.
    // `second` can stay a pointer, as it is read before another call.
    const std::string first = user.Utf8ToAnsi("a rather long first file name.avi");
    const char* second = user.Utf8ToAnsi("x");
    EXPECT_EQ(first, "a rather long first file name.avi");
    EXPECT_STREQ(second, "x");
    const std::u16string wide = user.AnsiToWide("\xE4\xB8\xAD");
    EXPECT_STREQ(user.WideToUtf8(u"z"), "z");
    EXPECT_EQ(wide, u"\u4E2D");

    // Converting the object's own last result is safe: the old buffer goes only afterwards.
    EXPECT_STREQ(user.WideToUtf8(user.AnsiToWide("\xE6\x96\x87!")), "\xE6\x96\x87!");
}

// A name that cannot serve as a byte-wise ANSI page, or no name at all, falls back to UTF-8
// instead of failing. UTF-16 and UCS-4 exist as encodings, but their text holds zero bytes, which
// would end a char string early.
TEST(CUser, UnusableCodePagesLeaveUtf8) {
    for (const char* page : {"NO-SUCH-PAGE", "UTF-16", "UCS-4", ""}) {
        SCOPED_TRACE(page);
        CUser user(page);
        EXPECT_STREQ(user.CodePage(), "UTF-8");
        // The reported name alone would not show which page the conversions use, so one is run as
        // well.
        EXPECT_STREQ(user.Utf8ToAnsi("\xE4\xB8\xAD"), "\xE4\xB8\xAD");
    }
    CUser null(nullptr);
    EXPECT_STREQ(null.CodePage(), "UTF-8");
}

// Only the first character is measured: D6 D0 CE C4 holds two in CP936 and gives 2. A bad or
// cut-off start counts as 1, so a caller stepping through text still moves on; 0 comes back only
// for empty text.
TEST(CUser, AnsiCharLengthFindsCharacterBoundaries) {
    struct Case {
        const char* page;
        std::string text;
        std::size_t length;
    };
    const Case cases[] = {
        {"UTF-8", "ab", 1},
        {"UTF-8", "\xE4\xB8\xAD\xE6\x96\x87", 3},
        {"UTF-8", "\xF0\x9F\x98\x80", 4},
        {"UTF-8",
         "\xFF"
         "a",
         1},
        {"UTF-8", "\xE4\xB8", 1},  // cut-off character
        {"UTF-8", "", 0},
        {"CP936", "\xD6\xD0\xCE\xC4", 2},
        {"CP936", "\x81|", 2},  // '|' is also a trail byte in CP936
        {"CP936", "a\xD6\xD0", 1},
        {"CP936", "\xD6", 1},  // lead byte without its trail byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " " + c.text);
        CUser user(c.page);
        EXPECT_EQ(user.AnsiCharLength(c.text.data(), c.text.size()), c.length);
    }
}

// A caller may measure characters while still holding a converted text, so measuring must not
// touch the buffer `result` points into.
TEST(CUser, AnsiCharLengthLeavesTheLastResultAlone) {
    CUser user;
    const char* result = user.Utf8ToAnsi("kept");
    EXPECT_EQ(user.AnsiCharLength("\xE4\xB8\xAD", 3), 3u);
    EXPECT_STREQ(result, "kept");
}

// Whatever arrives, conversions end in valid text: their UTF-8 output converts to itself.
TEST(CUser, ArbitraryInputGivesValidText) {
    // The fixed seed repeats the same inputs from run to run, so a failure can be reproduced.
    std::mt19937 random(20240515);
    std::uniform_int_distribution<int> length(0, 24);
    // Starting at 1 keeps zeros out, since the conversions take terminated strings and would stop
    // at the first one. The unit range below includes D800 to DFFF, so lone surrogates turn up
    // too.
    std::uniform_int_distribution<int> byte(1, 255);
    std::uniform_int_distribution<int> unit(1, 0xFFFF);
    CUser utf8;
    CUser cp936("CP936");
    for (int round = 0; round < 2000; ++round) {
        std::string narrow(static_cast<std::size_t>(length(random)), '\0');
        for (char& c : narrow)
            c = static_cast<char>(byte(random));
        std::u16string wide(static_cast<std::size_t>(length(random)), u'\0');
        for (char16_t& c : wide)
            c = static_cast<char16_t>(unit(random));

        // The first pass may alter the text, as bad bytes become U+FFFD. The second must alter
        // nothing, which shows that the first result was valid UTF-8.
        const std::string fromUtf8 = utf8.Utf8ToAnsi(narrow.c_str());
        EXPECT_EQ(utf8.Utf8ToAnsi(fromUtf8.c_str()), fromUtf8);
        const std::string fromWide = utf8.WideToUtf8(wide.c_str());
        EXPECT_EQ(utf8.Utf8ToAnsi(fromWide.c_str()), fromWide);

        // Whatever CP936 lacks has become '?' here, U+FFFD included, so finding U+FFFD on the way
        // back would mean this output held bytes that are not CP936.
        const std::string ansi = cp936.Utf8ToAnsi(narrow.c_str());
        const std::u16string back = cp936.AnsiToWide(ansi.c_str());
        EXPECT_EQ(back.find(u'\uFFFD'), std::u16string::npos) << "CP936 output is valid CP936";
        // Random bytes read directly as CP936; the result is not checked, the call only has to
        // return.
        cp936.AnsiToWide(narrow.c_str());
    }
}

}  // namespace
