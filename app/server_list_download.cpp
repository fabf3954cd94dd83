// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/server_list_download.hpp"

#include <QNetworkAccessManager>
#include <QUrl>
#include <chrono>
#include <cstdio>
#include <span>
#include <vector>

#include "platform/list_download.hpp"
#include "search/search_engine.hpp"
#include "search/server_list.hpp"
#include "search/server_list_choice.hpp"
#include "search/text_safety.hpp"

namespace {

std::span<const std::uint8_t> BytesOf(const QByteArray& body) {
    return {reinterpret_cast<const std::uint8_t*>(body.constData()),
            static_cast<std::size_t>(body.size())};
}

}  // namespace

bool StartServerListDownload(QObject* owner, SearchEngine& engine, const QString& url,
                             const QString& target,
                             std::function<void(const ServerListDownloadEnd&)> done) {
    using namespace std::chrono_literals;
    if (url.isEmpty() || target.isEmpty() || !IsOlderThan(target, 24h))
        return false;
    ListDownloadRules rules;
    rules.target_path = target;
    rules.validate = [](const QByteArray& body) -> QString {
        return QString::fromStdString(ServerListBodyProblem(BytesOf(body)));
    };
    auto* network = new QNetworkAccessManager(owner);
    DownloadList(*network, QUrl(url), std::move(rules),
                 [&engine, network, done = std::move(done)](ListDownloadResult r) {
                     network->deleteLater();
                     ServerListDownloadEnd end;
                     end.ok = r.ok;
                     end.message = r.message;
                     if (!r.ok) {
                         std::fprintf(stderr, "quillon: server list: %s\n",
                                      SafeToShow(r.message.toStdString()).c_str());
                     } else if (auto servers = ParseServerList(BytesOf(r.body))) {
                         end.added = engine.MergeServerList(*servers);
                     }
                     if (done)
                         done(end);
                 });
    return true;
}
