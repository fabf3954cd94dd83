// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/nodes_dat_download.hpp"

#include <QFile>
#include <QNetworkAccessManager>
#include <QUrl>
#include <chrono>
#include <cstdio>
#include <span>

#include "ed2k/nodes_dat.hpp"
#include "platform/list_download.hpp"
#include "search/internet_lists.hpp"
#include "search/search_engine.hpp"
#include "search/text_safety.hpp"

namespace {

// Downloads a list of Kad nodes to a side file, checks it, saves what is usable and gives it to
// the engine. The body is parsed twice with the same reader: once in the validate rule, which
// keeps just a verdict, and again in TakeDownloadedNodes, which needs the nodes. The saved copy is
// touched only after the nodes have been filtered, and the engine gets them last.
std::optional<std::vector<ed2k::kad::contact>> NodesOf(const QByteArray& body) {
    return ed2k::kad::read_nodes_dat(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(body.constData()),
                                      static_cast<std::size_t>(body.size())));
}

void Say(const std::string& message) {
    std::fprintf(stderr, "quillon: Kad: %s\n", SafeToShow(message).c_str());
}

// Saves the nodes on the internet of what was downloaded over the copy, and hands them to the
// engine; the downloaded file itself goes.
void TakeDownloadedNodes(SearchEngine& engine, const ListDownloadResult& r, const QString& url,
                         const QString& target, const QString& downloaded) {
    // A failed download and an unreadable body end the same way, with the download's own message.
    const auto nodes = r.ok ? NodesOf(r.body) : std::nullopt;
    if (!nodes) {
        QFile::remove(downloaded);
        Say(r.message.toStdString());
        return;
    }
    // Whoever serves the file chose its addresses: only nodes on the internet.
    std::size_t dropped = 0;
    std::vector<ed2k::kad::contact> kept = KeepInternetNodes(*nodes, &dropped);
    if (kept.empty()) {
        QFile::remove(downloaded);
        Say("Could not use the nodes.dat from " + url.toStdString() +
            ": it names no node on the internet, and nodes elsewhere are not taken from a file "
            "that was downloaded.");
        return;
    }
    std::string error;
    // With nothing dropped, the file can be kept as it came. Otherwise it still holds the unwanted
    // nodes, so a new file is written from `kept`.
    if (dropped == 0) {
        if (!ReplaceWithDownload(downloaded, target))
            error = "Could not save the nodes to " + target.toStdString() + ".";
    } else {
        Say(DroppedEntriesSentence(dropped, nodes->size(), "nodes", "nodes.dat"));
        ed2k::kad::save_nodes_dat(target.toStdString(), kept, &error);
    }
    // Reached after both ways of saving. If the file has already moved to the target, remove just
    // returns false.
    QFile::remove(downloaded);
    if (!error.empty())
        Say(error);
    // A failed save does not stop this: the nodes still serve the running program. It comes last
    // because `kept` is moved away here.
    engine.AddKadNodes(std::move(kept));
}

}  // namespace

void StartNodesDatDownload(QObject* owner, SearchEngine& engine, const QString& url,
                           const QString& target, std::function<void()> done) {
    using namespace std::chrono_literals;
    // Leaving here means no download was started, so `done` is not called.
    if (url.isEmpty() || target.isEmpty() || !IsOlderThan(target, 24h))
        return;
    // Saved beside the copy first: its nodes are looked at before any of them is kept.
    const QString downloaded = target + QStringLiteral(".download");
    ListDownloadRules rules;
    rules.target_path = downloaded;
    // An empty string accepts the body and any other text is the reason for refusing it. A
    // well-formed list of zero nodes is refused too, so it cannot replace a useful copy.
    rules.validate = [](const QByteArray& body) -> QString {
        const auto nodes = NodesOf(body);
        if (!nodes)
            return QStringLiteral("not a nodes.dat file");
        if (nodes->empty())
            return QStringLiteral("a nodes.dat without any node");
        return {};
    };
    auto* network = new QNetworkAccessManager(owner);
    // The callback holds the engine by reference, so the engine must outlive the download. The
    // strings and `done` are copied, since this function's parameters may be gone by then.
    DownloadList(*network, QUrl(url), std::move(rules),
                 [&engine, network, url, target, downloaded, done](ListDownloadResult r) {
                     // deleteLater waits for the event loop, as the manager may still be in use
                     // further up the call stack.
                     network->deleteLater();
                     TakeDownloadedNodes(engine, r, url, target, downloaded);
                     if (done)
                         done();
                 });
}
