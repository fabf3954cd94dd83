// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/nodes_dat_download.hpp"

#include <QNetworkAccessManager>
#include <QUrl>
#include <chrono>
#include <cstdio>
#include <span>

#include "ed2k/nodes_dat.hpp"
#include "platform/list_download.hpp"
#include "search/search_engine.hpp"
#include "search/text_safety.hpp"

namespace {

std::optional<std::vector<ed2k::kad::contact>> NodesOf(const QByteArray& body) {
    return ed2k::kad::read_nodes_dat(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(body.constData()),
                                      static_cast<std::size_t>(body.size())));
}

}  // namespace

void StartNodesDatDownload(QObject* owner, SearchEngine& engine, const QString& url,
                           const QString& target) {
    using namespace std::chrono_literals;
    if (url.isEmpty() || target.isEmpty() || !IsOlderThan(target, 24h))
        return;
    ListDownloadRules rules;
    rules.target_path = target;
    rules.validate = [](const QByteArray& body) -> QString {
        const auto nodes = NodesOf(body);
        if (!nodes)
            return QStringLiteral("not a nodes.dat file");
        if (nodes->empty())
            return QStringLiteral("a nodes.dat without any node");
        return {};
    };
    auto* network = new QNetworkAccessManager(owner);
    DownloadList(*network, QUrl(url), std::move(rules), [&engine, network](ListDownloadResult r) {
        network->deleteLater();
        if (!r.ok) {
            std::fprintf(stderr, "quillon: Kad: %s\n", SafeToShow(r.message.toStdString()).c_str());
            return;
        }
        if (auto nodes = NodesOf(r.body))
            engine.AddKadNodes(std::move(*nodes));
    });
}
