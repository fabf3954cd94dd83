// SPDX-License-Identifier: GPL-3.0-or-later
// The window's server.met download (ServerListUrl=) against a real HTTP server on loopback: what
// is saved, what the running engine's list gains, and what a failure leaves and says.
#include "app/server_list_download.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QTimer>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "local_http_server.hpp"
#include "search/search_engine.hpp"

namespace {

using quillon::testing::local_http_server;
using quillon::testing::make_http_answer;

// server.met pieces as eMule lays them down: header 0x0E, a count, then per server its address,
// port and tags (here only a name).
void U16(QByteArray& b, unsigned v) {
    b.append(static_cast<char>(v & 0xFF)).append(static_cast<char>(v >> 8));
}
void U32(QByteArray& b, quint32 v) {
    for (int i = 0; i < 4; ++i)
        b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}
struct Named {
    quint8 last;  // the address is <prefix>.<last>
    unsigned port;
    QByteArray name;
    std::array<quint8, 3> prefix = {100, 64, 0};  // on the internet
};
QByteArray Met(const std::vector<Named>& servers) {
    QByteArray b(1, '\x0E');
    U32(b, static_cast<quint32>(servers.size()));
    for (const Named& s : servers) {
        b.append(reinterpret_cast<const char*>(s.prefix.data()), 3)
            .append(static_cast<char>(s.last));
        U16(b, s.port);
        U32(b, 1);
        b.append("\x02\x01\x00\x01", 4);
        U16(b, static_cast<unsigned>(s.name.size()));
        b.append(s.name);
    }
    return b;
}

ServerListEntry Entry(quint8 last, std::uint16_t port, const char* name) {
    ServerListEntry e;
    e.ip = {100, 64, 0, last};
    e.port = port;
    e.name = name;
    return e;
}

std::vector<std::string> Names(const std::vector<ServerListEntry>& list) {
    std::vector<std::string> names;
    for (const ServerListEntry& e : list)
        names.push_back(e.name + " " + std::to_string(e.ip[3]) + ":" + std::to_string(e.port));
    return names;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

// An engine running with one known server and no network: no TCP server, no Kad.
std::unique_ptr<SearchEngine> RunningEngine() {
    SearchEngineConfig config;
    config.serverList = {Entry(1, 4661, "known")};
    config.searchServers = false;
    config.udp.enabled = false;
    auto engine = std::make_unique<SearchEngine>(std::move(config));
    engine->StartSearchWorkers();
    return engine;
}

class ServerListDownload : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_folder.isValid());
        ASSERT_TRUE(m_server.listening());
    }

    QString Url(const char* path) const { return m_server.base_url() + QLatin1String(path); }

    // The saved copy, made two days old so that it is due for a download.
    void PutOld(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
        file.close();  // closing after the write would set the time again
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-2),
                                     QFileDevice::FileModificationTime));
    }

    // Starts the download and waits for its end; standard error meanwhile in `errors`.
    std::optional<ServerListDownloadEnd> Download(SearchEngine& engine, const QString& url,
                                                  const QString& target, std::string& errors) {
        std::optional<ServerListDownloadEnd> end;
        QObject owner;
        QEventLoop loop;
        ::testing::internal::CaptureStderr();
        const bool started = StartServerListDownload(
            &owner, engine, url, target, [&](const ServerListDownloadEnd& e) {
                EXPECT_FALSE(end.has_value()) << "told twice";
                end = e;
                loop.quit();
            });
        EXPECT_TRUE(started);
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(std::chrono::seconds(90));
        if (started && !end)
            loop.exec();
        errors = ::testing::internal::GetCapturedStderr();
        return end;
    }

    QTemporaryDir m_folder;
    local_http_server m_server;
};

TEST_F(ServerListDownload, AValidListIsSavedAndMergedAndAnythingElseChangesNothing) {
    // The known server again (kept once), and a new one.
    const QByteArray good = Met({{1, 4661, "known again"}, {2, 4662, "new"}});
    const QByteArray old = Met({{9, 4669, "saved before"}});
    m_server.set_answer("/server.met", make_http_answer(good));
    m_server.set_answer("/stalls", make_http_answer(good, 200, -1, 3));
    m_server.set_answer("/huge", make_http_answer(good, 200, 4 * 1024 * 1024 + 1));
    m_server.set_answer("/page", make_http_answer("<html>moved</html>"));
    m_server.set_answer("/empty", make_http_answer(Met({})));
    m_server.set_answer("/gone", make_http_answer({}, 404));
    const std::string base = m_server.base_url().toStdString();

    struct Case {
        const char* path;
        bool oldCopy;  // a two-day-old server.met is there before
        bool ok;
        std::size_t added;   // servers the engine's list gains
        std::string errors;  // the whole of standard error
    };
    const Case cases[] = {
        {"/server.met", false, true, 1, ""},
        {"/server.met", true, true, 1, ""},
        {"/stalls", true, false, 0,
         "quillon: server list: Could not download " + base + "/stalls: timed out after 15 s.\n"},
        {"/huge", true, false, 0,
         "quillon: server list: Could not download " + base +
             "/huge: the file is larger than 4194304 bytes.\n"},
        {"/page", true, false, 0,
         "quillon: server list: Could not download " + base +
             "/page: what came is not a valid list: not a whole server.met: its first byte is "
             "0x3C, not 0x0E or 0xE0.\n"},
        {"/empty", true, false, 0,
         "quillon: server list: Could not download " + base +
             "/empty: what came is not a valid list: a server.met without any server.\n"},
        {"/gone", false, false, 0,
         "quillon: server list: Could not download " + base +
             "/gone: the server answered HTTP 404 (Not Found).\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.oldCopy ? " over an old copy" : " without a copy"));
        const QString target = m_folder.filePath(QStringLiteral("server%1.met").arg(n++));
        if (c.oldCopy)
            PutOld(target, old);
        const auto engine = RunningEngine();
        std::string errors;
        const auto end = Download(*engine, Url(c.path), target, errors);
        ASSERT_TRUE(end.has_value());
        EXPECT_EQ(end->ok, c.ok);
        EXPECT_EQ(end->added, c.added);
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(ReadAll(target), c.ok ? good : c.oldCopy ? old : QByteArray("<missing>"));
        EXPECT_EQ(Names(engine->ServerListSnapshot()),
                  (c.ok ? std::vector<std::string>{"known 1:4661", "new 2:4662"}
                        : std::vector<std::string>{"known 1:4661"}));
        engine->StopSearchWorkers();
    }
    // Six copies: every case but the failed one that had none.
    EXPECT_EQ(QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 6)
        << "a temporary file was left behind";
}

// Whoever serves the list chose its addresses: servers on this machine and the local network
// never join the running list nor the saved copy, and a list of nothing else is refused.
TEST_F(ServerListDownload, OnlyServersOnTheInternetAreTakenAndSaved) {
    const QByteArray old = Met({{9, 4669, "saved before"}});
    m_server.set_answer("/mixed", make_http_answer(Met({{1, 4661, "loopback", {127, 0, 0}},
                                                        {2, 4662, "internet"},
                                                        {3, 4663, "private", {10, 9, 9}},
                                                        {4, 4664, "home", {192, 168, 77}}})));
    m_server.set_answer("/local", make_http_answer(Met({{1, 4661, "loopback", {127, 0, 0}}})));
    const QString mixed = m_folder.filePath(QStringLiteral("mixed.met"));
    const QString local = m_folder.filePath(QStringLiteral("local.met"));
    PutOld(mixed, old);
    PutOld(local, old);

    const auto engine = RunningEngine();
    std::string errors;
    auto end = Download(*engine, Url("/mixed"), mixed, errors);
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(end->ok) << end->message.toStdString();
    EXPECT_EQ(end->added, 1u);
    EXPECT_EQ(errors,
              "quillon: server list: Left out 3 of the 4 servers of the downloaded list: only "
              "servers on the internet are taken from a download, at most 2 of one address.\n");
    EXPECT_EQ(Names(engine->ServerListSnapshot()),
              (std::vector<std::string>{"known 1:4661", "internet 2:4662"}));
    std::string error;
    const auto saved = LoadServerList(mixed.toStdString(), &error);
    ASSERT_TRUE(saved.has_value()) << error;
    EXPECT_EQ(Names(*saved), std::vector<std::string>{"internet 2:4662"});

    end = Download(*engine, Url("/local"), local, errors);
    ASSERT_TRUE(end.has_value());
    EXPECT_FALSE(end->ok);
    EXPECT_EQ(errors, "quillon: server list: Could not use the server list from " +
                          Url("/local").toStdString() +
                          ": it names no server on the internet, and servers elsewhere are not "
                          "taken from a list that was downloaded.\n");
    EXPECT_EQ(ReadAll(local), old);
    EXPECT_EQ(engine->ServerListSnapshot().size(), 2u);
    EXPECT_EQ(QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 2)
        << "a temporary file was left behind";
    engine->StopSearchWorkers();
}

// No address, a damaged list that must not be replaced (no target), or a copy saved within the
// day: nothing is asked for. A due copy, last, is asked for: the server sees only that request.
TEST_F(ServerListDownload, NothingIsFetchedWithoutAnAddressOrForARecentCopy) {
    m_server.set_answer("/server.met", make_http_answer(Met({{2, 4662, "new"}})));
    const QString fresh = m_folder.filePath(QStringLiteral("fresh.met"));
    {
        QFile file(fresh);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Met({{9, 4669, "today's"}}));
    }
    const auto engine = RunningEngine();
    QObject owner;
    struct Case {
        const char* what;
        QString url, target;
    };
    const Case cases[] = {
        {"no address", QString(), m_folder.filePath(QStringLiteral("none.met"))},
        {"no target", Url("/server.met"), QString()},
        {"saved today", Url("/server.met"), fresh},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool told = false;
        EXPECT_FALSE(StartServerListDownload(&owner, *engine, c.url, c.target,
                                             [&](const ServerListDownloadEnd&) { told = true; }));
        EXPECT_FALSE(told);
    }
    std::string errors;
    const auto end = Download(*engine, Url("/server.met?due"),
                              m_folder.filePath(QStringLiteral("due.met")), errors);
    ASSERT_TRUE(end.has_value());
    EXPECT_FALSE(end->ok) << "the marker path has no list";
    EXPECT_EQ(m_server.paths(), QStringList{"/server.met?due"});
    EXPECT_EQ(Names(engine->ServerListSnapshot()), std::vector<std::string>{"known 1:4661"});
    EXPECT_EQ(ReadAll(fresh), Met({{9, 4669, "today's"}}));
    engine->StopSearchWorkers();
}

}  // namespace

int main(int argc, char** argv) {
    // Qt's own warnings (aborting a reply as its headers come makes Qt note an internal problem)
    // are not the program's lines on standard error, which the tests compare whole.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
