// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/kad_keywords.hpp"

#include <gtest/gtest.h>

namespace ed2k::kad {
namespace {

using bytes = std::vector<std::uint8_t>;
using words = std::vector<std::string>;

// md4_digest takes a view of bytes, so the characters are reinterpreted in place and the length
// comes from size(), not from a terminator. toString() gives upper-case hex, which is why the
// expected digests are written in capitals.
std::string md4_hex(const std::string& text) {
    return md4_digest({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}).toString();
}

TEST(KadMd4, MatchesTheReferenceDigests) {
    struct vector_case {
        std::string input;
        const char* digest;
    };
    // MD4 appends one marker byte and an eight-byte length: 55 + 1 + 8 = 64 fills one block
    // exactly, while 56 + 1 + 8 = 65 spills into a second. At 64 bytes the padding takes a block
    // of its own.
    const vector_case cases[] = {
        // The test suite of RFC 1320.
        {"", "31D6CFE0D16AE931B73C59D7E0C089C0"},
        {"a", "BDE52CB31DE33E46245E05FBDBD6FB24"},
        {"abc", "A448017AAF21D8525FC10AE87AA6729D"},
        {"message digest", "D9130A8164549FE818874806E1C7014B"},
        {"abcdefghijklmnopqrstuvwxyz", "D79E1C308AA5BBCDEEA8ED63DF412DA9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "043F8582F241DB351CE627E153E7F0E4"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "E33B4DDC9C38F2199C3E7B164FCC0536"},
        // Around the padding boundary (55 bytes still fit one block with the length, 56 do
        // not), a whole block, and a length whose bit count needs more than one byte.
        {std::string(55, 'a'), "C889C81DD86C4D2E025778944EA02881"},
        {std::string(56, 'a'), "D5F9A9E9257077A5F08B0B92F348B0AD"},
        {std::string(64, 'a'), "52F5076FABD22680234A3FA9F9DC5732"},
        {std::string(1000, 'a'), "5F1BF26A8067C9159B91F1440F7C9E8A"},
    };
    // The length is printed next to the input because runs of the same letter are hard to tell
    // apart in a failure message.
    for (const auto& c : cases) {
        EXPECT_EQ(md4_hex(c.input), c.digest) << c.input.size() << " bytes: " << c.input;
    }
}

// The literal for "über" is split in two because a hex escape takes in every hex digit that
// follows it, and b and e are hex digits.
TEST(KadKeywordHash, IsTheMd4OfTheWordsBytes) {
    EXPECT_EQ(kad_keyword_hash("matrix").toString(), "B1E6832C7B5A1326CB61268D4F6A9944");
    // UTF-8 bytes as they are: "über" is c3 bc 62 65 72.
    EXPECT_EQ(kad_keyword_hash("\xC3\xBC" "ber").toString(), "C69A25A7136A0BBBCD0E79F4BD550F90");
    // Plain u hashes to another value, so the two spellings are separate keys and no accent is
    // folded away.
    EXPECT_EQ(kad_keyword_hash("uber").toString(), "A85E5928CE4C0DC0AD3D4565891F933F");
}

// Words come out in the order they first appear. That order matters, since kad_search_expression
// leaves out the first word of its list and builds terms from the others.
TEST(KadKeywords, SplitsTheQueryAsKadNodesIndexIt) {
    struct split_case {
        const char* name;
        std::string query;
        words expected;
    };
    // A word needs at least three bytes: "12" goes, "123" stays, and the single character e4 b8 ad
    // passes with its three bytes. Duplicates are judged after lower-casing, so Matrix, matrix and
    // MATRIX leave one entry. In the long row, "\\nop" is a backslash followed by nop, not a line
    // break.
    const split_case cases[] = {
        {"plain", "The Matrix 1999", {"the", "matrix", "1999"}},
        {"every_delimiter",
         "one(two)six[ten]abc{def}ghi<jkl>mno,pqr.stu_vwx-yza!bcd?efg:hij;klm\\nop/qrs\"tuv",
         {"one", "two", "six", "ten", "abc", "def", "ghi", "jkl", "mno", "pqr", "stu", "vwx",
          "yza", "bcd", "efg", "hij", "klm", "nop", "qrs", "tuv"}},
        {"runs_of_delimiters", "  ...matrix--__!!reloaded  ", {"matrix", "reloaded"}},
        {"tab_and_others_are_not_delimiters", "foo\tbar x+y=zz #tag",
         {"foo\tbar", "x+y=zz", "#tag"}},
        {"short_words_dropped", "a ab abc abcd 12 123", {"abc", "abcd", "123"}},
        {"only_short_words", "a.b-c de", {}},
        {"empty", "", {}},
        {"only_delimiters", " ()[] ", {}},
        {"ascii_lower_cased", "MaTrIx ZZZ", {"matrix", "zzz"}},
        {"duplicates_after_lower_casing", "Matrix matrix MATRIX one Matrix one",
         {"matrix", "one"}},
        // Bytes outside ASCII are kept, not folded: "Ärger" keeps its capital.
        {"utf8_kept_as_bytes", "\xC3\x84rger \xC3\xBC" "ber", {"\xC3\x84rger", "\xC3\xBC" "ber"}},
        // Length counts bytes: one two-byte letter is too short, two of them are not.
        {"utf8_length_in_bytes", "\xC3\xA9 \xC3\xA9\xC3\xA9 \xE4\xB8\xAD",
         {"\xC3\xA9\xC3\xA9", "\xE4\xB8\xAD"}},
        {"upper_and_lower_non_ascii_differ", "\xC3\x89t\xC3\xA9 \xC3\xA9t\xC3\xA9",
         {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kad_keywords(c.query), c.expected) << c.name;
    }
}

// The first word yields no term because it is the key being looked up, so a list of one word gives
// an empty expression, just like an empty list.
TEST(KadSearchExpression, TheOtherWordsAsAndedStringTerms) {
    struct expression_case {
        const char* name;
        words input;
        bytes expected;
    };
    // A string term is 0x01, a two-byte little-endian length and the bytes, so "1999" takes 3 + 4
    // = 7 bytes. The length counts bytes, which makes "über" five long. AND comes before its two
    // operands, so n further words need n - 1 of them, each taking one word on the left and the
    // rest on the right.
    const expression_case cases[] = {
        {"no_words", {}, {}},
        {"key_word_only", {"matrix"}, {}},
        {"one_more_word", {"matrix", "1999"}, {0x01, 0x04, 0x00, '1', '9', '9', '9'}},
        {"two_more_words",
         {"matrix", "reloaded", "1999"},
         {0x00, 0x00,                                                   // AND
          0x01, 0x08, 0x00, 'r', 'e', 'l', 'o', 'a', 'd', 'e', 'd',     //   reloaded
          0x01, 0x04, 0x00, '1', '9', '9', '9'}},                       //   1999
        {"three_more_words_nest_right",
         {"the", "matrix", "dvd", "1999"},
         {0x00, 0x00,                                                   // AND
          0x01, 0x06, 0x00, 'm', 'a', 't', 'r', 'i', 'x',               //   matrix
          0x00, 0x00,                                                   //   AND
          0x01, 0x03, 0x00, 'd', 'v', 'd',                              //     dvd
          0x01, 0x04, 0x00, '1', '9', '9', '9'}},                       //     1999
        {"utf8_word", {"key", "\xC3\xBC" "ber"}, {0x01, 0x05, 0x00, 0xC3, 0xBC, 'b', 'e', 'r'}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kad_search_expression(c.input), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace ed2k::kad
