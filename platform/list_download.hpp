// SPDX-License-Identifier: GPL-3.0-or-later
// Downloading a list file (nodes.dat, server.met) from an address the user set in config.ini.
// Whatever comes from that address is hostile until the caller's validator has accepted it: the
// transfer is bounded in time and size, follows only a few redirects, only over HTTP(S) and only
// to the internet or the host the user named, and the saved copy is replaced, atomically, only by
// a body that passed validation. Any failure
// leaves the saved copy as it was and says what went wrong in one English sentence that names
// the address.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>

class QNetworkAccessManager;

struct ListDownloadRules {
    // Where the body is saved. Its folder must exist; nothing is created on the way.
    QString target_path;
    // For the whole transfer: connecting, every redirect and the last byte of the body.
    std::chrono::milliseconds timeout = std::chrono::seconds(15);
    // The most bytes a body may have. A Content-Length above it, or a body that grows past it,
    // ends the transfer at once. The body is taken in small pieces as it comes, so no more than
    // this and one piece is ever held in memory, however fast it comes and however busy the
    // event loop is.
    qint64 max_bytes = 4 * 1024 * 1024;
    // How many redirects are followed. Each only to http or https, and only to an address on the
    // internet (a host name: every address it has) or to the host of `url` as written, whatever
    // its address: the user named that one. "localhost" and "127.0.0.1" are different hosts.
    int max_redirects = 5;
    // Looks at the whole body before it is saved: an empty text accepts it, any other text is
    // the reason it is refused. No validator: every body is accepted.
    std::function<QString(const QByteArray& body)> validate;
};

struct ListDownloadResult {
    bool ok = false;
    // "Downloaded <n> bytes from <url> to <path>." or what went wrong, e.g.
    // "Could not download <url>: the server answered HTTP 404 (Not Found)."
    QString message;
    QString saved_path;  // target_path when ok, else empty
    QByteArray body;     // what was saved, when ok
};

// Starts downloading `url` and calls `done` exactly once, later, on the calling thread (which
// must run a Qt event loop), with how it went. Only http and https addresses are fetched; any
// other is refused without a request. When `manager` is destroyed first, the download is
// dropped and `done` is never called.
void DownloadList(QNetworkAccessManager& manager, const QUrl& url, ListDownloadRules rules,
                  std::function<void(ListDownloadResult)> done);

// The same, waiting for the result in a local event loop, with a network access manager of its
// own. For the command-line tool: where the process has no QCoreApplication yet, one is made for
// the time of the call (then it must be called from the process's main thread).
ListDownloadResult DownloadListAndWait(const QUrl& url, ListDownloadRules rules);

// Renames a downloaded copy (beside `target`, in the same folder) over `target` in one step, so
// that the old file stays until the new one is whole. False when it could not.
bool ReplaceWithDownload(const QString& downloaded, const QString& target);

// True when the file at `path` is missing, or was last modified longer than `age` ago (a
// modification time in the future counts as fresh).
bool IsOlderThan(const QString& path, std::chrono::seconds age);
