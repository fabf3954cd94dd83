// SPDX-License-Identifier: GPL-3.0-or-later
#include "local_http_server.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QMetaObject>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <thread>

namespace quillon::testing {

namespace {

// Headers beyond this are not from a browser; the connection gets 431 and is closed.
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
// Request bodies are read and thrown away, up to this size.
constexpr qint64 kMaxBodyBytes = 1024 * 1024;

const char kDefaultPage[] =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>local test page</title></head>"
    "<body><p>local test page</p></body></html>";

// Codes outside the switch keep the generic reason, so 503 gives "HTTP/1.1 503 Status"; clients
// act on the number, not on the words.
QByteArray StatusLine(int code) {
    const char* reason = "Status";
    switch (code) {
        case 200:
            reason = "OK";
            break;
        case 301:
            reason = "Moved Permanently";
            break;
        case 302:
            reason = "Found";
            break;
        case 307:
            reason = "Temporary Redirect";
            break;
        case 400:
            reason = "Bad Request";
            break;
        case 404:
            reason = "Not Found";
            break;
        case 413:
            reason = "Content Too Large";
            break;
        case 431:
            reason = "Request Header Fields Too Large";
            break;
        case 500:
            reason = "Internal Server Error";
            break;
    }
    return "HTTP/1.1 " + QByteArray::number(code) + ' ' + reason + "\r\n";
}

}  // namespace

// Owns the listening socket and every connection; lives on the server's own thread.
class http_worker : public QObject {
  public:
    explicit http_worker(local_http_server* owner) : m_owner(owner) {}

    // Runs on the server's thread, so the listening socket is created where its events are
    // handled. Returns the bound port, or 0 if listening failed.
    quint16 listen() {
        m_server = new QTcpServer(this);
        // Port 0 lets the system pick a free port, so several servers can run side by side; only
        // this machine can connect.
        if (!m_server->listen(QHostAddress::LocalHost, 0))
            return 0;
        QObject::connect(m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is drained each
            // time.
            while (QTcpSocket* socket = m_server->nextPendingConnection())
                Accept(socket);
        });
        return m_server->serverPort();
    }

  private:
    // Per-socket state. `buffer` gathers bytes until a whole request is there; `done` is set once
    // an answer is chosen, so that a connection is never answered twice.
    struct Connection {
        QByteArray buffer;
        bool done = false;
    };

    void Accept(QTcpSocket* socket) {
        // The readyRead handler holds the only lasting reference, so the state lives exactly as
        // long as the socket's connection to that handler.
        auto connection = std::make_shared<Connection>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, connection] {
            if (connection->done) {
                // Late bytes are still read, so they don't pile up in the socket while a delayed,
                // stalled or trickled answer is pending.
                socket->readAll();
                return;
            }
            connection->buffer += socket->readAll();
            Handle(socket, *connection);
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    // Answers the first complete request of the connection and closes it afterwards, which
    // keeps the server free of keep-alive bookkeeping; browsers simply open a new connection.
    void Handle(QTcpSocket* socket, Connection& connection) {
        // The head may arrive in pieces, so every call searches the whole buffer again. Nothing is
        // recorded until the request is complete.
        const qsizetype end = connection.buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (connection.buffer.size() > kMaxHeaderBytes)
                Reply(socket, connection, 431, {});
            return;
        }
        // Splitting at '\n' leaves a '\r' on each line, which trimmed() removes. An empty head
        // still yields one empty line, which fails the three-part check below and gets 400.
        const QList<QByteArray> lines = connection.buffer.left(end).split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/")) {
            Reply(socket, connection, 400, {});
            return;
        }
        qint64 bodyLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length") {
                bool ok = false;
                bodyLength = line.mid(colon + 1).trimmed().toLongLong(&ok);
                // A length that is not a number gets the same 413 as one out of range; exactly
                // kMaxBodyBytes is still accepted.
                if (!ok || bodyLength < 0 || bodyLength > kMaxBodyBytes) {
                    Reply(socket, connection, 413, {});
                    return;
                }
            }
        }
        // The 4 is the blank-line separator. With the head ending at 100 and a length of 10, the
        // buffer must hold 114 bytes before the request is handled.
        if (connection.buffer.size() - (end + 4) < bodyLength)
            return;  // the rest of the body is still on its way

        http_request request;
        request.method = requestLine[0];
        request.raw_path = requestLine[1];
        request.path = QUrl::fromPercentEncoding(request.raw_path);
        const bool head = request.method == "HEAD";
        // Looked up by the path as sent, still percent-encoded and with any query. This and `head`
        // must come before record(), which moves the request away.
        const std::optional<http_answer> answer = m_owner->answer_for(request.raw_path);
        // Recorded before any reply or delay, so a waiting test sees the request even while its
        // answer is held back.
        m_owner->record(std::move(request));
        if (answer && answer->delay_ms > 0) {
            // Set now rather than when the timer fires, otherwise bytes arriving during the delay
            // would be parsed as another request.
            connection.done = true;
            connection.buffer.clear();
            // The timer goes with the socket, and so does the connection's state.
            QTimer::singleShot(answer->delay_ms, socket, [socket, &connection, a = *answer, head] {
                ReplyWith(socket, connection, a, head);
            });
        } else if (answer) {
            ReplyWith(socket, connection, *answer, head);
        } else {
            Reply(socket, connection, 200, head ? QByteArray() : m_owner->page());
        }
    }

    // Sends a configured answer. A content_length of -2 leaves the header out, -1 states the real
    // body size, and any other value is sent as given, even if it disagrees with the body. HEAD
    // gets the same headers without the body.
    static void ReplyWith(QTcpSocket* socket, Connection& connection, const http_answer& answer,
                          bool head) {
        connection.done = true;
        connection.buffer.clear();
        QByteArray out = StatusLine(answer.status);
        for (const QByteArray& line : answer.headers)
            out += line + "\r\n";
        if (answer.content_length != -2) {
            const qint64 length =
                answer.content_length == -1 ? answer.body.size() : answer.content_length;
            out += "Content-Length: " + QByteArray::number(length) + "\r\n";
        }
        out += "Connection: close\r\n\r\n";
        // A trickled body is sent whole and then closed; stall_after plays no part on this path.
        if (!head && answer.trickle_ms > 0) {
            socket->write(out);
            Trickle(socket, answer.body, answer.trickle_ms);
            return;
        }
        if (!head) {
            // With a 10-byte body, stall_after 4 and content_length -1, the client is told 10
            // bytes and gets 4. A negative stall_after sends everything.
            out += answer.stall_after < 0 ? answer.body : answer.body.left(answer.stall_after);
        }
        socket->write(out);
        // A stalled answer leaves the socket open, so the client keeps waiting for the rest.
        if (answer.stall_after < 0 || head)
            socket->disconnectFromHost();  // after what was written has gone out
    }

    // Sends `body` a byte at a time, then closes; the timer goes with the socket.
    static void Trickle(QTcpSocket* socket, const QByteArray& body, int interval_ms) {
        auto* timer = new QTimer(socket);
        // The count and the copied body must outlive this call, as the handler uses them on later
        // ticks.
        auto sent = std::make_shared<qsizetype>(0);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, body, sent] {
            // Closing takes a tick of its own: 3 bytes at 100 ms go out at about 100, 200 and 300
            // ms, and the close follows at 400. An empty body closes on the first tick.
            if (*sent >= body.size()) {
                timer->stop();
                socket->disconnectFromHost();
                return;
            }
            socket->write(body.mid((*sent)++, 1));
        });
        timer->start(interval_ms);
    }

    static void Reply(QTcpSocket* socket, Connection& connection, int code,
                      const QByteArray& body) {
        connection.done = true;
        connection.buffer.clear();
        QByteArray answer = StatusLine(code);
        answer += "Content-Type: text/html; charset=utf-8\r\n";
        answer += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        // Keeps the browser from reusing a stored copy, so a repeated load reaches the server and
        // is recorded.
        answer += "Cache-Control: no-store\r\n";
        answer += "Connection: close\r\n\r\n";
        answer += body;
        socket->write(answer);
        socket->disconnectFromHost();  // after what was written has gone out
    }

    // Not owned. The worker calls it from the server's thread, so whatever it uses there must take
    // the owner's mutex.
    local_http_server* m_owner;
    QTcpServer* m_server = nullptr;
};

local_http_server::local_http_server()
    : m_page(kDefaultPage), m_thread(std::make_unique<QThread>()) {
    m_thread->setObjectName(QStringLiteral("local_http_server"));
    m_thread->start();
    // Created without a parent, because Qt refuses to move an object that has one to another
    // thread.
    m_worker = new http_worker(this);
    m_worker->moveToThread(m_thread.get());
    quint16 port = 0;
    // Blocking is needed because the lambda writes to a local variable; it also means the port is
    // known when the constructor returns.
    QMetaObject::invokeMethod(
        m_worker, [this, &port] { port = m_worker->listen(); }, Qt::BlockingQueuedConnection);
    m_port = port;
}

// The worker and its sockets must be destroyed on their own thread while its event loop still
// runs, hence the blocking call before quit(). Destroying the server from that same thread would
// deadlock.
local_http_server::~local_http_server() {
    QMetaObject::invokeMethod(
        m_worker, [this] { delete m_worker; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

QString local_http_server::base_url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void local_http_server::set_page(const QByteArray& html) {
    std::lock_guard lock(m_mutex);
    m_page = html;
}

QByteArray local_http_server::page() const {
    std::lock_guard lock(m_mutex);
    return m_page;
}

// Replaces any earlier answer for the path. A reply already being delayed keeps the copy it took.
void local_http_server::set_answer(const QByteArray& raw_path, const http_answer& answer) {
    std::lock_guard lock(m_mutex);
    m_answers[raw_path] = answer;
}

// Returns a copy, so the worker can use the answer after the lock is released, even if a test
// replaces it meanwhile.
std::optional<http_answer> local_http_server::answer_for(const QByteArray& raw_path) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_answers.find(raw_path);
    if (it == m_answers.end())
        return std::nullopt;
    return it->second;
}

void local_http_server::record(http_request request) {
    std::lock_guard lock(m_mutex);
    m_requests.push_back(std::move(request));
}

std::vector<http_request> local_http_server::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

QStringList local_http_server::paths() const {
    QStringList out;
    for (const http_request& r : requests())
        out << r.path;
    return out;
}

// Compares the decoded path exactly, including any query. Requests already recorded count, so the
// call may return at once.
bool local_http_server::wait_for_path(const QString& path,
                                      std::chrono::milliseconds timeout) const {
    return wait_until(
        [&path](const std::vector<http_request>& requests) {
            for (const http_request& r : requests) {
                if (r.path == path)
                    return true;
            }
            return false;
        },
        timeout);
}

// `ready` is called repeatedly on the calling thread with a fresh copy of the requests and without
// the mutex held, so it may call back into this server.
bool local_http_server::wait_until(
    const std::function<bool(const std::vector<http_request>&)>& ready,
    std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto finished = [&] { return ready(requests()); };
    if (finished())
        return true;

    if (QCoreApplication::instance() == nullptr) {
        // No Qt events to keep going: just poll.
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (finished())
                return true;
        }
        return false;
    }

    // Run the calling thread's events, so that a browser on this thread keeps loading, and look
    // at the requests every few milliseconds.
    bool result = false;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        // Checked before the deadline, so a request that arrives just in time for the last tick
        // still counts.
        if (finished()) {
            result = true;
            loop.quit();
        } else if (std::chrono::steady_clock::now() >= deadline) {
            loop.quit();
        }
    });
    poll.start();
    loop.exec();
    return result;
}

}  // namespace quillon::testing
