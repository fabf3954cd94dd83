// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/server_list_source.hpp"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QUrl>
#include <QtGlobal>
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

#include "platform/app_folders.hpp"
#include "platform/host_lookup.hpp"
#include "platform/list_download.hpp"
#include "search/internet_lists.hpp"
#include "search/known_servers.hpp"
#include "search/server_table.hpp"

namespace {

std::span<const std::uint8_t> BytesOf(const QByteArray& body) {
    return {reinterpret_cast<const std::uint8_t*>(body.constData()),
            static_cast<std::size_t>(body.size())};
}

// Anything with a scheme goes to the downloader, which fetches only http and https and says so
// for any other.
bool IsAddress(const std::string& text) {
    return text.find("://") != std::string::npos;
}

// Keeps Qt's own warnings off standard error while it lives. Cutting a reply short as its
// headers come (a body larger than the cap) makes Qt note an "internal problem" there, which
// would stand before the download's own sentence that says what went wrong.
class QuietQt {
  public:
    QuietQt()
        : m_previous(
              qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {})) {
    }
    ~QuietQt() { qInstallMessageHandler(m_previous); }
    QuietQt(const QuietQt&) = delete;
    QuietQt& operator=(const QuietQt&) = delete;

  private:
    QtMessageHandler m_previous;
};

// How long the host names of a downloaded list may take to look up, all of them together.
constexpr std::chrono::seconds kHostLookupLimit{5};

std::optional<ServerListChoice> Download(const std::string& address, std::string& error) {
    const QuietQt quiet;
    // The download and the host-name lookups run in Qt's event loop.
    int argc = 1;
    char name[] = "quillon-search";
    char* argv[] = {name, nullptr};
    std::optional<QCoreApplication> app;
    if (QCoreApplication::instance() == nullptr)
        app.emplace(argc, argv);
    // The copy lives only as long as the run needs it to be read.
    const QTemporaryDir folder;
    if (!folder.isValid()) {
        error = "Cannot download the server list " + address +
                ": no temporary folder could be made: " + folder.errorString().toStdString() + ".";
        return std::nullopt;
    }
    ListDownloadRules rules;
    rules.target_path = folder.filePath(QStringLiteral("server.met"));
    rules.validate = [](const QByteArray& body) -> QString {
        return QString::fromStdString(ServerListBodyProblem(BytesOf(body)));
    };
    const ListDownloadResult result =
        DownloadListAndWait(QUrl(QString::fromStdString(address)), std::move(rules));
    if (!result.ok) {
        error = result.message.toStdString();
        return std::nullopt;
    }
    auto list = ParseServerList(BytesOf(result.body));
    if (!list || list->empty()) {  // the validator let no such body through
        error = "Could not download " + address + ": what came is not a valid list.";
        return std::nullopt;
    }
    // Whoever serves the list chose its addresses: only servers on the internet are asked.
    std::size_t dropped = 0;
    const HostAddresses resolved = LookUpHostsAndWait(HostNamesToResolve(*list), kHostLookupLimit);
    ServerListChoice choice;
    choice.list = KeepInternetServers(*list, resolved, &dropped);
    if (choice.list.empty()) {
        error = "Could not use the server list " + address +
                ": it names no server on the internet, and servers elsewhere are not taken from "
                "a list that was downloaded.";
        return std::nullopt;
    }
    if (dropped > 0)
        choice.problem = DroppedEntriesSentence(dropped, list->size());
    return choice;
}

std::optional<ServerListChoice> ReadFile(const std::string& path, std::string& error) {
    auto list = LoadServerList(path, &error);
    if (!list)
        return std::nullopt;
    if (list->empty()) {
        std::error_code ignored;
        error = std::filesystem::exists(path, ignored)
                    ? "The server list " + path + " holds no server."
                    : "Cannot read the server list " + path + ": it does not exist.";
        return std::nullopt;
    }
    ServerListChoice choice;
    choice.list = std::move(*list);
    return choice;
}

}  // namespace

std::optional<ServerListChoice> LoadSearchServerList(const std::string& serverMet,
                                                     std::string& error) {
    if (serverMet.empty())
        return ChooseServerList(SettingsFile("server.met"));
    return IsAddress(serverMet) ? Download(serverMet, error) : ReadFile(serverMet, error);
}

std::vector<ServerListEntry> ServersOf(const ServerListChoice& choice) {
    if (!choice.list.empty())
        return choice.list;
    return KnownServers(ServerTable).Snapshot();
}
