// SPDX-License-Identifier: GPL-3.0-or-later
#include "local_http_server.hpp"

#include <gtest/gtest.h>

#include <QTcpSocket>
#include <QTest>
#include "tests/sites/qstring_printer.hpp"

namespace {

using quillon::testing::local_http_server;

// Sends the pieces one after the other on a fresh connection and gives everything the server
// sends back until it closes the connection.
QByteArray Exchange(const local_http_server& server, const QList<QByteArray>& pieces) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    if (!socket.waitForConnected(30000)) {
        ADD_FAILURE() << "no connection";
        return {};
    }
    for (const QByteArray& piece : pieces) {
        socket.write(piece);
        socket.waitForBytesWritten(30000);
    }
    QByteArray answer;
    const bool closed = QTest::qWaitFor(
        [&] {
            socket.waitForReadyRead(20);
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        30000);
    EXPECT_TRUE(closed) << "the server kept the connection open";
    return answer;
}

QByteArray BodyOf(const QByteArray& answer) {
    const qsizetype end = answer.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : answer.mid(end + 4);
}

TEST(LocalHttpServer, AnswersEveryRequestAndRecordsItsPathRawAndDecoded) {
    local_http_server server;
    ASSERT_TRUE(server.listening());
    EXPECT_EQ(server.base_url(), QStringLiteral("http://127.0.0.1:%1").arg(server.port()));

    const QByteArray answer =
        Exchange(server, {"GET /search/%E4%B8%AD%E6%96%87%20abc.html?x=%41 HTTP/1.1\r\n"
                          "Host: 127.0.0.1\r\n\r\n"});
    ASSERT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n")) << answer.toStdString();
    const QByteArray body = BodyOf(answer);
    EXPECT_TRUE(body.contains("<html>")) << answer.toStdString();
    EXPECT_TRUE(answer.contains("\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n"));

    // A request that comes in pieces, with a body, is answered once whole, with the new page.
    server.set_page("<p>second</p>");
    const QByteArray second =
        Exchange(server, {"POST /fo", "rm HTTP/1.1\r\nContent-Length: 5\r\n", "\r\nab", "cde"});
    EXPECT_TRUE(second.startsWith("HTTP/1.1 200 OK\r\n")) << second.toStdString();
    EXPECT_EQ(BodyOf(second), "<p>second</p>");

    // HEAD gets the headers only.
    EXPECT_TRUE(BodyOf(Exchange(server, {"HEAD /h HTTP/1.1\r\n\r\n"})).isEmpty());

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].raw_path, "/search/%E4%B8%AD%E6%96%87%20abc.html?x=%41");
    EXPECT_EQ(requests[0].path, QStringLiteral("/search/中文 abc.html?x=A"));
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].path, QStringLiteral("/form"));
    EXPECT_EQ(server.paths(), QStringList({QStringLiteral("/search/中文 abc.html?x=A"),
                                           QStringLiteral("/form"), QStringLiteral("/h")}));
}

TEST(LocalHttpServer, RefusesMalformedRequestsWithoutRecordingThem) {
    struct Case {
        const char* what;
        QByteArray bytes;
        QByteArray status;
    };
    const Case cases[] = {
        {"no HTTP version", "GET /x\r\n\r\n", "HTTP/1.1 400 "},
        {"garbage", QByteArray("\x01\x02 \xff\r\n\r\n"), "HTTP/1.1 400 "},
        {"empty line", "\r\n\r\n", "HTTP/1.1 400 "},
        {"endless headers", "GET /x HTTP/1.1\r\nX: " + QByteArray(70 * 1024, 'a'), "HTTP/1.1 431 "},
        {"huge body", "POST /x HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", "HTTP/1.1 413 "},
        {"negative body", "POST /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 413 "},
    };
    local_http_server server;
    for (const Case& c : cases) {
        const QByteArray answer = Exchange(server, {c.bytes});
        EXPECT_TRUE(answer.startsWith(c.status)) << c.what << ": " << answer.toStdString();
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(LocalHttpServer, WaitsForAPath) {
    local_http_server server;
    Exchange(server, {"GET /early HTTP/1.1\r\n\r\n"});
    // A request that came before the wait counts.
    EXPECT_TRUE(server.wait_for_path(QStringLiteral("/early")));
    EXPECT_FALSE(server.wait_for_path(QStringLiteral("/never"), std::chrono::milliseconds(200)));

    // One that comes while waiting: the client runs on this thread's events.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    QObject::connect(&socket, &QTcpSocket::connected, &socket,
                     [&] { socket.write("GET /later%21 HTTP/1.1\r\n\r\n"); });
    EXPECT_TRUE(server.wait_for_path(QStringLiteral("/later!")));
}

}  // namespace
