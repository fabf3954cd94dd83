// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/row_builder.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ed2k/tag.hpp"
#include "search/user.hpp"

namespace {

using ed2k::md4_hash;
using ed2k::tag;

// Checks how a search result becomes the row shown to the user: the size text, the eD2k link, and
// the name converted to the user's ANSI page and cut to fit. Entry builds a result from tags as a
// server would send it, and Link spells out the expected link, so the expected text never passes
// through the code under test. The smaller functions are tested first with exact byte limits; the
// BuildResultRow tests then check that the row combines them correctly. CUser carries the code
// page, which decides where one character ends and the next begins.
const md4_hash kHash = md4_hash::fromString("ABCDEF0123456789abcdef0123456789");
// The digits of kHash in upper case. kHash is parsed from mixed case, so a link that copied its
// input's case would not match.
constexpr const char* kHashText = "ABCDEF0123456789ABCDEF0123456789";

// Takes the name already escaped and the size already as text, so each test states the exact bytes
// it expects.
std::string Link(const std::string& name, const std::string& size) {
    return "ed2k://|file|" + name + "|" + size + "|" + kHashText + "|/";
}

// Sources is 64 bits wide so that a test can pass a count that does not fit in 32.
ed2k::shared_file_entry Entry(const std::string& utf8Name, std::uint64_t size,
                              std::uint64_t sources) {
    ed2k::shared_file_entry entry;
    entry.m_hFile = kHash;
    entry.m_list.add(tag::make_string(ed2k::FT_FILENAME, utf8Name));
    // The size is split into two 32-bit halves: 4700000000 becomes 405032704 here and 1 in the
    // high tag. Sizes below 4 GiB get no high tag.
    entry.m_list.add(tag::make_int(ed2k::FT_FILESIZE, size & 0xFFFFFFFFu));
    if (size >> 32)
        entry.m_list.add(tag::make_int(ed2k::FT_FILESIZE_HI, size >> 32));
    entry.m_list.add(tag::make_int(ed2k::FT_SOURCES, sources));
    return entry;
}

// `prefix` followed by `times` copies of `piece`.
std::string Repeat(const std::string& piece, int times, const std::string& prefix = "") {
    std::string out = prefix;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(SizeText, ShowsTheFractionOfTheNextLargerUnit) {
    // The unit changes at 1024 and at 1048576 bytes, and the number is a fraction of the larger
    // unit: 1023 bytes are 0.999 KB, shown as 1.00 KB, while 1024 bytes are 0.001 MB, shown as
    // 0.00 MB. GB is the last unit, however large the size.
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0.00 KB"},          {512, "0.50 KB"},
        {1023, "1.00 KB"},       {1024, "0.00 MB"},
        {1048575, "1.00 MB"},    {1048576, "0.00 GB"},
        {734003200, "0.68 GB"},  {4700000000, "4.38 GB"},
        {5368709120, "5.00 GB"}, {~0ull, "17179869184.00 GB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(FormatSizeText(c.bytes), c.text);
    }
}

TEST(ResultFileSize, AddsTheHighPartShiftedBy32Bits) {
    ed2k::tag_list none;
    EXPECT_EQ(ResultFileSize(none), 0u);

    ed2k::tag_list low;
    low.add(tag::make_int(ed2k::FT_FILESIZE, 734003200));
    EXPECT_EQ(ResultFileSize(low), 734003200u);

    ed2k::tag_list both;
    both.add(tag::make_int(ed2k::FT_FILESIZE, 4700000000ull & 0xFFFFFFFF));
    both.add(tag::make_int(ed2k::FT_FILESIZE_HI, 1));
    EXPECT_EQ(ResultFileSize(both), 4700000000u);

    // Servers that send the size as one 64-bit tag need no high part.
    ed2k::tag_list wide;
    wide.add(tag::make_int(ed2k::FT_FILESIZE, 4700000000ull, ed2k::TAGTYPE_UINT64));
    EXPECT_EQ(ResultFileSize(wide), 4700000000u);

    // A size tag holding a string is not parsed as a number; it counts as no size at all.
    ed2k::tag_list wrongType;
    wrongType.add(tag::make_string(ed2k::FT_FILESIZE, "123"));
    EXPECT_EQ(ResultFileSize(wrongType), 0u);
}

TEST(Ed2kLink, HasSignedSizeAndUpperCaseHash) {
    CUser user;
    EXPECT_EQ(FormatEd2kLink(user, "movie.avi", 4700000000ull, kHash),
              Link("movie.avi", "4700000000"));
    EXPECT_EQ(FormatEd2kLink(user, "", 0, kHash), Link("", "0"));
    // The size is printed as a signed 64-bit number, so 2 to the power of 63 comes out negative.
    EXPECT_EQ(FormatEd2kLink(user, "big", 1ull << 63, kHash), Link("big", "-9223372036854775808"));
}

TEST(Ed2kLink, EscapesOnlyWhatWouldBreakTheLink) {
    CUser utf8;
    CUser cp936("CP936");
    const struct {
        const char* what;
        // A reference, so the users must be declared before the table and outlive it.
        CUser& user;
        std::string name;
        std::string inLink;
    } cases[] = {
        {"a name posing as more fields", utf8, "x|1|00000000000000000000000000000000|/",
         "x%7C1%7C00000000000000000000000000000000%7C/"},
        {"percent", utf8, "100%.txt", "100%25.txt"},
        {"control bytes", utf8, std::string("a\tb\nc\x1F", 6), "a%09b%0Ac%1F"},
        {"ordinary name", utf8, "The.Movie.(2024)[1080p] #1 & more.mkv",
         "The.Movie.(2024)[1080p] #1 & more.mkv"},
        {"Chinese in UTF-8", utf8, "\xE4\xB8\xAD\xE6\x96\x87.avi", "\xE4\xB8\xAD\xE6\x96\x87.avi"},
        {"Chinese in CP936", cp936, "\xD6\xD0\xCE\xC4.avi", "\xD6\xD0\xCE\xC4.avi"},
        // A CP936 character whose trail byte is '|' keeps its lead byte and escapes the trail.
        {"CP936 trail byte '|'", cp936, "\x81|.avi", "\x81%7C.avi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FormatEd2kLink(c.user, c.name, 42, kHash), Link(c.inLink, "42"));
    }
}

// The name's bytes back from the link's name field, as a client that takes the link decodes it.
std::string PercentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after the percent sign; a shorter tail is copied as it
        // stands. The digits themselves are not checked, and std::stoi throws if they do not begin
        // with a hex digit.
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            // Skips the two digits; the loop's own step skips the percent sign.
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Characters a terminal acts on, or that reorder the text around them, are percent-encoded
// whole, so a printed or pasted link shows them as text; decoding gives the exact name back.
TEST(Ed2kLink, EscapesControlsAndBidirectionalControlsWhole) {
    CUser utf8;
    CUser latin1("ISO-8859-1");
    CUser cp936("CP936");
    // The page decides what a byte means: 0x9B alone is a control in ISO-8859-1 and is escaped,
    // but after 0x81 in CP936 it is the second half of a character and stays.
    const struct {
        const char* what;
        CUser& user;
        // Some names are written as two adjacent literals because a hex escape takes in all the
        // hex digits that follow: "\x9B2J" in one piece would read 9B2 as a single number.
        std::string name;
        std::string inLink;
    } cases[] = {
        {"ESC and DEL", utf8, "a\x1B[2Jb\x7F", "a%1B[2Jb%7F"},
        {"C1 CSI and OSC", utf8, "a\xC2\x9B" "2J\xC2\x9D" "0;x", "a%C2%9B2J%C2%9D0;x"},
        {"right-to-left override", utf8, "abc\xE2\x80\xAEiva.exe", "abc%E2%80%AEiva.exe"},
        {"every embedding and override", utf8, "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD",
         "%E2%80%AA%E2%80%AB%E2%80%AC%E2%80%AD"},
        {"isolates", utf8, "\xE2\x81\xA6" "a\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
         "%E2%81%A6a%E2%81%A7%E2%81%A8%E2%81%A9"},
        {"bytes that are no UTF-8", utf8, "a\xFF\xE2\x80", "a%FF%E2%80"},
        // Marks and other characters beside the controls stay as they are.
        {"right-to-left mark", utf8, "\xD7\x90\xE2\x80\x8F.txt", "\xD7\x90\xE2\x80\x8F.txt"},
        {"line and paragraph separators", utf8, "a\xE2\x80\xA8" "b\xE2\x80\xA9",
         "a%E2%80%A8b%E2%80%A9"},
        {"next to the controls", utf8, "\xE2\x80\xAF\xE2\x81\xAA\xC2\xA0", "\xE2\x80\xAF\xE2\x81\xAA\xC2\xA0"},
        {"C1 CSI of a single-byte page", latin1, "a\x9B" "2J\xE9", "a%9B2J\xE9"},
        {"CP936 characters with C1-like bytes", cp936, "\x81\x9B\xC2\x9D", "\x81\x9B\xC2\x9D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string link = FormatEd2kLink(c.user, c.name, 42, kHash);
        EXPECT_EQ(link, Link(c.inLink, "42"));
        // Decodes the expected text, which shows that the table's own escapes lose nothing of the
        // name.
        EXPECT_EQ(PercentDecoded(c.inLink), c.name);
    }
}

// An over-long name is shortened inside the link, so the link still ends in size and hash: a
// link is at most 1023 bytes, and "ed2k://|file|" with "|4700000000|<hash>|/" leaves 964 for the
// name.
TEST(Ed2kLink, ShortensTheNameAtACharacterBoundary) {
    CUser utf8;
    // The head is 13 bytes and this tail 46, which leaves 1023 - 59 = 964 for the name.
    const std::string tail = std::string("|4700000000|") + kHashText + "|/";
    const std::string head = "ed2k://|file|";

    // "a" and 321 three-byte characters fill the 964 bytes; the 322nd would not fit.
    const std::string chinese = Repeat("\xE4\xB8\xAD", 400, "a");
    const std::string link = FormatEd2kLink(utf8, chinese, 4700000000ull, kHash);
    EXPECT_EQ(link, head + Repeat("\xE4\xB8\xAD", 321, "a") + tail);
    EXPECT_EQ(link.size(), 1023u);

    // Each bar is written as "%7C": 321 of them are 963 bytes, and a bar is never cut in two.
    const std::string bars = Repeat("|", 500);
    // The limit applies to the escaped length: 500 bars would fit as raw bytes but take 1500 once
    // escaped. One byte of room stays unused, as a 322nd escape needs three.
    const std::string barLink = FormatEd2kLink(utf8, bars, 4700000000ull, kHash);
    EXPECT_EQ(barLink, head + Repeat("%7C", 321) + tail);
    EXPECT_EQ(barLink.size(), 1022u);

    // Two-byte characters of CP936 after "aa": 481 of them fill the 964 bytes.
    CUser cp936("CP936");
    const std::string gbk = Repeat("\xD6\xD0", 600, "aa");
    const std::string gbkLink = FormatEd2kLink(cp936, gbk, 4700000000ull, kHash);
    EXPECT_EQ(gbkLink, head + Repeat("\xD6\xD0", 481, "aa") + tail);
    EXPECT_EQ(gbkLink.size(), 1023u);

    // One byte more of name than fits: the last character goes.
    const std::string exact = Repeat("b", 964);
    // 964 bytes are kept whole, so the limit itself still fits.
    EXPECT_EQ(FormatEd2kLink(utf8, exact, 4700000000ull, kHash), head + exact + tail);
    EXPECT_EQ(FormatEd2kLink(utf8, exact + "c", 4700000000ull, kHash), head + exact + tail);
}

TEST(AnsiPrefixLength, NeverSplitsACharacter) {
    CUser utf8;
    CUser cp936("CP936");
    const std::string zhong = "\xE4\xB8\xAD";
    EXPECT_EQ(AnsiPrefixLength(utf8, "abc", 3), 3u);
    // The characters end at bytes 1, 4 and 7; the last end within the limit of 6 is 4.
    EXPECT_EQ(AnsiPrefixLength(utf8, "a" + zhong + zhong, 6), 4u);
    // When not even the first character fits, the prefix is empty.
    EXPECT_EQ(AnsiPrefixLength(utf8, zhong, 2), 0u);
    // The ends are 1, 3 and 5 here, so a limit of 4 gives 3.
    EXPECT_EQ(AnsiPrefixLength(cp936, "a\xD6\xD0\xCE\xC4", 4), 3u);
    EXPECT_EQ(AnsiPrefixLength(cp936, "\xD6\xD0\xCE\xC4", 3), 2u);
}

TEST(BuildResultRow, FillsEveryField) {
    CUser user;
    const _ResultRow_Info row = BuildResultRow(Entry("movie.avi", 4700000000ull, 17), user);
    EXPECT_STREQ(row.szFileName, "movie.avi");
    EXPECT_STREQ(row.szSizeText, "4.38 GB");
    EXPECT_EQ(row.nSources, 17);
    EXPECT_STREQ(row.szLink, Link("movie.avi", "4700000000").c_str());
}

TEST(BuildResultRow, ConvertsTheNameToTheAnsiPageAndKeepsItAsReceived) {
    CUser cp936("CP936");
    // CP936 has the first character, as D6 D0, but not the Korean one, which becomes a question
    // mark. The bar stays plain in the shown name and is escaped only in the link.
    const _ResultRow_Info row =
        BuildResultRow(Entry("\xE4\xB8\xAD|\xED\x95\x9C.avi", 512, 3), cp936);
    EXPECT_STREQ(row.szFileName, "\xD6\xD0|?.avi");
    EXPECT_STREQ(row.szLink, Link("\xD6\xD0%7C?.avi", "512").c_str());
}

TEST(BuildResultRow, MissingTagsGiveEmptyNameZeroSizeAndNoSources) {
    ed2k::shared_file_entry entry;
    // The hash is a member of the entry and not a tag, so the link still carries it when the tag
    // list is empty.
    entry.m_hFile = kHash;
    CUser user;
    const _ResultRow_Info row = BuildResultRow(entry, user);
    EXPECT_STREQ(row.szFileName, "");
    EXPECT_STREQ(row.szSizeText, "0.00 KB");
    EXPECT_EQ(row.nSources, 0);
    EXPECT_STREQ(row.szLink, Link("", "0").c_str());
}

TEST(BuildResultRow, SourceCountIsTakenAs32Bits) {
    CUser user;
    // The low 32 bits are read as a signed number: all ones give -1, and 2 to the power of 32 plus
    // 5 keeps only the 5.
    EXPECT_EQ(BuildResultRow(Entry("a", 1, 0xFFFFFFFFu), user).nSources, -1);
    EXPECT_EQ(BuildResultRow(Entry("a", 1, (1ull << 32) + 5), user).nSources, 5);
}

TEST(BuildResultRow, NameEndsAtItsFirstZeroByte) {
    CUser user;
    // The explicit length of 7 keeps the zero byte and what follows it; a bare literal would
    // already end at "abc".
    const _ResultRow_Info row = BuildResultRow(Entry(std::string("abc\0def", 7), 1, 1), user);
    EXPECT_STREQ(row.szFileName, "abc");
    EXPECT_STREQ(row.szLink, Link("abc", "1").c_str());
}

TEST(BuildResultRow, CutsOverLongNamesAtACharacterBoundary) {
    {
        CUser utf8;
        const std::string name = Repeat("\xE4\xB8\xAD", 400, "a");  // 1201 bytes
        const _ResultRow_Info row = BuildResultRow(Entry(name, 1, 1), utf8);
        // A name may have 1023 bytes. The 341st character would end at byte 1024, so the cut falls
        // after the 340th.
        EXPECT_EQ(std::strlen(row.szFileName), 1021u);  // 1 + 340 * 3
        EXPECT_EQ(std::string(row.szFileName), name.substr(0, 1021));
        const std::string link = row.szLink;
        const std::string tail = std::string("|1|") + kHashText + "|/";
        EXPECT_LE(link.size(), 1023u);
        // Must stop the test when it fails: the subtraction below would wrap around for a link
        // shorter than its tail.
        ASSERT_GT(link.size(), tail.size());
        EXPECT_EQ(link.substr(link.size() - tail.size()), tail);
    }
    {
        CUser cp936("CP936");
        // 1802 bytes in UTF-8 but 1202 in CP936. The limit counts the converted bytes: "aa" and
        // 510 characters make 1022, and one more would need 1024.
        const std::string name = Repeat("\xE4\xB8\xAD", 600, "aa");
        const _ResultRow_Info row = BuildResultRow(Entry(name, 1, 1), cp936);
        EXPECT_EQ(std::strlen(row.szFileName), 1022u);  // no lead byte left in byte 1023
        EXPECT_EQ(std::string(row.szFileName), Repeat("\xD6\xD0", 510, "aa"));
    }
    {
        CUser utf8;
        const std::string name = Repeat("x", 1023);  // fits exactly
        EXPECT_EQ(std::string(BuildResultRow(Entry(name, 1, 1), utf8).szFileName), name);
    }
}

}  // namespace
