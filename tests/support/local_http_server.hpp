// SPDX-License-Identifier: GPL-3.0-or-later
// A tiny HTTP/1.1 server on 127.0.0.1 for tests that drive a real browser or download a file: it
// answers every request with one small HTML page (200), or with an answer set for its path, and
// records what was asked for, in order.
//
// Typical use (on a thread with a QCoreApplication, e.g. a widget test):
//
//   local_http_server server;                       // listening once constructed
//   browser->Navigate(server.base_url() + "/search/中文 abc.html");
//   ASSERT_TRUE(server.wait_for_path("/search/中文 abc.html"));
//   server.requests()[0].raw_path;                  // "/search/%E4%B8%AD%E6%96%87%20abc.html"
//
// A download test scripts answers per path instead: a status, headers, a Content-Length that
// lies, a body that stalls half way or trickles in byte by byte:
//
//   server.set_answer("/old", {.status = 302, .headers = {"Location: /nodes.dat"}});
//   server.set_answer("/nodes.dat", {.body = bytes, .stall_after = 100});
//
// The server runs on a thread of its own, so it answers even while the test thread is busy.
// wait_for_path keeps the calling thread's Qt events flowing while it waits, so a browser living
// on that thread goes on loading. All public functions may be called from any thread.
// Destroying the server closes every connection and stops its thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QThread;

namespace quillon::testing {

struct http_request {
    QByteArray method;    // "GET", ...
    QByteArray raw_path;  // the request target as sent, query included: "/a%20b.html?x=1"
    QString path;         // the same, percent-decoded as UTF-8: "/a b.html?x=1"
};

// What the server sends for one path instead of the page. The defaults give "200 OK" with
// the body and its true Content-Length.
struct http_answer {
    int status = 200;
    QList<QByteArray> headers;  // extra header lines without CRLF: "Location: ftp://x/"
    QByteArray body;
    // The Content-Length sent: -1 for the body's true size, -2 for none (the body then ends
    // when the connection closes). Any other value is sent as it is, whatever the body.
    qint64 content_length = -1;
    // When not negative: only this many bytes of the body go out, then the server falls silent
    // and keeps the connection open until it is destroyed.
    qint64 stall_after = -1;
    // When positive: the body goes out one byte at a time, one every this many milliseconds.
    int trickle_ms = 0;
    // When positive: nothing goes out until this many milliseconds after the request came in.
    int delay_ms = 0;
};

// An answer with these fields set and the others as they are by default.
inline http_answer make_http_answer(QByteArray body, int status = 200, qint64 content_length = -1,
                                    qint64 stall_after = -1) {
    http_answer a;
    a.status = status;
    a.body = std::move(body);
    a.content_length = content_length;
    a.stall_after = stall_after;
    return a;
}

class http_worker;

class local_http_server {
  public:
    local_http_server();
    ~local_http_server();

    local_http_server(const local_http_server&) = delete;
    local_http_server& operator=(const local_http_server&) = delete;

    // False only when no loopback port could be opened.
    bool listening() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>", without a trailing '/'.
    QString base_url() const;

    // The body of every answer from now on (served as text/html; charset=utf-8).
    void set_page(const QByteArray& html);
    // The answer to requests whose raw path (query included) equals `raw_path`, from now on.
    void set_answer(const QByteArray& raw_path, const http_answer& answer);

    // Copies of what has come in so far, oldest first (a browser also asks for /favicon.ico).
    std::vector<http_request> requests() const;
    QStringList paths() const;  // decoded

    // Waits until a request whose decoded path equals `path` has come in (also when it came
    // before the call), processing the calling thread's Qt events meanwhile. False on timeout.
    bool wait_for_path(const QString& path,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
    // The same for any condition on the requests so far.
    bool wait_until(const std::function<bool(const std::vector<http_request>&)>& ready,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

  private:
    friend class http_worker;
    void record(http_request request);
    QByteArray page() const;
    std::optional<http_answer> answer_for(const QByteArray& raw_path) const;

    mutable std::mutex m_mutex;
    std::vector<http_request> m_requests;
    QByteArray m_page;
    std::map<QByteArray, http_answer> m_answers;
    quint16 m_port = 0;
    std::unique_ptr<QThread> m_thread;
    http_worker* m_worker = nullptr;  // lives on m_thread
};

}  // namespace quillon::testing
