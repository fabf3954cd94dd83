// SPDX-License-Identifier: GPL-3.0-or-later
// quillon-search: sends one keyword search to the eD2k servers and prints what they answer.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cli/result_output.hpp"
#include "cli/search_options.hpp"
#include "cli/search_progress.hpp"
#include "cli/server_list_output.hpp"
#include "cli/server_list_source.hpp"
#include "ed2k/kad_keywords.hpp"
#include "platform/app_folders.hpp"
#include "search/blocklist.hpp"
#include "search/kad_sources.hpp"
#include "search/keyword_search.hpp"
#include "search/search_engine.hpp"
#include "search/server_list.hpp"
#include "search/text_safety.hpp"
#include "search/user.hpp"

namespace {

enum ExitCode { kFound = 0, kNothingFound = 1, kRefused = 2, kUnreachable = 3 };

// The list of --server-met or of the settings folder; nothing, when --server-met's cannot be
// had, after saying why. A damaged settings folder's list is named and the built-in table used.
std::optional<ServerListChoice> LoadServerListOrSay(const SearchOptions& options) {
    std::string error;
    auto list = LoadSearchServerList(options.serverMet, error);
    if (!list)
        std::fprintf(stderr, "quillon-search: %s\n", SafeToShow(error).c_str());
    else if (!list->problem.empty())
        std::fprintf(stderr, "quillon-search: %s\n", SafeToShow(list->problem).c_str());
    return list;
}

bool ListServers(const SearchOptions& options) {
    const auto list = LoadServerListOrSay(options);
    if (!list)
        return false;
    for (const ServerListEntry& server : ServersOf(*list))
        std::printf("%s\n", ServerLine(server, options.json).c_str());
    return true;
}

// The rules of the settings folder's blocklist.txt, after naming each of its problems once;
// null when it holds no rule.
std::shared_ptr<const Blocklist> LoadBlocklistOrSay() {
    const std::string path = SettingsFile("blocklist.txt");
    if (path.empty())
        return nullptr;
    BlocklistFile file = LoadBlocklist(path);
    for (const BlocklistProblem& problem : file.problems)
        std::fprintf(stderr, "quillon-search: %s\n",
                     DescribeProblem("blocklist.txt", problem).c_str());
    if (file.rules.Empty())
        return nullptr;
    return std::make_shared<const Blocklist>(std::move(file.rules));
}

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
    if (options->listServers)
        return ListServers(*options) ? 0 : kRefused;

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
    if (options->servers.empty() && options->searchServers) {
        const auto list = LoadServerListOrSay(*options);
        if (!list)
            return kRefused;
        ApplyServerList(*list, config);
    } else if (!options->servers.empty()) {
        config.servers = {};
        for (std::size_t i = 0; i < options->servers.size(); ++i)
            config.servers[i] = options->servers[i];
    }
    if (!options->searchServers) {
        config.servers = {};
        config.serverList.clear();
    }
    config.searchServers = options->searchServers;
    const int serverCount = CountServers(config.servers);
    config.baseListenPort = options->listenPort;
    // A failed server is tried again after 2 s instead of a minute: a refused server then fails
    // its three tries within about 4 s and its slot moves on with most of the default 15 s left,
    // while a server that closes at once still sees no more than one try every 2 s.
    config.reconnectSeconds = 2;

    // Kad starts from the nodes of the settings folder's nodes.dat, then aMule's, then the
    // bootstrap nodes given; the nodes that answer are saved back to the settings folder only.
    if (options->kad != SearchOptions::Kad::Off) {
        const KadNodeList nodes = LoadKadNodes({SettingsFile("nodes.dat"), AmuleNodesDatPath()});
        for (const std::string& problem : nodes.problems)
            std::fprintf(stderr, "quillon-search: %s\n", SafeToShow(problem).c_str());
        config.kad.contacts = nodes.contacts;
        config.kad.bootstrapNodes = options->kadBootstrap;
        config.kad.nodesDatPath = SettingsFile("nodes.dat");
        config.kad.enabled = !config.kad.contacts.empty() || !config.kad.bootstrapNodes.empty();
        if (!config.kad.enabled && options->kad == SearchOptions::Kad::On)
            std::fprintf(stderr,
                         "quillon-search: Kad knows no node: there is no nodes.dat and no "
                         "--kad-bootstrap; Kad is not searched\n");
    }
    const bool kad = config.kad.enabled;
    if (serverCount == 0 && kad && ed2k::kad::kad_keywords(utf8).empty()) {
        std::fprintf(stderr,
                     "quillon-search: the keyword was refused: it has no word of three or more "
                     "bytes, which Kad needs\n");
        return kRefused;
    }
    if (serverCount == 0 && !kad) {
        std::fprintf(stderr, "quillon-search: nothing to search: no server and no Kad node\n");
        return kUnreachable;
    }

    if (options->useBlocklist)
        config.blocklist = LoadBlocklistOrSay();

    // A script waits for us: print each answer the moment it comes.
    config.readAlertsAtOnce = true;
    SearchProgress progress(config.servers, kad, config.serverList.size() > SERVER_COUNT);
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
    if (serverCount > 0)
        std::fprintf(stderr, "connecting to %d server%s\n", serverCount,
                     serverCount == 1 ? "" : "s");
    engine.StartSearchWorkers();
    // The rest of the list is asked over UDP, one server after another, from the start.
    if (engine.StartUdpSearch(request)) {
        progress.StartUdp();
        std::fprintf(stderr, "searched: UDP\n");
    }
    if (kad) {
        if (engine.StartKadSearch(utf8, KadFilterTerms(options->filters))) {
            std::fprintf(stderr, "searched: Kad\n");
        } else {
            std::fprintf(stderr,
                         "quillon-search: Kad: the keyword has no word of three or more "
                         "bytes, which Kad needs; Kad is not searched\n");
            progress.OnEvent(KAD_SLOT, ServerEvent::KadFinished, "not searched");
        }
    }

    // Each server gets the search once it has logged in, however late, until every server has
    // answered or failed or the time is up.
    for (;;) {
        const std::vector<int> slots = progress.NextToSearch(deadline);
        if (slots.empty())
            break;
        for (int slot : slots) {
            if (engine.PostSearchRequest(slot, request))
                std::fprintf(stderr, "searched: %s\n", progress.Name(slot).c_str());
        }
    }
    progress.ReportPending();
    const bool kadReached = engine.KadLiveContacts() > 0;
    const bool udpReached = engine.AnyUdpServerAnswered();
    engine.StopSearchWorkers();
    if (std::string saveError; !engine.SaveServerListNow(&saveError))
        std::fprintf(stderr, "quillon-search: %s\n", SafeToShow(saveError).c_str());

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
    if (const int hidden = engine.HiddenRowCount(); hidden > 0)
        std::fprintf(stderr, "hidden by blocklist.txt: %d\n", hidden);
    if (rows >= rowLimit)
        std::fprintf(stderr, "quillon-search: stopped at %d rows; later answers were dropped\n",
                     rowLimit);
    if (rows > 0)
        return kFound;
    if (!progress.AnyLoggedIn() && !kadReached && !udpReached) {
        std::fprintf(stderr, "quillon-search: no server could be reached\n");
        return kUnreachable;
    }
    return kNothingFound;
}
