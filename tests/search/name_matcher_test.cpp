// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/name_matcher.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "search/blocklist.hpp"

namespace {

// Checks NameMatcher against ContainsAny, a plain substring search that serves as the reference
// answer. ContainsAny lowers the name and each text through Folded, which changes ASCII capitals
// and leaves other bytes alone. One test runs a table of cases through the reference, the matcher
// and a Blocklist of name rules; another compares the matcher with the reference over thousands of
// generated names; the last pins how many states known lists take. The table's answers are written
// out, so they check the reference as well.
std::string Folded(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // A range check on bytes does not depend on the locale, and bytes above 0x7F fall outside
        // it even where char is signed and they are negative.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The plain way, text by text: what the automaton must agree with.
bool ContainsAny(const std::vector<std::string>& texts, std::string_view name) {
    const std::string folded = Folded(name);
    for (const std::string& text : texts) {
        // An empty text is found at position 0 of any name, the empty name included, so it gives
        // true; an empty list of texts gives false.
        if (folded.find(Folded(text)) != std::string::npos)
            return true;
    }
    return false;
}

std::string Repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

std::vector<std::string> Words(int count) {
    std::vector<std::string> words;
    char word[16];
    for (int i = 0; i < count; ++i) {
        // Padding to five digits gives 9 characters and the NUL for counts up to 100000, which
        // fits the buffer. With equal lengths no word is the start of another.
        std::snprintf(word, sizeof word, "word%05d", i);
        words.push_back(word);
    }
    return words;
}

TEST(NameMatcher, AgreesWithASearchTextByText) {
    const struct {
        const char* what;
        std::vector<std::string> texts;
        // A std::string rather than a C string, because one case has a NUL inside the name and the
        // text must be found behind it.
        std::string name;
        bool matches;
    } cases[] = {
        {"a text inside", {"film"}, "the film.avi", true},
        {"a text at the end of the name", {"avi"}, "the film.avi", true},
        {"a text cut off by the name's end", {"avix"}, "the film.avi", false},
        {"a text at the start of the name", {"the"}, "the film.avi", true},
        {"the whole name", {"the film.avi"}, "the film.avi", true},
        {"a text longer than the name", {"the film.avi2"}, "the film.avi", false},
        // A text that fails one byte before its end, where another one goes on.
        {"overlapping texts, the second found on failing the first", {"abcd", "bcx"}, "abcx", true},
        {"a text inside another that is not all there", {"abcd", "bc"}, "abce", true},
        {"a text that ends another, in a name of the longer one's start",
         {"abcd", "cd"},
         "xabcdy",
         true},
        {"a text that begins another", {"ab", "abcd"}, "xaby", true},
        {"the longer text not all there", {"abcd", "abce"}, "abcabd", false},
        {"a restart inside a run of one letter", {"aab"}, "aaaab", true},
        {"a fail chain several states long", {"aaaa", "aab", "ab"}, "aaacb", false},
        {"the end of a fail chain", {"aaaa", "aab"}, "aaab", true},
        {"the same text twice and in another case", {"film", "FILM", "film"}, "a Film", true},
        {"ASCII in either case", {"SaMpLe"}, "my sAmPlE.avi", true},
        {"'@' is no capital '`'", {"`"}, "a@b", false},
        {"'[' is no capital '{'", {"{"}, "a[b", false},
        {"'Z' and 'z'", {"z"}, "ZZ", true},
        {"a non-ASCII letter is not folded", {"\xC3\xA4rger"}, "\xC3\x84rger", false},
        {"a non-ASCII letter in its own case", {"\xC3\x84rger"}, "das \xC3\x84rger", true},
        {"Chinese text",
         {"\xE7\x94\xB5\xE5\xBD\xB1"},
         "\xE6\x96\xB0\xE7\x94\xB5\xE5\xBD\xB1.mkv",
         true},
        {"Chinese text split", {"\xE7\x94\xB5\xE5\xBD\xB1"}, "\xE7\x94\xB5 \xE5\xBD\xB1", false},
        // Bytes above 0x7F sort after ASCII: a signed comparison would lose them.
        {"ASCII and high bytes after the same start",
         {"a\xC3\xA9", "ab", "a\x7F"},
         "xa\xC3\xA9",
         true},
        {"ASCII and high bytes, none whole", {"a\xC3\xA9", "ab", "a\x7F"}, "a\xC3 a", false},
        {"bytes that are no UTF-8", {"\xFF\xFE"}, "x\xFF\xFEy", true},
        {"a NUL in the name", {"b"}, std::string("a\0b", 3), true},
        {"an empty name", {"a"}, "", false},
        {"an empty text is in every name", {"x", ""}, "abc", true},
        {"an empty text is in the empty name", {""}, "", true},
        {"a made-up name against a list of words", Words(10000), std::string(2000, 'w'), false},
        {"the same with a word at its end", Words(10000), std::string(2000, 'w') + "WORD09999",
         true},
        {"a near miss at the end", Words(10000), Repeated("word1", 400) + "word1000", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ContainsAny(c.texts, c.name), c.matches) << "the table itself is wrong";
        // With the texts "abcd" and "bcx" and the name "abcx", the x rules out the first text, yet
        // the "bc" already read must still count towards the second.
        EXPECT_EQ(NameMatcher(c.texts).Matches(c.name), c.matches);
        std::vector<BlockRule> rules;
        for (const std::string& text : c.texts)
            rules.push_back(BlockRule::ForName(text));
        // The list holds name rules only, so the answer has to come from the name.
        EXPECT_EQ(Blocks(Blocklist(rules), {}, c.name), c.matches);
    }
}

// Every name of up to six bytes over a small alphabet, against many lists of short texts over
// the same alphabet: texts that overlap, begin or end one another in every way such a small
// alphabet allows.
TEST(NameMatcher, AgreesWithASearchTextByTextOnEveryShortName) {
    // The capital A must fold to a, and 0xC3 is a byte that is negative where char is signed.
    const std::string alphabet = "abA\xC3";
    std::vector<std::string> names{""};
    // Each round appends the four letters to the names of the previous length, which lie in [from,
    // to). The last name is the longest, so the loop ends at six bytes with 1 + 4 + 16 + 64 + 256
    // + 1024 + 4096 = 5461 names.
    for (std::size_t from = 0; names.back().size() < 6;) {
        // Taken before the inner loop, because names grows while it runs.
        const std::size_t to = names.size();
        for (std::size_t i = from; i < to; ++i) {
            for (char c : alphabet)
                names.push_back(names[i] + c);
        }
        from = to;
    }
    // A fixed seed and plain remainders give the same lists on each run, so a reported list number
    // can be reproduced.
    std::mt19937 random(20240611);
    for (int list = 0; list < 300; ++list) {
        std::vector<std::string> texts(1 + random() % 6);
        for (std::string& text : texts) {
            // One to four bytes, never none: an empty text would match each name and hide the
            // others.
            const std::size_t length = 1 + random() % 4;
            for (std::size_t i = 0; i < length; ++i)
                text += alphabet[random() % alphabet.size()];
        }
        const NameMatcher matcher(texts);
        for (const std::string& name : names) {
            if (matcher.Matches(name) != ContainsAny(texts, name)) {
                ADD_FAILURE() << "list " << list << ", name \"" << name << "\"";
                return;
            }
        }
    }
}

// Texts that begin alike share their beginning, and a text twice or in another case is one.
TEST(NameMatcher, TextsShareTheirCommonStart) {
    EXPECT_EQ(NameMatcher(std::vector<std::string>{"ab", "abc", "ABD", "abd", "b"}).StateCount(),
              6u);  // start, a, ab, abc, abd, b
    // One start state, four for "word", one for the leading 0 that all the words share, then ten
    // times as many for each further digit: 11116.
    EXPECT_EQ(NameMatcher(Words(10000)).StateCount(),
              1u + 4 + 1 + 10 + 100 + 1000 + 10000);  // "word0" ...
    EXPECT_FALSE(NameMatcher().Matches("anything"));
}

}  // namespace
