// SPDX-License-Identifier: GPL-3.0-or-later
// quillon-search: sends one keyword search to the eD2k servers and prints what they answer.
#include <chrono>
#include <cstdio>
#include <string>

#include "cli/result_output.hpp"
#include "cli/search_options.hpp"
#include "cli/search_progress.hpp"
#include "platform/app_folders.hpp"
#include "search/keyword_search.hpp"
#include "search/search_engine.hpp"
#include "search/user.hpp"

namespace {

enum ExitCode { kFound = 0, kNothingFound = 1, kRefused = 2, kUnreachable = 3 };

int CountServers(const ServerTableType& table) {
    int n = 0;
    for (const ServerEntry& e : table)
        n += e.empty() ? 0 : 1;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto options = ParseSearchOptions(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "quillon-search: %s\nTry 'quillon-search --help'.\n", error.c_str());
        return kRefused;
    }
    if (options->help) {
        std::fputs(kSearchUsage, stdout);
        return 0;
    }
    if (options->version) {
        std::printf("quillon-search %s\n", QUILLON_VERSION);
        return 0;
    }

    // The request is built once, before any server is asked, so a keyword or filter the request
    // cannot hold is refused without a connection. The keyword goes the program's way: local
    // text to wide text to UTF-8.
    CUser user;
    const std::string utf8 = user.WideToUtf8(user.AnsiToWide(options->keyword.c_str()));
    ed2k::search_request request;
    const SearchSendResult built = BuildKeywordSearch(utf8, options->filters, request);
    if (!built.sent) {
        std::fprintf(stderr, "quillon-search: the keyword was refused: %s (%s)\n",
                     built.errorMessage.c_str(), built.errorName.c_str());
        return kRefused;
    }

    SearchEngineConfig config;
    if (options->servers.empty()) {
        config.servers = LoadServerTable(SettingsFile("server.met"));
    } else {
        config.servers = {};
        for (std::size_t i = 0; i < options->servers.size(); ++i)
            config.servers[i] = options->servers[i];
    }
    const int serverCount = CountServers(config.servers);
    config.baseListenPort = options->listenPort;

    // A script waits for us: print each answer the moment it comes.
    config.readAlertsAtOnce = true;
    SearchProgress progress(config.servers);
    MergedFiles merged;  // only with --unique; filled under the engine's result lock
    config.rowSink = [&](ResultRows&& answer) {
        for (std::size_t i = 0; i < answer.rows.size(); ++i) {
            if (options->unique)
                merged.Add(answer.rows[i], answer.origins[i]);
            else
                PrintRow(answer.rows[i], answer.origins[i], options->json);
            progress.OnRow();
        }
    };
    // Every server may fill a window's list; a server that sends more is flooding, and this
    // bounds what --unique keeps.
    const int rowLimit = SERVER_COUNT * MAX_RESULT_ROWS;
    config.rowLimit = rowLimit;
    config.eventSink = [&](int slot, ServerEvent event, const std::string& detail) {
        progress.OnEvent(slot, event, detail);
    };
    SearchEngine engine(std::move(config));

    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(static_cast<long long>(options->timeoutSeconds * 1000));
    std::fprintf(stderr, "connecting to %d server%s\n", serverCount, serverCount == 1 ? "" : "s");
    engine.StartSearchWorkers();

    // Each server gets the search once it has logged in, however late, until every server has
    // answered or failed or the time is up.
    for (;;) {
        const std::vector<int> slots = progress.NextToSearch(deadline);
        if (slots.empty())
            break;
        for (int slot : slots) {
            if (engine.PostSearchRequest(slot, request))
                std::fprintf(stderr, "searched: %s\n", progress.Name(slot));
        }
    }
    progress.ReportPending();
    engine.StopSearchWorkers();

    // The readers are gone: nothing adds rows any more.
    if (options->unique) {
        for (const MergedFile& file : merged.Files())
            PrintMergedFile(file, options->json);
    }
    const int rows = progress.Rows();
    if (options->unique)
        std::fprintf(stderr, "rows: %d, files: %zu\n", rows, merged.Files().size());
    else
        std::fprintf(stderr, "rows: %d\n", rows);
    if (rows >= rowLimit)
        std::fprintf(stderr, "quillon-search: stopped at %d rows; later answers were dropped\n",
                     rowLimit);
    if (rows > 0)
        return kFound;
    if (!progress.AnyLoggedIn()) {
        std::fprintf(stderr, "quillon-search: no server could be reached\n");
        return kUnreachable;
    }
    return kNothingFound;
}
