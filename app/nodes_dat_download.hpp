// SPDX-License-Identifier: GPL-3.0-or-later
// Fetching the Kad nodes.dat from the address the settings name, when the saved one is missing
// or more than a day old, and handing its nodes to the search engine.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class SearchEngine;

// Starts the download (nothing when `url` is empty or `target` is recent). The file is saved
// over `target` only when it is a valid nodes.dat with at least one node; a failure leaves the
// old file as it was and is told on standard error. Only the nodes on the internet are saved and
// handed on: whoever serves the file chose its addresses. `done`, when given, is called at the
// end of a download that was started. Runs on `owner`'s thread and ends with it.
void StartNodesDatDownload(QObject* owner, SearchEngine& engine, const QString& url,
                           const QString& target, std::function<void()> done = {});
