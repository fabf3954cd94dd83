// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/search_options.hpp"

#include <strings.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <limits>

// Holds the help text and turns the command line into a SearchOptions, or into a one-sentence
// error. ParseSearchOptions walks the arguments once, handing values to the small parsers, which
// return nothing or false on bad input and leave the wording of the error to it. Checks that
// involve several options wait until the walk is over, so the order of options does not matter to
// them. Nothing here opens a file or contacts a server. Limits stated in the help text are
// repeated as constants or messages in the code, so a change to one has to be made in both.
const char* const kSearchUsage =
    R"(Usage: quillon-search [OPTION]... KEYWORD...

Searches the eD2k network for KEYWORD and prints every file the servers report.
Several KEYWORD arguments are joined with single spaces into one query, which the
servers read as eD2k search expressions: words must all match, "quoted phrases"
match as written, and AND, OR, NOT and parentheses combine terms.

Options:
  --server HOST:PORT  ask this eD2k server instead of the usual ones; give it
                      up to twelve times
  --server-met FILE|URL
                      take the servers from this eMule server list for this
                      run instead of the settings folder's; a URL (http or
                      https) is downloaded and kept nowhere. The list is not
                      saved back. A list that cannot be read or downloaded,
                      or holds no server, is refused (exit status 2)
  --list-servers      print the server list (the settings folder's, or that
                      of --server-met) with what was last heard from each
                      server, and exit without a search
  --timeout SECONDS   end the search after SECONDS in all (default 15, at most
                      86400)
  --listen-port PORT  listen for the servers' reachability checks and for peers
                      on PORT for the first server, PORT+1 for the second and so
                      on (default 4668); 0 lets the system pick a free port for
                      each. A port that another program holds is replaced by a
                      free one, and the server is told that one
  --min-size SIZE     only files larger than SIZE bytes; SIZE may end in K, M
                      or G (times 1024, 1024^2, 1024^3)
  --max-size SIZE     only files smaller than SIZE bytes (suffixes as above)
  --min-sources N     only files with more than N sources
  --min-complete N    only files with more than N complete sources
  --type TYPE         only files of TYPE: Audio, Video, Image, Doc, Pro, Arc
                      or Iso (any case; servers take Arc and Iso as Pro)
  --ext EXT           only files whose name ends in .EXT
  --unique            one line per file, however many servers report it,
                      printed when the search ends
  --kad               search the Kad network too (the default when Kad knows a
                      node: nodes.dat in the settings folder, aMule's
                      ~/.aMule/nodes.dat, KadBootstrap= in config.ini, or
                      --kad-bootstrap)
  --no-kad            do not search the Kad network
  --kad-bootstrap HOST:PORT
                      ask this Kad node for other nodes; give it up to sixteen
                      times
  --no-servers        search the Kad network only
  --no-blocklist      show the files that blocklist.txt in the settings folder
                      hides (see Blocklist below)
  --json              print JSON lines instead of tab-separated text
  --version           print the program's name and version and exit
  -h, --help          print this help and exit
  --                  take every later argument as part of the keyword, even
                      one that starts with a dash

Servers: the list in server.met of the settings folder ($XDG_CONFIG_HOME/Lorvane,
else ~/.config/Lorvane) when that file is a readable eMule server list holding a
server, else the built-in table; its first twelve servers start the sessions,
one that fails three times in a row gives its place to the next server of the
list, and every server no session holds is asked over UDP, one every 0.75 s.
What was learnt of each server is saved back to that file when the search ends;
a file that cannot be read is named on standard error and left as it is.
--server-met takes another list for one run; servers given with --server replace
the list.

With --list-servers each server is one line: name, address:port, users, files,
last answer (UTC, ISO 8601, or "never"), UDP flags (hexadecimal) and failures,
separated by tabs; with --json one JSON object with the keys name, address,
users, files, last_answer (null for never), udp_flags and failures.

Blocklist: blocklist.txt in the settings folder names files that are never
printed, one rule a line: "hash:" and the file's 32 hexadecimal digits, or
"name:" and a text that hides every file whose name contains it (ASCII letters
in either case). Lines starting with # and blank lines are ignored. A bad line
is named on standard error and skipped; a file larger than 1 MiB or of more
than 10000 lines is named and none of its rules is applied. Hidden files are
not counted in "rows" nor as found (exit status 1 when the blocklist hid every
file found); how many were hidden is told at the end.

Filters are part of the search request: the servers and the Kad nodes apply them
on their side. A bad filter value or a keyword the search request cannot hold is
refused before any server is asked.

Each server is sent the search as soon as it has logged in, however late. Kad
is searched from the start: the nodes closest to the first word of the keyword
are looked up and asked for files (words of fewer than three bytes are not
indexed by Kad). The search ends once every server has answered or failed
(refused or closed the connection, or timed out; with a list longer than twelve
a failing session moves on instead and is never done failing), the UDP search
has asked its last server and waited five seconds for late answers, and the
Kad search has finished, or after --timeout seconds in all, whichever comes
first. Servers still pending then are named on standard error.

Output, one line per file as it arrives:
  by default      name, size text, sources and ed2k link, separated by tabs
                  (control characters, bidirectional controls and bytes that
                  are no UTF-8 are printed as U+FFFD; the link percent-encodes
                  them, so it still names the file exactly);
  with --json     one JSON object per line with the keys name, size (bytes),
                  size_text, sources, hash, link, server (address:port of
                  the server or Kad node) and network ("ed2k" or "kad");
                  names keep their exact text, controls written as \uXXXX.
With --unique every file hash gets one line, printed when the search ends, in the
order the files first arrived. Its sources are summed over the servers that
reported the file, each server counted once; with --json the object also has
the key servers, listing every server that reported the file (server is the
first of them).
Progress (servers connecting, logged in, searched, answered, failed, still
pending, rows so far) goes to standard error.

Exit status:
  0  files were found
  1  no file was found (also when servers logged in but none answered in time)
  2  the keyword or the command line was refused (the reason is printed)
  3  no server could be reached
)";

namespace {

// Splits HOST:PORT and fills out only when every check has passed, so a caller's entry is
// untouched on failure. The host is not resolved here; only its length is checked.
bool ParseServer(const std::string& text, ServerEntry& out) {
    // The last colon separates the port, so any earlier colons stay in the host.
    const auto colon = text.rfind(':');
    // A colon at position 0 means an empty host, as in ":4661".
    if (colon == std::string::npos || colon == 0)
        return false;
    const std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    char* end = nullptr;
    const long value = std::strtol(port.c_str(), &end, 10);
    // An empty port also leaves end at the terminator, so it needs its own test. Text such as
    // "80x" stops at the x and is refused, and a number too large for long comes back as LONG_MAX
    // or LONG_MIN, which the range test catches.
    if (port.empty() || *end != '\0' || value < 1 || value > 65535)
        return false;
    // A host as long as the field would leave no room for a terminating zero.
    if (host.size() >= sizeof out.host)
        return false;
    out = MakeServerEntry(text, host, static_cast<int>(value));
    return true;
}

// Digits only, without sign or spaces, that fit in 64 bits.
std::optional<std::uint64_t> ParseDigits(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, because unsigned arithmetic would wrap silently. With
        // 1844674407370955161 so far, a next digit of 5 gives exactly the 64-bit maximum and
        // passes, while 6 makes the bound 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The extension as servers compare it: without a leading dot, one word of printable bytes.
std::optional<std::string> ParseExtension(std::string text) {
    // Only one dot is dropped, so ".avi" becomes "avi" but "..avi" still holds a dot and is
    // refused below, as is "tar.gz".
    if (!text.empty() && text[0] == '.')
        text.erase(0, 1);
    // The length is counted in bytes after the dot is gone. An argument of just "." ends up empty
    // here.
    if (text.empty() || text.size() > ed2k::SEARCH_REQ_ELEM_LENGTH)
        return std::nullopt;
    // The bytes are read as unsigned so that those from 0x80 up, as in UTF-8 names, pass. As
    // signed values they would be negative and fail the test against 0x20.
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7F || c == '.')
            return std::nullopt;
    }
    return text;
}

}  // namespace

// Reads digits with at most one unit letter at the end, in either case: "10k" gives 10240. Returns
// nothing for a malformed number or one whose product exceeds 64 bits.
std::optional<std::uint64_t> ParseSize(const std::string& text) {
    std::string digits = text;
    std::uint64_t unit = 1;
    if (!digits.empty()) {
        // toupper needs a value in the range of unsigned char, hence the cast. Any other last
        // character leaves unit at 1 and stays in the text, so "5KB" is refused by ParseDigits
        // because of its letters.
        switch (std::toupper(static_cast<unsigned char>(digits.back()))) {
            case 'K':
                unit = 1024;
                break;
            case 'M':
                unit = 1024 * 1024;
                break;
            case 'G':
                unit = 1024 * 1024 * 1024;
                break;
        }
        // With the letter removed, a lone "K" leaves an empty string, which ParseDigits refuses.
        if (unit != 1)
            digits.pop_back();
    }
    const auto value = ParseDigits(digits);
    // Dividing the maximum by the unit avoids overflowing in the test itself. For G the largest
    // accepted number is 17179869183, since 17179869184 times 2^30 is exactly 2^64.
    if (!value || *value > std::numeric_limits<std::uint64_t>::max() / unit)
        return std::nullopt;
    return *value * unit;
}

// Accepts plain digits up to 4294967295, without unit letters. The range is checked on the 64-bit
// value, before the cast could cut it down.
std::optional<unsigned> ParseCount(const std::string& text) {
    const auto value = ParseDigits(text);
    if (!value || *value > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<unsigned>(*value);
}

// Matches in any case but returns the spelling of the table, so "AUDIO" becomes "Audio" and later
// code sees one form of each type.
std::optional<std::string> ParseFileType(const std::string& text) {
    static const std::array<const char*, 7> kTypes = {"Audio", "Video", "Image", "Doc",
                                                      "Pro",   "Arc",   "Iso"};
    for (const char* type : kTypes) {
        if (strcasecmp(type, text.c_str()) == 0)
            return std::string(type);
    }
    return std::nullopt;
}

// Returns nothing exactly when it has put a reason into error; on success error is left as it was.
// The first problem met ends the parsing, so a bad option after --help is still refused. Where an
// option that holds a single value is repeated, the last one counts.
std::optional<SearchOptions> ParseSearchOptions(int argc, char** argv, std::string& error) {
    SearchOptions options;
    bool onlyKeywords = false;
    // Tells a --max-size from the command line apart from the default, which must not take part in
    // the size comparison after the loop.
    bool maxSizeGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument whatever it looks like, so "--ext --json" gives --ext the value
        // "--json". It advances the loop's own i, which keeps the value from being read again as
        // an option or keyword. A null return means error is already set.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                error = std::string(name) + " needs a value";
                return nullptr;
            }
            return argv[++i];
        };
        // Returns nullopt so that a branch can set the message and leave in one statement. A port
        // of 70000 reads: --listen-port wants a port from 0 to 65535, not "70000".
        auto refuse = [&](const std::string& name, const char* wants, const char* given) {
            error = name + " wants " + wants + ", not \"" + given + "\"";
            return std::nullopt;
        };
        // A lone "-" and an empty argument count as keyword text. Once "--" was seen this branch
        // takes everything, so "foo -- -bar" gives the keyword "foo -bar", and a second "--"
        // becomes part of the keyword too.
        if (onlyKeywords || arg.empty() || arg[0] != '-' || arg == "-") {
            if (!options.keyword.empty())
                options.keyword += ' ';
            options.keyword += arg;
        } else if (arg == "--") {
            onlyKeywords = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--unique") {
            options.unique = true;
        } else if (arg == "--kad") {
            options.kad = SearchOptions::Kad::On;
        } else if (arg == "--no-kad") {
            options.kad = SearchOptions::Kad::Off;
        } else if (arg == "--no-servers") {
            options.searchServers = false;
        } else if (arg == "--no-blocklist") {
            options.useBlocklist = false;
        } else if (arg == "--kad-bootstrap") {
            const char* v = value("--kad-bootstrap");
            if (!v)
                return std::nullopt;
            // The entry serves only to check the form; what is kept is the text as given.
            ServerEntry entry;
            if (!ParseServer(v, entry))
                return refuse(arg, "HOST:PORT", v);
            // Checked before adding, so the sixteenth node is accepted and the seventeenth
            // refused.
            if (options.kadBootstrap.size() == 16) {
                error = "at most sixteen Kad bootstrap nodes can be given";
                return std::nullopt;
            }
            options.kadBootstrap.push_back(v);
        } else if (arg == "--server") {
            const char* v = value("--server");
            if (!v)
                return std::nullopt;
            ServerEntry entry;
            if (!ParseServer(v, entry))
                return refuse(arg, "HOST:PORT", v);
            // The limit keeps the list within SERVER_COUNT, the number of sessions that the port
            // check below assumes when no server is given. The message spells that number out.
            if (options.servers.size() == SERVER_COUNT) {
                error = "at most twelve servers can be given";
                return std::nullopt;
            }
            options.servers.push_back(entry);
        } else if (arg == "--server-met") {
            const char* v = value("--server-met");
            if (!v)
                return std::nullopt;
            // An empty serverMet stands for "not given" in the check after the loop, so an empty
            // value cannot be accepted here.
            if (*v == '\0')
                return refuse(arg, "a file or an http or https address", v);
            options.serverMet = v;
        } else if (arg == "--list-servers") {
            options.listServers = true;
        } else if (arg == "--timeout") {
            const char* v = value("--timeout");
            if (!v)
                return std::nullopt;
            char* end = nullptr;
            options.timeoutSeconds = std::strtod(v, &end);
            // Written as !(x > 0) rather than x <= 0 because strtod also accepts "nan", for which
            // every ordered comparison is false. "inf" fails the upper limit. Fractions such as
            // 0.5 are fine.
            if (*v == '\0' || *end != '\0' || !(options.timeoutSeconds > 0) ||
                options.timeoutSeconds > 86400)
                return refuse(arg, "a number of seconds", v);
        } else if (arg == "--listen-port") {
            const char* v = value("--listen-port");
            if (!v)
                return std::nullopt;
            // ParseDigits refuses signs and spaces, so the cast to int below only sees 0 to 65535.
            // Whether the ports that follow fit as well is checked after the loop, when the number
            // of servers is known.
            const auto port = ParseDigits(v);
            if (!port || *port > 65535)
                return refuse(arg, "a port from 0 to 65535", v);
            options.listenPort = static_cast<int>(*port);
        } else if (arg == "--min-size" || arg == "--max-size") {
            // arg is a copy of the option's text, so it still names the option after value has
            // moved i on to the next argument.
            const char* v = value(arg.c_str());
            if (!v)
                return std::nullopt;
            const auto size = ParseSize(v);
            if (!size)
                return refuse(arg, "a size in bytes, or with K, M or G", v);
            if (arg == "--min-size") {
                options.filters.minSize = *size;
            } else {
                // 0 would mean "no limit" to the servers, not "smaller than nothing".
                if (*size == 0)
                    return refuse(arg, "a size above 0", v);
                options.filters.maxSize = *size;
                maxSizeGiven = true;
            }
        } else if (arg == "--min-sources" || arg == "--min-complete") {
            const char* v = value(arg.c_str());
            if (!v)
                return std::nullopt;
            // Zero is accepted here, unlike for --max-size.
            const auto count = ParseCount(v);
            if (!count)
                return refuse(arg, "a number from 0 to 4294967295", v);
            (arg == "--min-sources" ? options.filters.minSources : options.filters.minComplete) =
                *count;
        } else if (arg == "--type") {
            const char* v = value("--type");
            if (!v)
                return std::nullopt;
            const auto type = ParseFileType(v);
            if (!type)
                return refuse(arg, "one of Audio, Video, Image, Doc, Pro, Arc, Iso", v);
            options.filters.fileType = *type;
        } else if (arg == "--ext") {
            const char* v = value("--ext");
            if (!v)
                return std::nullopt;
            const auto extension = ParseExtension(v);
            if (!extension)
                return refuse(arg, "a file name extension such as avi (at most 20 bytes)", v);
            options.filters.extension = *extension;
        } else {
            error = "unknown option " + arg;
            return std::nullopt;
        }
    }
    // Larger than MIN and smaller than MAX: at least one size must lie between them.
    if (maxSizeGiven && (options.filters.maxSize <= options.filters.minSize ||
                         options.filters.maxSize - options.filters.minSize < 2)) {
        error = "no file is larger than --min-size and smaller than --max-size";
        return std::nullopt;
    }
    // One port for each server, counted from PORT; without --server the table has twelve.
    const std::size_t sessions = options.servers.empty() ? SERVER_COUNT : options.servers.size();
    // The last port used is PORT + sessions - 1. With twelve sessions 65524 is the highest start
    // that fits, as 65530 would reach 65541; with a single --server 65535 is fine. Port 0 is
    // exempt because nothing is counted up from it.
    if (options.listenPort != 0 && options.listenPort + sessions - 1 > 65535) {
        error = "--listen-port wants a port from 0 to 65535 for each of " +
                std::to_string(sessions) + " servers, not " + std::to_string(options.listenPort);
        return std::nullopt;
    }
    // Servers given by hand replace the list, so they clash with both options that concern a list.
    // If both are present the message about --list-servers is the one shown. --server-met together
    // with --list-servers is allowed.
    if (!options.servers.empty() && (!options.serverMet.empty() || options.listServers)) {
        error = options.listServers ? "--list-servers shows a server list, not --server"
                                    : "--server and --server-met cannot be used together";
        return std::nullopt;
    }
    // These three options work without a search and so need no keyword. Keyword arguments that are
    // all empty strings can leave the keyword empty, and then count as none.
    if (!options.help && !options.version && !options.listServers && options.keyword.empty()) {
        error = "no keyword given";
        return std::nullopt;
    }
    return options;
}
