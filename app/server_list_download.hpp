// SPDX-License-Identifier: GPL-3.0-or-later
// Fetching a server.met from the address the settings name, when the saved one is missing or
// more than a day old, and handing its servers to the running search engine.
#pragma once

#include <QObject>
#include <QString>
#include <cstddef>
#include <functional>

class SearchEngine;

// How a download ended.
struct ServerListDownloadEnd {
    bool ok = false;
    // The download's own sentence: what was saved where, or what went wrong.
    QString message;
    // Servers the running list did not have yet and has now.
    std::size_t added = 0;
};

// Starts the download and says whether it did: nothing is fetched when `url` or `target` is
// empty or `target` is less than a day old. The file is saved over `target` only when it is a
// whole server.met with at least one server, and its servers are then merged into the engine's
// running list; a failure leaves the old file as it was and is told on standard error. `done`,
// when given, hears how it ended. Runs on `owner`'s thread and ends with it.
bool StartServerListDownload(QObject* owner, SearchEngine& engine, const QString& url,
                             const QString& target,
                             std::function<void(const ServerListDownloadEnd&)> done = {});
