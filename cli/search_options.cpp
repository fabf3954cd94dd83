// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/search_options.hpp"

#include <cstdlib>
#include <cstring>

const char* const kSearchUsage =
    R"(Usage: quillon-search [OPTION]... KEYWORD...

Searches the eD2k network for KEYWORD and prints every file the servers report.
Several KEYWORD arguments are joined with single spaces into one query, which the
servers read as eD2k search expressions: words must all match, "quoted phrases"
match as written, and AND, OR, NOT and parentheses combine terms.

Options:
  --server HOST:PORT  ask this eD2k server instead of the usual ones; give it
                      up to twelve times
  --timeout SECONDS   end the search after SECONDS in all (default 15, at most
                      86400)
  --json              print JSON lines instead of tab-separated text
  -h, --help          print this help and exit
  --                  take every later argument as part of the keyword, even
                      one that starts with a dash

Servers: the twelve of server.met in the settings folder ($XDG_CONFIG_HOME/Lorvane,
else ~/.config/Lorvane) when that file is a readable eMule server list, else the
built-in table. Servers given with --server replace them.

The search is sent once the first server has reported its status. It ends after
--timeout seconds in all (default 15), or earlier once every server that is
logged in has answered.

Output, one line per file as it arrives:
  by default      name, size text, sources and ed2k link, separated by tabs
                  (control characters in a name are printed as spaces);
  with --json     one JSON object per line with the keys name, size (bytes),
                  size_text, sources, hash, link and server (address:port).
Progress (servers connecting, logged in, searched, rows so far) goes to
standard error.

Exit status:
  0  files were found
  1  no file was found
  2  the keyword or the command line was refused (the reason is printed)
  3  no server could be reached
)";

namespace {

bool ParseServer(const std::string& text, ServerEntry& out) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    const std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    char* end = nullptr;
    const long value = std::strtol(port.c_str(), &end, 10);
    if (port.empty() || *end != '\0' || value < 1 || value > 65535)
        return false;
    if (host.size() >= sizeof out.host)
        return false;
    out = MakeServerEntry(text, host, static_cast<int>(value));
    return true;
}

}  // namespace

std::optional<SearchOptions> ParseSearchOptions(int argc, char** argv, std::string& error) {
    SearchOptions options;
    bool onlyKeywords = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                error = std::string(name) + " needs a value";
                return nullptr;
            }
            return argv[++i];
        };
        if (onlyKeywords || arg.empty() || arg[0] != '-' || arg == "-") {
            if (!options.keyword.empty())
                options.keyword += ' ';
            options.keyword += arg;
        } else if (arg == "--") {
            onlyKeywords = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--server") {
            const char* v = value("--server");
            if (!v)
                return std::nullopt;
            ServerEntry entry;
            if (!ParseServer(v, entry)) {
                error = std::string("--server wants HOST:PORT, not \"") + v + "\"";
                return std::nullopt;
            }
            if (options.servers.size() == SERVER_COUNT) {
                error = "at most twelve servers can be given";
                return std::nullopt;
            }
            options.servers.push_back(entry);
        } else if (arg == "--timeout") {
            const char* v = value("--timeout");
            if (!v)
                return std::nullopt;
            char* end = nullptr;
            options.timeoutSeconds = std::strtod(v, &end);
            if (*v == '\0' || *end != '\0' || !(options.timeoutSeconds > 0) ||
                options.timeoutSeconds > 86400) {
                error = std::string("--timeout wants a number of seconds, not \"") + v + "\"";
                return std::nullopt;
            }
        } else {
            error = "unknown option " + arg;
            return std::nullopt;
        }
    }
    if (!options.help && options.keyword.empty()) {
        error = "no keyword given";
        return std::nullopt;
    }
    return options;
}
