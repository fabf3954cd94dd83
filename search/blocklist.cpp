// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/blocklist.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "ed2k/file_io.hpp"
#include "search/text_safety.hpp"

namespace {

// Reads blocklist text into rules, matches files against them and appends single rules to the
// file. ForEachLine splits the text, ParseLine judges each line, and the resulting rules go in one
// vector to the Blocklist constructor, which derives a sorted hash array and a name matcher from
// them. Loading and appending share the size limit, ReadFailure and ParseBlocklist, so a rule
// counts as present by the same parse that loads it. NameTextProblem likewise serves both
// directions, which keeps appending from writing a name that parsing would skip.
constexpr std::string_view kHashPrefix = "hash:";
constexpr std::string_view kNamePrefix = "name:";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// How much of a bad line a problem quotes.
constexpr std::size_t kQuotedBytes = 80;
constexpr std::string_view kNoRuleApplied = ", so none of its rules is applied";

// The line feed is absent because lines are already split at it. '\r' counts as blank, which is
// how a line ending in CR LF loses its CR in ParseLine.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// The result is a view into the caller's bytes and must not outlive them. Text of nothing but
// blanks gives an empty view.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Bytes from 0x80 up pass unchanged, so folding a string byte by byte leaves its UTF-8 sequences
// intact.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = LowerAscii(c);
    return out;
}

// Gives -1 for anything but a digit. ParseLine tests every character for that before it combines
// digits, so -1 never enters a hash byte.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = LowerAscii(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool IsUtf8(std::string_view text) {
    while (!text.empty()) {
        char32_t c = 0;
        const std::size_t n = DecodeUtf8Char(text, c);
        if (n == 0)
            return false;
        text.remove_prefix(n);
    }
    return true;
}

// The line's text in quotes, safe to show and cut to a sensible length at a character.
std::string Quoted(std::string_view text) {
    std::string safe = SafeToShow(text);
    if (safe.size() > kQuotedBytes) {
        std::size_t cut = kQuotedBytes;
        // UTF-8 continuation bytes have the form 10xxxxxx, and cutting in front of one would split
        // a character. With a three-byte character at bytes 78 to 80, the cut moves from 80 back
        // to 78 and the whole character goes.
        while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80)
            --cut;
        safe.resize(cut);
        safe += "\xE2\x80\xA6";  // U+2026 HORIZONTAL ELLIPSIS
    }
    return "\"" + safe + "\"";
}

// What is wrong with a name rule's text; empty when nothing is.
std::string NameTextProblem(std::string_view text) {
    if (text.empty())
        return "\"name:\" needs the text that a file name contains";
    if (!IsUtf8(text))
        return "the text is not UTF-8";
    // The length 3 must be given: a view made from the literal alone would end at its leading NUL
    // and be an empty set, which matches nothing.
    if (text.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos)
        return "the text holds a NUL or a line break";
    return {};
}

// At most one member is filled. Both empty means a line to ignore, which ParseBlocklist passes
// over without a problem.
struct ParsedLine {
    std::optional<BlockRule> rule;  // nothing for a comment, a blank line or a bad line
    std::string problem;            // why a bad line is bad
};

// One line, without its line feed.
ParsedLine ParseLine(std::string_view raw) {
    const std::string_view line = Trimmed(raw);
    if (line.empty() || line.front() == '#')
        return {};
    const auto skipped = [&](const std::string& why) {
        return ParsedLine{std::nullopt, "skipped " + Quoted(line) + ": " + why};
    };
    if (line.starts_with(kHashPrefix)) {
        // Prefixes match in lower case only, so "Hash:" ends at the last return as an unknown
        // rule. Blanks between the prefix and the digits are allowed.
        const std::string_view hex = Trimmed(line.substr(kHashPrefix.size()));
        for (char c : hex) {
            if (HexDigit(c) < 0)
                return skipped("a hash is 32 hexadecimal digits, and " +
                               Quoted(std::string_view(&c, 1)) + " is none");
        }
        // This check keeps the indexes 2 * i and 2 * i + 1 below within the text.
        if (hex.size() != 2 * ed2k::md4_hash::size)
            return skipped("a hash is 32 hexadecimal digits, not " + std::to_string(hex.size()));
        ed2k::md4_hash hash;
        // Two digits make one byte, the high one first: "1F" gives 1 * 16 + 15 = 31.
        for (std::size_t i = 0; i < ed2k::md4_hash::size; ++i)
            hash.data[i] =
                static_cast<std::uint8_t>(HexDigit(hex[2 * i]) * 16 + HexDigit(hex[2 * i + 1]));
        return {BlockRule::ForHash(hash), {}};
    }
    if (line.starts_with(kNamePrefix)) {
        const std::string_view text = Trimmed(line.substr(kNamePrefix.size()));
        if (std::string why = NameTextProblem(text); !why.empty())
            return skipped(why);
        return {BlockRule::ForName(std::string(text)), {}};
    }
    return skipped("a rule starts with \"hash:\" or \"name:\"");
}

// Calls `each(number, line)` for every line of the text, the line without its line feed; a
// last line without one counts too. A byte order mark before the first line is no part of it.
template <typename Each>
void ForEachLine(std::string_view text, Each&& each) {
    // IsBlank does not cover these three bytes, so if they stayed, a rule on the first line would
    // match neither prefix and be skipped.
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // Blank lines are numbered too, so the numbers agree with a text editor's: "a\n\nb" gives
        // 1 "a", 2 "" and 3 "b". Without a further feed, `end` is npos and substr takes the rest.
        each(++number, text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

// An unfinished last line counts as one: "a\nb" has 2 lines, "a\n" has 1 and empty text has 0.
std::size_t LineCount(std::string_view text) {
    const auto feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

std::string FileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Nothing is copied, so the vector must outlive the view; both callers keep the file_read in a
// local variable for that.
std::string_view AsText(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Why the file cannot be used as a whole; empty when it can.
std::string ReadFailure(const ed2k::file_read& file) {
    switch (file.failure) {
        // A missing file passes as usable: loading goes on to parse, and appending goes on to
        // write the file.
        case ed2k::read_failure::none:
        case ed2k::read_failure::missing:
            return {};
        case ed2k::read_failure::not_regular:
            return "it is not a regular file";
        case ed2k::read_failure::too_large:
            return "it is larger than 1 MiB";
        case ed2k::read_failure::io:
            return std::strerror(file.error);
    }
    return {};
}

std::string TooManyLines() {
    return "it has more than " + std::to_string(kMaxBlocklistLines) + " lines";
}

}  // namespace

BlockRule BlockRule::ForHash(const ed2k::md4_hash& hash) {
    BlockRule rule;
    rule.kind = Kind::Hash;
    rule.hash = hash;
    return rule;
}

BlockRule BlockRule::ForName(std::string text) {
    BlockRule rule;
    rule.kind = Kind::Name;
    rule.text = std::move(text);
    return rule;
}

std::string BlockRule::Line() const {
    return kind == Kind::Hash ? std::string(kHashPrefix) + hash.toString()
                              : std::string(kNamePrefix) + text;
}

std::string DescribeProblem(std::string_view fileName, const BlocklistProblem& problem) {
    std::string out(fileName);
    if (problem.line > 0)
        out += " line " + std::to_string(problem.line);
    return out + ": " + problem.why;
}

// m_hashes and m_names are derived from m_rules and have to be brought up to date whenever it
// changes. The loop reads m_rules because the parameter has been moved from.
Blocklist::Blocklist(std::vector<BlockRule> rules) : m_rules(std::move(rules)) {
    for (const BlockRule& rule : m_rules) {
        if (rule.kind == BlockRule::Kind::Hash)
            m_hashes.push_back(rule.hash);
    }
    // std::unique drops only neighbouring doubles, so the sort comes first. Blocks also needs this
    // order for its binary search.
    std::sort(m_hashes.begin(), m_hashes.end());
    m_hashes.erase(std::unique(m_hashes.begin(), m_hashes.end()), m_hashes.end());
    MatchNames();
}

void Blocklist::Add(const BlockRule& rule) {
    // The rule is stored first because MatchNames collects its texts from m_rules.
    m_rules.push_back(rule);
    if (rule.kind == BlockRule::Kind::Hash)
        AddHash(rule.hash);
    else
        MatchNames();
}

void Blocklist::AddHash(const ed2k::md4_hash& hash) {
    // lower_bound finds the first hash not less than the new one: either its double, or the place
    // where inserting keeps the order. The end has to be ruled out before `at` is read.
    const auto at = std::lower_bound(m_hashes.begin(), m_hashes.end(), hash);
    if (at == m_hashes.end() || *at != hash)
        m_hashes.insert(at, hash);
}

void Blocklist::MatchNames() {
    std::vector<std::string> texts;
    for (const BlockRule& rule : m_rules) {
        if (rule.kind == BlockRule::Kind::Name)
            texts.push_back(rule.text);
    }
    m_names = texts.empty() ? NameMatcher() : NameMatcher(texts);
}

bool Blocklist::Blocks(const ed2k::md4_hash& hash, std::string_view utf8Name) const {
    // The name is scanned only when the hash is not found.
    return std::binary_search(m_hashes.begin(), m_hashes.end(), hash) || m_names.Matches(utf8Name);
}

bool Blocks(const Blocklist& rules, const ed2k::md4_hash& hash, std::string_view utf8Name) {
    return rules.Blocks(hash, utf8Name);
}

Blocklist ParseBlocklist(std::string_view text, std::vector<BlocklistProblem>& problems) {
    // Comments and blank lines count towards the limit. Exactly kMaxBlocklistLines lines still
    // pass.
    if (LineCount(text) > kMaxBlocklistLines) {
        problems.push_back({0, TooManyLines() + std::string(kNoRuleApplied)});
        return {};
    }
    std::vector<BlockRule> rules;
    ForEachLine(text, [&](int number, std::string_view line) {
        ParsedLine parsed = ParseLine(line);
        if (parsed.rule)
            rules.push_back(std::move(*parsed.rule));
        else if (!parsed.problem.empty())
            problems.push_back({number, std::move(parsed.problem)});
    });
    return Blocklist(std::move(rules));
}

BlocklistFile LoadBlocklist(const std::string& path) {
    BlocklistFile out;
    const ed2k::file_read file = ed2k::read_small_file(path, kMaxBlocklistBytes);
    if (std::string why = ReadFailure(file); !why.empty()) {
        out.problems.push_back({0, why + std::string(kNoRuleApplied)});
        return out;
    }
    out.rules = ParseBlocklist(AsText(file.bytes), out.problems);
    return out;
}

// Everything is checked and the new content built in memory before the single save at the end, so
// each earlier return leaves the file untouched.
AppendOutcome AppendBlockRule(const std::string& path, const BlockRule& rule, std::string* error) {
    const auto fail = [&](const std::string& why) {
        if (error)
            *error = "Cannot add \"" + SafeToShow(rule.Line()) + "\" to " +
                     SafeToShow(FileName(path)) + ": " + why + ".";
        return AppendOutcome::Failed;
    };
    if (rule.kind == BlockRule::Kind::Name) {
        if (std::string why = NameTextProblem(rule.text); !why.empty())
            return fail(why);
        // ParseLine trims the text, so a rule for "a " would come back as one for "a", which
        // blocks more names.
        if (Trimmed(rule.text) != rule.text)
            return fail("the text begins or ends with whitespace, which the file does not keep");
    }

    const ed2k::file_read file = ed2k::read_small_file(path, kMaxBlocklistBytes);
    if (std::string why = ReadFailure(file); !why.empty())
        return fail(why);
    const std::string_view old = AsText(file.bytes);
    // The test is >= because one line is still to come: a file of 10000 lines would grow to 10001,
    // and ParseBlocklist would then refuse all of it.
    if (LineCount(old) >= kMaxBlocklistLines)
        return fail("it has " + std::to_string(kMaxBlocklistLines) + " lines already");
    // Bad lines already in the file do not stop the append, so their problems are collected and
    // dropped.
    std::vector<BlocklistProblem> ignored;
    const Blocklist existing = ParseBlocklist(old, ignored);
    const bool already =
        std::any_of(existing.Rules().begin(), existing.Rules().end(), [&](const BlockRule& r) {
            return r.kind == rule.kind &&
                   (r.kind == BlockRule::Kind::Hash ? r.hash == rule.hash
                                                    : LowerAscii(r.text) == LowerAscii(rule.text));
        });
    if (already)
        return AppendOutcome::AlreadyThere;

    // The new line ends the way the file's lines do.
    const std::size_t firstFeed = old.find('\n');
    const std::string_view lineEnd =
        firstFeed != std::string_view::npos && firstFeed > 0 && old[firstFeed - 1] == '\r' ? "\r\n"
                                                                                           : "\n";
    std::string text(old);
    // Otherwise an unfinished "name:a" and a new "name:b" would join into the one line
    // "name:aname:b".
    if (!text.empty() && text.back() != '\n')
        text += lineEnd;
    text += rule.Line();
    text += lineEnd;
    // LoadBlocklist reads with the same limit, so a longer file would lose all its rules at the
    // next load.
    if (text.size() > kMaxBlocklistBytes)
        return fail("it would grow larger than 1 MiB");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (const int err = ed2k::save_file_atomically(path, {bytes, text.size()}); err != 0)
        return fail(std::strerror(err));
    return AppendOutcome::Added;
}
