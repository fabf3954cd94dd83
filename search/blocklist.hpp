// SPDX-License-Identifier: GPL-3.0-or-later
// The user's blocklist: files that are never shown, named in blocklist.txt of the settings
// folder by their hash or by a piece of their name. One rule a line:
//
//   hash:<32 hexadecimal digits, either case>   the file with this hash
//   name:<text>                                 every file whose name contains the text
//
// The name text is UTF-8 and compared with ASCII letters in either case, every other byte as it
// is. Lines starting with '#' and blank lines are ignored, whitespace around a line and around
// the text after the prefix is trimmed, and lines may end in CR LF. A bad line is skipped and
// reported; the other lines still count. A file too large to be a hand-made list is refused
// whole: none of its rules is applied, because a list cut somewhere would hide some files and
// not others without telling which.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ed2k/md4_hash.hpp"
#include "search/name_matcher.hpp"

inline constexpr std::size_t kMaxBlocklistBytes = 1024 * 1024;
inline constexpr std::size_t kMaxBlocklistLines = 10000;

struct BlockRule {
    enum class Kind { Hash, Name };
    Kind kind = Kind::Hash;
    ed2k::md4_hash hash;  // for Kind::Hash
    std::string text;     // for Kind::Name: the UTF-8 text a name must contain

    static BlockRule ForHash(const ed2k::md4_hash& hash);
    static BlockRule ForName(std::string text);
    // The rule as a line of the file, without the line break: "hash:" and the upper-case hex
    // digits, or "name:" and the text.
    std::string Line() const;
    friend bool operator==(const BlockRule&, const BlockRule&) = default;
};

// Something wrong with the file or one of its lines.
struct BlocklistProblem {
    int line = 0;     // counted from 1; 0: the file as a whole
    std::string why;  // safe to show: the line's text in it is made safe (text_safety.hpp)
};

// "<file> line <N>: <why>", or "<file>: <why>" for the file as a whole.
std::string DescribeProblem(std::string_view fileName, const BlocklistProblem& problem);

// The rules, ready for matching. Matching a file costs one pass over its name whatever the
// number of rules, and the same for any number of threads at once: a Blocklist does not change
// once made (but by Add, which nobody does to a list in use).
class Blocklist {
  public:
    Blocklist() = default;
    // The rules in this order; the matching is set up once for all of them.
    explicit Blocklist(std::vector<BlockRule> rules);
    // Sets the name matching up again for every rule: a list of many rules is made whole by
    // the constructor.
    void Add(const BlockRule& rule);
    bool Empty() const { return m_rules.empty(); }
    // Every rule in the order it was added, doubles included.
    const std::vector<BlockRule>& Rules() const { return m_rules; }
    // Whether a rule holds the file with this hash and name (UTF-8, or whatever bytes the
    // network sent).
    bool Blocks(const ed2k::md4_hash& hash, std::string_view utf8Name) const;

  private:
    void AddHash(const ed2k::md4_hash& hash);
    void MatchNames();

    std::vector<BlockRule> m_rules;
    std::vector<ed2k::md4_hash> m_hashes;  // sorted, each once
    NameMatcher m_names;
};

bool Blocks(const Blocklist& rules, const ed2k::md4_hash& hash, std::string_view utf8Name);

// The rules of a blocklist's text, with a problem for each bad line. Text of more than
// kMaxBlocklistLines lines gives no rule and one problem for the whole.
Blocklist ParseBlocklist(std::string_view text, std::vector<BlocklistProblem>& problems);

struct BlocklistFile {
    Blocklist rules;
    std::vector<BlocklistProblem> problems;
};

// Reads the blocklist at `path`. A missing file is an empty list without a problem; a file that
// is larger than kMaxBlocklistBytes, not a regular file (a FIFO is never waited for) or cannot
// be read gives no rule and one problem that says so.
BlocklistFile LoadBlocklist(const std::string& path);

enum class AppendOutcome { Added, AlreadyThere, Failed };

// Adds the rule as the last line of the file at `path`, made if missing. Every byte already in
// the file stays as it was, comments and bad lines too; a file whose last line has no line
// break gets one first, and the new line ends like the file's first line (CR LF or LF). The
// file is replaced atomically. A rule the file already holds (the same hash, or the same name
// text as the matching compares it) is not added again. Failed, with `error` set, for a rule
// that cannot be written as one line (a name text that is empty, has whitespace around it, is
// no UTF-8 or holds a line break or NUL), for a file that cannot be read or would grow past
// the limits, and when the file cannot be written; the file is then as it was.
AppendOutcome AppendBlockRule(const std::string& path, const BlockRule& rule,
                              std::string* error = nullptr);
