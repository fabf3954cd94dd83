// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/server_list_download.hpp"

#include <QFile>
#include <QNetworkAccessManager>
#include <QUrl>
#include <chrono>
#include <cstdio>
#include <span>
#include <vector>

#include "platform/host_lookup.hpp"
#include "platform/list_download.hpp"
#include "search/internet_lists.hpp"
#include "search/search_engine.hpp"
#include "search/server_list.hpp"
#include "search/server_list_choice.hpp"
#include "search/text_safety.hpp"

namespace {

// How long the host names of a downloaded list may take to look up, all of them together.
constexpr std::chrono::seconds kHostLookupLimit{5};

// The span only points into `body` and copies nothing, so `body` must stay alive and unchanged
// while it is used.
std::span<const std::uint8_t> BytesOf(const QByteArray& body) {
    return {reinterpret_cast<const std::uint8_t*>(body.constData()),
            static_cast<std::size_t>(body.size())};
}

void Say(const QString& message) {
    std::fprintf(stderr, "quillon: server list: %s\n", SafeToShow(message.toStdString()).c_str());
}

// Puts what was downloaded in place of the saved copy: the file as it came when every server of
// it is taken, else the servers that are. Either way in one rename, so the old copy stays until
// the new one is whole.
bool PutInPlace(const QString& downloaded, const QString& target,
                const std::vector<ServerListEntry>& kept, bool allKept, QString& why) {
    // The downloaded file still contains the dropped servers, so the kept ones are written to the
    // target instead, and the download is deleted whether or not that worked.
    if (!allKept) {
        std::string error;
        const bool saved = SaveServerList(target.toStdString(), kept, &error);
        QFile::remove(downloaded);
        why = QString::fromStdString(error);
        return saved;
    }
    if (!ReplaceWithDownload(downloaded, target)) {
        why = QStringLiteral("Could not save the server list to %1.").arg(target);
        QFile::remove(downloaded);
        return false;
    }
    return true;
}

}  // namespace

// The work runs as a chain: download, parse, look up host names, filter, save, merge. True only
// means the chain has begun; how it ended comes through `done`, which is not called after a false.
bool StartServerListDownload(QObject* owner, SearchEngine& engine, const QString& url,
                             const QString& target,
                             std::function<void(const ServerListDownloadEnd&)> done) {
    using namespace std::chrono_literals;
    // These tests come before anything is created, so a refusal leaves nothing to tidy up.
    if (url.isEmpty() || target.isEmpty() || !IsOlderThan(target, 24h))
        return false;
    // Saved beside the copy first: its servers are looked at before any of them is kept.
    const QString downloaded = target + QStringLiteral(".download");
    ListDownloadRules rules;
    rules.target_path = downloaded;
    rules.validate = [](const QByteArray& body) -> QString {
        return QString::fromStdString(ServerListBodyProblem(BytesOf(body)));
    };
    auto* network = new QNetworkAccessManager(owner);
    // Each way out of the callbacks below goes through here once, which keeps the report on
    // standard error and the call to `done` together. Success prints nothing. `done` is copied in
    // because it is needed after this function has returned.
    auto finish = [done](ServerListDownloadEnd end) {
        if (!end.ok)
            Say(end.message);
        if (done)
            done(end);
    };
    DownloadList(
        *network, QUrl(url), std::move(rules),
        [&engine, owner, network, url, target, downloaded, finish](ListDownloadResult r) {
            // The reply's data is already in `r`, so the manager is not needed for the look-up.
            // Deletion is left to the event loop because this callback may be running inside one
            // of the manager's own calls.
            network->deleteLater();
            // The validate rule kept only its verdict, so the body is parsed here for the servers
            // themselves. No list means either a failed download or a body that does not parse.
            auto servers = r.ok ? ParseServerList(BytesOf(r.body)) : std::nullopt;
            if (!servers) {
                QFile::remove(downloaded);
                finish({false, r.message, 0});
                return;
            }
            // Must be read from the list before it is moved into the callback below; *servers is
            // not to be used after that.
            const std::vector<std::string> names = HostNamesToResolve(*servers);
            // The filter needs addresses, and some servers are given by name, so filtering waits
            // for the look-up. The list moves into the callback because `servers` is gone once
            // this one returns.
            LookUpHosts(
                owner, names, kHostLookupLimit,
                [&engine, url, target, downloaded, finish, list = std::move(*servers),
                 message = r.message](const HostAddresses& resolved) {
                    std::size_t dropped = 0;
                    const std::vector<ServerListEntry> kept =
                        KeepInternetServers(list, resolved, &dropped);
                    // Checked before saving, so a list with nothing usable leaves the saved copy
                    // as it was.
                    if (kept.empty()) {
                        QFile::remove(downloaded);
                        finish({false,
                                QStringLiteral("Could not use the server list from %1: it names "
                                               "no server on the internet, and servers elsewhere "
                                               "are not taken from a list that was downloaded.")
                                    .arg(url),
                                0});
                        return;
                    }
                    // Dropping some servers is not a failure: it is reported and the rest are
                    // still used. With 2 of 10 dropped, `dropped` is 2 and list.size() is 10.
                    if (dropped > 0)
                        Say(QString::fromStdString(DroppedEntriesSentence(dropped, list.size())));
                    QString why;
                    // Unlike the nodes download, a failed save ends here and the engine gets none
                    // of the servers. dropped == 0 is what allows the file to be kept as it came.
                    if (!PutInPlace(downloaded, target, kept, dropped == 0, why)) {
                        finish({false, why, 0});
                        return;
                    }
                    // The merge runs while this argument is built, so the servers are in the
                    // running list before `done` hears of them. Its result becomes `added`.
                    finish({true, message, engine.MergeServerList(kept)});
                });
        });
    return true;
}
