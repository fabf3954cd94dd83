// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/blocklist.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "state_file_folder.hpp"

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using quillon::testing::StateFileFolder;

// This is the three bytes of U+FFFD in UTF-8. The expected messages hold one for each byte that is
// not UTF-8 (FF FE gives two), one for a NUL, a lone CR or another control byte, and one for the
// whole three-byte character E2 80 AE.
const std::string kStandIn = "\xEF\xBF\xBD";  // U+FFFD

// A rule as the test reads it: the kind, then the hash's bytes in hex or the text.
std::string Describe(const BlockRule& rule) {
    // The kind goes in front of the value, so a name rule whose text is 32 hex digits cannot
    // compare equal to the hash rule with the same digits.
    if (rule.kind == BlockRule::Kind::Name)
        return "name:" + rule.text;
    std::string out = "hash:";
    // Two digits and the terminating NUL that snprintf writes.
    char digits[3];
    for (std::uint8_t b : rule.hash.data) {
        // The zero padding keeps two digits for each byte, so 0x01 becomes "01" and not "1".
        // Capitals give one spelling for a hash, whichever case the file used.
        std::snprintf(digits, sizeof digits, "%02X", b);
        out += digits;
    }
    return out;
}

// The list's own order is kept, so a comparison with an expected vector checks the order of the
// rules as well as their content.
std::vector<std::string> Describe(const Blocklist& list) {
    std::vector<std::string> out;
    for (const BlockRule& rule : list.Rules())
        out.push_back(Describe(rule));
    return out;
}

// The file name is passed in as a fixed text, so the expected messages do not depend on the folder
// a test runs in.
std::vector<std::string> Describe(const std::vector<BlocklistProblem>& problems) {
    std::vector<std::string> out;
    for (const BlocklistProblem& p : problems)
        out.push_back(DescribeProblem("blocklist.txt", p));
    return out;
}

// Fills the hash from its first byte on. The index is not checked, so at most 16 bytes may be
// given; with fewer, the remaining bytes keep what default construction gave them.
ed2k::md4_hash HashOf(std::initializer_list<std::uint8_t> bytes) {
    ed2k::md4_hash h;
    std::size_t i = 0;
    for (std::uint8_t b : bytes)
        h.data[i++] = b;
    return h;
}

// In hex this is 0123456789ABCDEFABCDEF0123456789, the hash that the texts below write in lower,
// upper and mixed case.
const ed2k::md4_hash kHashA = HashOf({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD,
                                      0xEF, 0x01, 0x23, 0x45, 0x67, 0x89});
// Its first byte, 0xFE, makes it larger than kHashA, which starts with 0x01. The test that adds
// rules one by one depends on that order.
const ed2k::md4_hash kHashB = HashOf({0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10, 0x00, 0x11,
                                      0x22, 0x33, 0x44, 0x55, 0x66, 0x77});

TEST(Blocklist, LinesBecomeRulesAndEveryBadLineIsNamedWithItsNumber) {
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> rules;
        std::vector<std::string> problems;
    } cases[] = {
        {"a hash in lower and upper case", "hash:0123456789abcdefABCDEF0123456789\n",
         {"hash:0123456789ABCDEFABCDEF0123456789"}, {}},
        {"whitespace around the line and the text",
         "  \tname:  Sample Film \t\nhash:  fedcba98765432100011223344556677  \n",
         {"name:Sample Film", "hash:FEDCBA98765432100011223344556677"}, {}},
        {"comments, blank lines, a last line without a line feed",
         "# films I never want\n\n   \t\n  # indented comment\nname:x", {"name:x"}, {}},
        {"CR LF line ends", "# list\r\nname:one\r\nname:two\r\n\r\nhash:FEDCBA98765432100011223344556677\r\n",
         {"name:one", "name:two", "hash:FEDCBA98765432100011223344556677"}, {}},
        {"a byte order mark before the first rule", "\xEF\xBB\xBFname:bom\n", {"name:bom"}, {}},
        {"a name with '#' and ':' in it", "name:#1 hit: part 2\n", {"name:#1 hit: part 2"}, {}},
        {"UTF-8 text", "name:电影\n", {"name:电影"}, {}},
        {"nothing at all", "", {}, {}},
        {"a short hash", "hash:0123\n", {},
         {"blocklist.txt line 1: skipped \"hash:0123\": a hash is 32 hexadecimal digits, not 4"}},
        {"a long hash", "hash:0123456789abcdef0123456789abcdef0\n", {},
         {"blocklist.txt line 1: skipped \"hash:0123456789abcdef0123456789abcdef0\": a hash is "
          "32 hexadecimal digits, not 33"}},
        {"no hash at all", "hash:\n", {},
         {"blocklist.txt line 1: skipped \"hash:\": a hash is 32 hexadecimal digits, not 0"}},
        {"a hash with a letter that is no hex digit", "hash:0123456789abcdef0123456789abcdeg\n",
         {},
         {"blocklist.txt line 1: skipped \"hash:0123456789abcdef0123456789abcdeg\": a hash is 32 "
          "hexadecimal digits, and \"g\" is none"}},
        {"a hash with a space inside", "hash:01234567 89abcdef0123456789abcdef\n", {},
         {"blocklist.txt line 1: skipped \"hash:01234567 89abcdef0123456789abcdef\": a hash is "
          "32 hexadecimal digits, and \" \" is none"}},
        {"a name rule without text", "name:\nname:   \n", {},
         {"blocklist.txt line 1: skipped \"name:\": \"name:\" needs the text that a file name "
          "contains",
          "blocklist.txt line 2: skipped \"name:\": \"name:\" needs the text that a file name "
          "contains"}},
        {"an unknown prefix", "url:http://example.org\n", {},
         {"blocklist.txt line 1: skipped \"url:http://example.org\": a rule starts with "
          "\"hash:\" or \"name:\""}},
        {"a prefix in capitals", "Name:film\n", {},
         {"blocklist.txt line 1: skipped \"Name:film\": a rule starts with \"hash:\" or "
          "\"name:\""}},
        {"a name that is no UTF-8", "name:\xFF\xFE" "bad\n", {},
         {"blocklist.txt line 1: skipped \"name:" + kStandIn + kStandIn +
          "bad\": the text is not UTF-8"}},
        {"a name with a NUL", std::string("name:a\0b\n", 9), {},
         {"blocklist.txt line 1: skipped \"name:a" + kStandIn +
          "b\": the text holds a NUL or a line break"}},
        {"a name with a lone CR inside", "name:a\rb\n", {},
         {"blocklist.txt line 1: skipped \"name:a" + kStandIn +
          "b\": the text holds a NUL or a line break"}},
        {"terminal controls in a bad line are shown as stand-ins",
         "bogus\x1B]0;owned\x07\xE2\x80\xAE\n", {},
         {"blocklist.txt line 1: skipped \"bogus" + kStandIn + "]0;owned" + kStandIn + kStandIn +
          "\": a rule starts with \"hash:\" or \"name:\""}},
        {"a long bad line is quoted in part", std::string("x").append(200, 'y').append("\n"), {},
         {"blocklist.txt line 1: skipped \"x" + std::string(79, 'y') +
          "\xE2\x80\xA6\": a rule starts with \"hash:\" or \"name:\""}},
        {"a long bad line is cut between characters", std::string("x").append(39, 'y').append(20, '\0').append("\n"), {},
         {"blocklist.txt line 1: skipped \"x" + std::string(39, 'y') + kStandIn + kStandIn +
          kStandIn + kStandIn + kStandIn + kStandIn + kStandIn + kStandIn + kStandIn + kStandIn +
          kStandIn + kStandIn + kStandIn + "\xE2\x80\xA6\": a rule starts with \"hash:\" or "
          "\"name:\""}},
        {"bad lines among good ones keep the good ones and their own numbers",
         "name:first\n"
         "hash:123\n"
         "# a comment\n"
         "hash:0123456789abcdefABCDEF0123456789\n"
         "film without a prefix\r\n"
         "\n"
         "name:last",
         {"name:first", "hash:0123456789ABCDEFABCDEF0123456789", "name:last"},
         {"blocklist.txt line 2: skipped \"hash:123\": a hash is 32 hexadecimal digits, not 3",
          "blocklist.txt line 5: skipped \"film without a prefix\": a rule starts with \"hash:\" "
          "or \"name:\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new vector for each case, so a message from an earlier case cannot appear among those
        // compared here.
        std::vector<BlocklistProblem> problems;
        const Blocklist list = ParseBlocklist(c.text, problems);
        EXPECT_EQ(Describe(list), c.rules);
        EXPECT_EQ(Describe(problems), c.problems);
        // Emptiness depends on the rules alone: a text with nothing but bad lines gives an empty
        // list together with its problems.
        EXPECT_EQ(list.Empty(), c.rules.empty());
    }
}

TEST(Blocklist, AProblemOfTheWholeFileHasNoLineNumber) {
    EXPECT_EQ(DescribeProblem("blocklist.txt", {0, "it is not a regular file"}),
              "blocklist.txt: it is not a regular file");
    EXPECT_EQ(DescribeProblem("other.txt", {12, "why"}), "other.txt line 12: why");
}

// One matching rule of either kind is enough to block. kHashB is not in the list, so the cases
// that use it depend on the name alone, while the first case has a name that no rule matches and
// depends on the hash alone.
TEST(Blocklist, HashesMatchExactlyAndNamesByAPieceInAnyAsciiCase) {
    std::vector<BlocklistProblem> problems;
    // The text of a name rule is looked for as plain bytes, not as a pattern: "a.b" is found in
    // "data.b.avi" but not in "axb.avi". In the last rule only the "t" may change case; the bytes
    // C3 89 and C3 A9 around it must be the same in the file name.
    const Blocklist list = ParseBlocklist("hash:0123456789abcdefabcdef0123456789\n"
                                          "name:Sample\n"
                                          "name:电影\n"
                                          "name:Ärger\n"
                                          "name:a.b\n"
                                          "name:\xC3\x89t\xC3\xA9\n",  // "Été"
                                          problems);
    // A rule skipped by mistake would let the cases that expect no match pass for the wrong
    // reason, so the test stops here.
    ASSERT_TRUE(problems.empty());
    const Blocklist empty;
    const struct {
        const char* what;
        // A reference, so the rows share the two lists above, which must outlive the table.
        const Blocklist& rules;
        ed2k::md4_hash hash;
        std::string name;
        bool blocked;
    } cases[] = {
        {"the hash", list, kHashA, "Nice Film.avi", true},
        {"another hash, another name", list, kHashB, "Nice Film.avi", false},
        {"the name in its case", list, kHashB, "a Sample film.avi", true},
        {"the name in other ASCII cases", list, kHashB, "my sAMPLE.avi", true},
        {"the name at the end", list, kHashB, "the sample", true},
        {"only part of the name", list, kHashB, "sampl.avi", false},
        {"Chinese text inside", list, kHashB, "新电影 2024.mkv", true},
        {"Chinese text split", list, kHashB, "电 影.mkv", false},
        {"a non-ASCII letter in its own case", list, kHashB, "Ärger im Haus.mp3", true},
        {"a non-ASCII letter in another case", list, kHashB, "ärger im Haus.mp3", false},
        {"non-ASCII bytes are never folded", list, kHashB, "\xC3\xA9t\xC3\xA9.mp3", false},
        {"non-ASCII bytes in their own case", list, kHashB, "\xC3\x89T\xC3\xA9.mp3", true},
        {"a dot is a dot", list, kHashB, "axb.avi", false},
        {"a dot matches itself", list, kHashB, "data.b.avi", true},
        {"bytes that are no UTF-8 around the text", list, kHashB, "\xFF" "SAMPLE\xFE", true},
        {"an empty name", list, kHashB, "", false},
        {"an empty list", empty, kHashA, "Sample.avi", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Blocks(c.rules, c.hash, c.name), c.blocked);
    }
}

TEST(Blocklist, RulesAddedOneByOneMatchLikeParsedOnes) {
    // The first byte places this hash between kHashA (0x01) and kHashB (0xFE).
    const ed2k::md4_hash middle = HashOf({0x80});
    // A near neighbour of the middle hash that is not added to the list. It shows that a lookup
    // ending beside a rule's hash does not count as a match.
    const ed2k::md4_hash other = HashOf({0x7F});
    Blocklist list;
    // Hashes from the largest to the smallest, one of them twice.
    list.Add(BlockRule::ForHash(kHashB));
    list.Add(BlockRule::ForName("Trailer"));
    list.Add(BlockRule::ForHash(middle));
    list.Add(BlockRule::ForHash(kHashB));
    // The repeated hash is kept as a rule of its own: kHashB, "Trailer", the middle hash and
    // kHashB again make four.
    EXPECT_EQ(list.Rules().size(), 4u);
    EXPECT_TRUE(Blocks(list, kHashB, "film.avi"));
    EXPECT_TRUE(Blocks(list, middle, "film.avi"));
    EXPECT_FALSE(Blocks(list, kHashA, "film.avi"));
    EXPECT_FALSE(Blocks(list, other, "film.avi"));
    // kHashA is not in the list yet, so only the name rule can block this file, and it does so in
    // another ASCII case.
    EXPECT_TRUE(Blocks(list, kHashA, "film TRAILER.avi"));
    // The smallest hash comes last, after lookups have already been made. A list that sorts or
    // indexes its hashes must take it in and still find the earlier ones.
    list.Add(BlockRule::ForHash(kHashA));
    EXPECT_TRUE(Blocks(list, kHashA, "film.avi"));
    EXPECT_TRUE(Blocks(list, middle, "film.avi"));
    EXPECT_TRUE(Blocks(list, kHashB, "film.avi"));
}

// ---- the file ----

class BlocklistFileTest : public StateFileFolder {
  protected:
    BlocklistFileTest() : StateFileFolder("blocklist.txt") {}

    // Copies the text byte for byte, so CR, NUL and bytes that are not UTF-8 reach the file as the
    // test wrote them.
    void Put(const std::string& text) { put(m_path, file_bytes(text.begin(), text.end())); }
    std::string Contents() const {
        const file_bytes b = contents(m_path);
        return std::string(b.begin(), b.end());
    }
};

// Nothing is put in place first. A missing file is a normal state and is not reported, unlike a
// path that leads to something other than a regular file.
TEST_F(BlocklistFileTest, AMissingFileIsAnEmptyListWithoutProblems) {
    const BlocklistFile file = LoadBlocklist(m_path);
    EXPECT_TRUE(file.rules.Empty());
    EXPECT_TRUE(file.problems.empty());
}

TEST_F(BlocklistFileTest, AFileIsReadWithItsProblems) {
    // "xyz" has both a wrong length and wrong digits. The message names the first wrong digit, so
    // the digits are checked before the length. The quoted line does not include the CR of its
    // line end.
    Put("# mine\r\nname:cam\r\nhash:xyz\r\nhash:FEDCBA98765432100011223344556677\r\n");
    const BlocklistFile file = LoadBlocklist(m_path);
    EXPECT_EQ(Describe(file.rules),
              (std::vector<std::string>{"name:cam", "hash:FEDCBA98765432100011223344556677"}));
    EXPECT_EQ(Describe(file.problems),
              std::vector<std::string>{"blocklist.txt line 3: skipped \"hash:xyz\": a hash is 32 "
                                       "hexadecimal digits, and \"x\" is none"});
}

// A file up to the limits is read whole; one byte or one line more and no rule of it applies.
TEST_F(BlocklistFileTest, AFileLargerThanTheLimitsIsRefusedWhole) {
    const std::string rule = "name:cam\n";
    // One comment line that fills the file up to the limit. The 2 stands for its "#" and its line
    // feed: 1 + 1048565 + 1 bytes of padding and the 9 bytes of the rule make 1048576.
    const std::string padding = std::string("#").append(1024 * 1024 - rule.size() - 2, 'p').append("\n");
    ASSERT_EQ((rule + padding).size(), 1048576u);

    std::string lines;
    // At 7 bytes a line this is 70000 bytes, far below 1 MiB, so the line limit alone decides the
    // cases built from it.
    for (int i = 0; i < 10000; ++i)
        lines += "name:x\n";
    // In the case of 1 MiB and a byte, the extra "#" only lengthens the comment, and the rule
    // before it is still valid. That no rule is left shows that the file is refused as a whole and
    // not cut at the limit. A last line without a line feed counts as a line, here number 10001.
    const struct {
        const char* what;
        std::string text;
        std::size_t rules;
        std::vector<std::string> problems;
    } cases[] = {
        {"1 MiB", rule + padding, 1, {}},
        {"1 MiB and a byte", rule + "#" + padding, 0,
         {"blocklist.txt: it is larger than 1 MiB, so none of its rules is applied"}},
        {"10000 lines", lines, 10000, {}},
        {"10000 lines and a last one without a line feed", lines + "name:y", 0,
         {"blocklist.txt: it has more than 10000 lines, so none of its rules is applied"}},
        {"10001 lines", lines + "name:y\n", 0,
         {"blocklist.txt: it has more than 10000 lines, so none of its rules is applied"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Put(c.text);
        const BlocklistFile file = LoadBlocklist(m_path);
        EXPECT_EQ(file.rules.Rules().size(), c.rules);
        EXPECT_EQ(Describe(file.problems), c.problems);
    }
}

// A FIFO in its place is refused at once instead of waiting for a writer; a test that hangs here
// is ended by the test's time limit.
TEST_F(BlocklistFileTest, AFileThatIsNoRegularFileIsRefused) {
    ASSERT_EQ(::mkfifo(m_path.c_str(), 0600), 0);
    const BlocklistFile fifo = LoadBlocklist(m_path);
    EXPECT_TRUE(fifo.rules.Empty());
    EXPECT_EQ(Describe(fifo.problems),
              std::vector<std::string>{
                  "blocklist.txt: it is not a regular file, so none of its rules is applied"});
    // The FIFO has to go first, since mkdir fails on a path that already exists.
    ASSERT_EQ(::unlink(m_path.c_str()), 0);

    // A directory can be opened for reading on POSIX systems and fails only when it is read, so it
    // tests the check of the file type in another way than the FIFO does.
    ASSERT_EQ(::mkdir(m_path.c_str(), 0700), 0);
    EXPECT_EQ(Describe(LoadBlocklist(m_path).problems),
              std::vector<std::string>{
                  "blocklist.txt: it is not a regular file, so none of its rules is applied"});
}

TEST_F(BlocklistFileTest, AnAddedRuleIsANewLastLineAndEveryOtherByteStays) {
    // An added hash is written in capitals, whatever case the file uses for its other hashes.
    const std::string hashLine = "hash:0123456789ABCDEFABCDEF0123456789";
    // The added line takes the line end the file already uses: CR LF after CR LF lines, otherwise
    // a line feed. A last line that lacks its end is completed first, so "name:a\r\nname:b" gains
    // "\r\n" and then "name:c\r\n"; without that step the two rules would run together as
    // "name:bname:c".
    const struct {
        const char* what;
        std::optional<std::string> before;  // nothing: no file
        BlockRule rule;
        std::string after;
    } cases[] = {
        {"no file yet", std::nullopt, BlockRule::ForHash(kHashA), hashLine + "\n"},
        {"an empty file", "", BlockRule::ForHash(kHashA), hashLine + "\n"},
        {"CR LF lines, comments and a bad line",
         "# my list\r\nname:sample\r\nbogus line\r\n  hash:  fedcba98765432100011223344556677 \r\n",
         BlockRule::ForHash(kHashA),
         "# my list\r\nname:sample\r\nbogus line\r\n  hash:  fedcba98765432100011223344556677 "
         "\r\n" + hashLine + "\r\n"},
        {"a last line without a line feed", "# list\nname:a", BlockRule::ForName("电影 cam"),
         "# list\nname:a\nname:电影 cam\n"},
        {"a last line without a line feed, CR LF lines", "name:a\r\nname:b",
         BlockRule::ForName("c"), "name:a\r\nname:b\r\nname:c\r\n"},
        {"a blank without a line feed", " ", BlockRule::ForName("c"), " \nname:c\n"},
        {"a byte order mark", "\xEF\xBB\xBFname:a\n", BlockRule::ForName("b"),
         "\xEF\xBB\xBFname:a\nname:b\n"},
        {"a name rule beside a hash rule that holds the same text",
         "name:0123456789abcdefabcdef0123456789\n", BlockRule::ForHash(kHashA),
         "name:0123456789abcdefabcdef0123456789\n" + hashLine + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(m_path.c_str());
        if (c.before)
            Put(*c.before);
        // A marker that success must leave in place: the error text is written only when adding
        // fails.
        std::string error = "untouched";
        EXPECT_EQ(AppendBlockRule(m_path, c.rule, &error), AppendOutcome::Added);
        EXPECT_EQ(error, "untouched");
        EXPECT_EQ(Contents(), c.after);
        EXPECT_EQ(listing(), std::set<std::string>{"blocklist.txt"}) << "a temporary file is left";
        // Read back, the new rule is the last one.
        const BlocklistFile file = LoadBlocklist(m_path);
        // Calling back() on an empty vector is undefined, so the test must stop here if nothing
        // was read.
        ASSERT_FALSE(file.rules.Empty());
        EXPECT_EQ(Describe(file.rules.Rules().back()), Describe(c.rule));
    }
}

// A rule counts as present when a rule of the same kind has the same value: the same bytes for a
// hash, the same whole text for a name with ASCII case ignored. "Sample" is still added beside
// "Sample Film", because it blocks more file names than the longer text does.
TEST_F(BlocklistFileTest, ARuleTheFileHoldsIsNotAddedTwice) {
    // The bad line "hash:12" at the end must survive an addition unchanged, like the comment at
    // the top.
    const std::string before =
        "# list\nhash:0123456789abcdefabcdef0123456789\nname:Sample Film\nhash:12\n";
    const struct {
        const char* what;
        BlockRule rule;
        AppendOutcome outcome;
        std::string after;
    } cases[] = {
        {"the same hash, written in lower case", BlockRule::ForHash(kHashA),
         AppendOutcome::AlreadyThere, before},
        {"the same name text in other ASCII cases", BlockRule::ForName("sAMPLE fILM"),
         AppendOutcome::AlreadyThere, before},
        {"a name text that only contains the other", BlockRule::ForName("Sample"),
         AppendOutcome::Added, before + "name:Sample\n"},
        {"another hash", BlockRule::ForHash(kHashB), AppendOutcome::Added,
         before + "hash:FEDCBA98765432100011223344556677\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the same content; otherwise a rule added by one case would be
        // there for the next.
        Put(before);
        // The error argument may be left out.
        EXPECT_EQ(AppendBlockRule(m_path, c.rule), c.outcome);
        EXPECT_EQ(Contents(), c.after);
    }
}

TEST_F(BlocklistFileTest, ARuleThatCannotBeOneLineOrAFileBeyondTheLimitsChangesNothing) {
    const std::string before = "name:kept\n";
    std::string lines;
    for (int i = 0; i < 10000; ++i)
        lines += "name:x\n";
    // The size is 1 + 1048554 + 1 = 1048556 bytes, which leaves 20 bytes free below 1 MiB.
    const std::string nearlyFull = std::string("#").append(1024 * 1024 - 2 - 20, 'p').append("\n");
    // A line feed inside a name would turn one rule into two lines, here with "hash:x" as a line
    // of its own. A name with whitespace around it would be read back trimmed, so " cam" would
    // return as the different rule "cam". The 15-byte name needs 5 + 15 + 1 = 21 bytes where 20
    // are free. The last file is already at 1048577 bytes and gets a message of its own.
    const struct {
        const char* what;
        std::string file;
        BlockRule rule;
        std::string error;
    } cases[] = {
        {"an empty name", before, BlockRule::ForName(""),
         "Cannot add \"name:\" to blocklist.txt: \"name:\" needs the text that a file name "
         "contains."},
        {"a line feed in the name", before, BlockRule::ForName("a\nhash:x"),
         "Cannot add \"name:a" + kStandIn + "hash:x\" to blocklist.txt: the text holds a NUL or "
         "a line break."},
        {"a NUL in the name", before, BlockRule::ForName(std::string("a\0b", 3)),
         "Cannot add \"name:a" + kStandIn + "b\" to blocklist.txt: the text holds a NUL or a "
         "line break."},
        {"a name that is no UTF-8", before, BlockRule::ForName("a\xFF"),
         "Cannot add \"name:a" + kStandIn + "\" to blocklist.txt: the text is not UTF-8."},
        {"whitespace around the name", before, BlockRule::ForName(" cam"),
         "Cannot add \"name: cam\" to blocklist.txt: the text begins or ends with whitespace, "
         "which the file does not keep."},
        {"a file of 10000 lines", lines, BlockRule::ForName("y"),
         "Cannot add \"name:y\" to blocklist.txt: it has 10000 lines already."},
        {"a file that would pass 1 MiB", nearlyFull, BlockRule::ForName("fifteen bytes 1"),
         "Cannot add \"name:fifteen bytes 1\" to blocklist.txt: it would grow larger than "
         "1 MiB."},
        {"a file larger than 1 MiB", nearlyFull + std::string(21, '#'), BlockRule::ForName("y"),
         "Cannot add \"name:y\" to blocklist.txt: it is larger than 1 MiB."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Put(c.file);
        std::string error;
        EXPECT_EQ(AppendBlockRule(m_path, c.rule, &error), AppendOutcome::Failed);
        EXPECT_EQ(error, c.error);
        // A refusal leaves the file as it was, byte for byte, and the listing after it shows that
        // no temporary file stays behind.
        EXPECT_EQ(Contents(), c.file);
        EXPECT_EQ(listing(), std::set<std::string>{"blocklist.txt"});
    }
    // The positive control: a rule that fits exactly.
    Put(nearlyFull);
    // "name:", 14 bytes of text and a line feed are exactly the 20 free bytes, so the limit itself
    // is still allowed.
    EXPECT_EQ(AppendBlockRule(m_path, BlockRule::ForName("fourteen bytes")), AppendOutcome::Added);
    EXPECT_EQ(Contents().size(), 1048576u);
}

TEST_F(BlocklistFileTest, AFolderThatDoesNotExistIsNamedInTheError) {
    // The parent folder is missing, not just the file. A missing file would simply be created, as
    // the case "no file yet" shows.
    const std::string path = m_dir + "/missing/blocklist.txt";
    std::string error;
    EXPECT_EQ(AppendBlockRule(path, BlockRule::ForHash(kHashA), &error), AppendOutcome::Failed);
    EXPECT_EQ(error, "Cannot add \"hash:0123456789ABCDEFABCDEF0123456789\" to blocklist.txt: No "
                     "such file or directory.");
    // The missing folder is not created on the way, and nothing is left in the folder above it.
    EXPECT_TRUE(listing().empty());
}

// Replacing a file by renaming a new one over it would also replace a FIFO without an error, so
// the type has to be checked before anything is written.
TEST_F(BlocklistFileTest, AFileThatIsNoRegularFileIsNotReplaced) {
    ASSERT_EQ(::mkfifo(m_path.c_str(), 0600), 0);
    std::string error;
    EXPECT_EQ(AppendBlockRule(m_path, BlockRule::ForHash(kHashA), &error), AppendOutcome::Failed);
    EXPECT_EQ(error, "Cannot add \"hash:0123456789ABCDEFABCDEF0123456789\" to blocklist.txt: it "
                     "is not a regular file.");
    struct stat st {};
    // stat looks at the path without opening it, so it does not wait for a writer as opening the
    // FIFO for reading could.
    ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
