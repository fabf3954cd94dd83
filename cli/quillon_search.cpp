// SPDX-License-Identifier: GPL-3.0-or-later
// quillon-search: sends one keyword search to the eD2k servers and prints what they answer.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "cli/search_options.hpp"
#include "platform/app_folders.hpp"
#include "search/search_engine.hpp"
#include "search/user.hpp"

namespace {

enum ExitCode { kFound = 0, kNothingFound = 1, kRefused = 2, kUnreachable = 3 };

// What the readers have reported so far, for deciding when to search and when to stop.
struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<int> loggedIn;
    std::set<int> answered;
    std::set<int> failed;  // disconnected without having logged in
    int rows = 0;
};

std::string JsonString(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string WithoutControlCharacters(const char* text) {
    std::string out = text;
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    }
    return out;
}

void PrintRow(const _ResultRow_Info& row, const ResultOrigin& origin, bool json) {
    if (json) {
        std::printf(
            "{\"name\":%s,\"size\":%llu,\"size_text\":%s,\"sources\":%d,\"hash\":\"%s\","
            "\"link\":%s,\"server\":%s}\n",
            JsonString(row.szFileName).c_str(), static_cast<unsigned long long>(origin.size),
            JsonString(row.szSizeText).c_str(), row.nSources, origin.hash.toString().c_str(),
            JsonString(row.szLink).c_str(), JsonString(origin.server.c_str()).c_str());
    } else {
        std::printf("%s\t%s\t%d\t%s\n", WithoutControlCharacters(row.szFileName).c_str(),
                    row.szSizeText, row.nSources, WithoutControlCharacters(row.szLink).c_str());
    }
    std::fflush(stdout);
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

    SearchEngineConfig config;
    if (options->servers.empty()) {
        config.servers = LoadServerTable(SettingsFile("server.met"));
    } else {
        config.servers = {};
        for (std::size_t i = 0; i < options->servers.size(); ++i)
            config.servers[i] = options->servers[i];
    }
    const ServerTableType servers = config.servers;
    const int serverCount = CountServers(servers);

    // A script waits for us: print each answer the moment it comes.
    config.readAlertsAtOnce = true;
    Progress progress;
    config.rowSink = [&](const _ResultRow_Info& row, const ResultOrigin& origin) {
        PrintRow(row, origin, options->json);
        std::lock_guard lock(progress.mutex);
        ++progress.rows;
    };
    config.eventSink = [&](int slot, ServerEvent event) {
        std::lock_guard lock(progress.mutex);
        const char* name = servers[slot].name;
        switch (event) {
            case ServerEvent::LoggedIn:
                progress.loggedIn.insert(slot);
                progress.failed.erase(slot);
                std::fprintf(stderr, "logged in: %s\n", name);
                break;
            case ServerEvent::Answered:
                progress.answered.insert(slot);
                std::fprintf(stderr, "answered: %s (rows so far: %d)\n", name, progress.rows);
                break;
            case ServerEvent::Disconnected:
                if (progress.loggedIn.erase(slot) == 0)
                    progress.failed.insert(slot);
                std::fprintf(stderr, "disconnected: %s\n", name);
                break;
            default:
                break;
        }
        progress.changed.notify_all();
    };
    SearchEngine engine(std::move(config));

    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(static_cast<long long>(options->timeoutSeconds * 1000));
    std::fprintf(stderr, "connecting to %d server%s\n", serverCount, serverCount == 1 ? "" : "s");
    engine.StartSearchWorkers();

    // As in the program: no search before a server has reported its status.
    {
        std::unique_lock lock(progress.mutex);
        progress.changed.wait_until(lock, deadline, [&] {
            return engine.ServerState() == SERVER_STATE_CONNECTED ||
                   static_cast<int>(progress.failed.size()) == serverCount;
        });
    }
    if (engine.ServerState() != SERVER_STATE_CONNECTED) {
        std::fprintf(stderr, "quillon-search: no server could be reached\n");
        engine.StopSearchWorkers();
        return kUnreachable;
    }

    CUser user;
    const SearchSendResult sent = engine.SendEd2kSearch(user.AnsiToWide(options->keyword.c_str()));
    if (!sent.sent) {
        std::fprintf(stderr, "quillon-search: the keyword was refused: %s (%s)\n",
                     sent.errorMessage.c_str(), sent.errorName.c_str());
        engine.StopSearchWorkers();
        return kRefused;
    }
    {
        std::lock_guard lock(progress.mutex);
        std::fprintf(stderr, "searched: %zu server%s logged in\n", progress.loggedIn.size(),
                     progress.loggedIn.size() == 1 ? "" : "s");
    }

    {
        std::unique_lock lock(progress.mutex);
        progress.changed.wait_until(lock, deadline, [&] {
            if (progress.loggedIn.empty())
                return false;
            for (int slot : progress.loggedIn) {
                if (!progress.answered.count(slot))
                    return false;
            }
            return true;
        });
    }
    engine.StopSearchWorkers();
    const int rows = progress.rows;  // the readers are gone: nobody writes it any more
    std::fprintf(stderr, "rows: %d\n", rows);
    return rows > 0 ? kFound : kNothingFound;
}
