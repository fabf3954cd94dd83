// SPDX-License-Identifier: GPL-3.0-or-later
// Downloading a list file from a real HTTP server on loopback.
#include "platform/list_download.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "closed_port.hpp"
#include "endless_body_server.hpp"
#include "local_http_server.hpp"
#include "tests/sites/qstring_printer.hpp"

namespace {

using quillon::testing::http_answer;
using quillon::testing::local_http_server;

// Serves canned answers from local servers, lets DownloadList fetch them into a fresh temporary
// folder, and compares the returned result, the file on disk, the folder's entries and the
// requests the server noted. The usual order is: set the answers, write an old copy to the target,
// run the download in an event loop, then require either the new bytes or the untouched old ones.
// Table rounds share one server, so its list of requests grows from round to round and the order
// of the rows matters. IsOlderThan is tested at the end on files whose modification times are set
// by hand.
const QByteArray kOldList("old list\0\x01\x02", 11);
// The length is given because the zero byte would end a plain C string after "new list": 8
// letters, the zero, 2 high bytes, CR and LF make the 13 bytes that the success messages count.
// Code that treats the body as text would damage it and fail the comparison.
const QByteArray kNewList("new list\0\xfe\xff\r\n", 13);

// A file that cannot be opened gives a text that equals neither list, so a lost target fails the
// comparison instead of looking like an empty file.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

// WriteOnly empties an existing file first, so what an earlier round saved cannot show through.
// The file is closed when the function returns, before the download starts.
bool Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Sets the status, body and headers and leaves the other fields at their defaults; tests that need
// an odd length, a stall or a delay change the returned object before handing it to set_answer.
http_answer Answer(int status, QByteArray body, QList<QByteArray> headers = {}) {
    http_answer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.headers = std::move(headers);
    return answer;
}

// The location is sent exactly as given, so a test can use a relative path, a full address or a
// scheme that must be refused.
http_answer Redirect(int status, const QByteArray& location) {
    return Answer(status, {}, {"Location: " + location});
}

// GoogleTest builds a new fixture for each test, so folder, server and manager start fresh and the
// request list starts empty. Within one test they are shared by the rounds of a table.
class ListDownloadTest : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests need not check the
    // folder or the server again.
    void SetUp() override {
        ASSERT_TRUE(m_folder.isValid());
        ASSERT_TRUE(m_server.listening());
    }

    QString Url(const char* path) const { return m_server.base_url() + QLatin1String(path); }
    QString Target() const { return m_folder.filePath(QStringLiteral("nodes.dat")); }
    // Hidden files are listed too: a temporary file left beside the target under a name with a
    // leading dot would otherwise go unnoticed.
    QStringList FolderEntries() const {
        return QDir(m_folder.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // Runs DownloadList and waits for its result; also checks that the result does not come
    // from inside the call.
    ListDownloadResult Download(QNetworkAccessManager& manager, const QString& url,
                                ListDownloadRules rules) {
        std::optional<ListDownloadResult> result;
        QEventLoop loop;
        // The callback writes into locals of this function by reference, which works because the
        // function stays in its event loop until the callback has come or the guard has fired.
        DownloadList(manager, QUrl(url), std::move(rules), [&](ListDownloadResult r) {
            EXPECT_FALSE(result.has_value()) << "done called twice";
            result = std::move(r);
            loop.quit();
        });
        EXPECT_FALSE(result.has_value()) << "done called before DownloadList returned";
        // Ends the wait after 90 seconds, so a download that never reports fails its test instead
        // of hanging the whole run. That is well above the 30 seconds which the longest time limit
        // in the tables allows.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(std::chrono::seconds(90));
        // Calling quit on a loop that is not yet running has no effect. If the result had already
        // come inside the call, exec would sit there until the guard fired.
        if (!result)
            loop.exec();
        // ASSERT macros cannot be used in a function that returns a value, so the failure is added
        // by hand and a default result goes back to the caller, whose own checks then run on it.
        if (!result) {
            ADD_FAILURE() << "no result for " << url.toStdString();
            return {};
        }
        return *result;
    }
    // For the tests that need no manager of their own; those with a proxy or a manager that gets
    // destroyed pass theirs or call DownloadList directly.
    ListDownloadResult Download(const QString& url, ListDownloadRules rules) {
        return Download(m_manager, url, std::move(rules));
    }

    // Runs the event loop until `ready` holds; false after a minute.
    static bool RunEventsUntil(const std::function<bool()>& ready) {
        QEventLoop loop;
        QTimer poll;
        // The condition is polled every 5 ms from inside the loop, so it may depend on things that
        // send no Qt signal, such as the connection count of a server.
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (ready())
                loop.quit();
        });
        poll.start(5);
        // The loop is the receiver, so a timer still pending when this function returns is dropped
        // together with the loop.
        QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
        if (!ready())
            loop.exec();
        // Asked once more after the loop, so the answer tells the state at the end and not which
        // of the two timers stopped the wait.
        return ready();
    }

    // /chain<n> redirects n times, the last time to /nodes.dat.
    void SetRedirectChain() {
        // /chain0 itself redirects once, so /chain4 takes five redirects and six requests, and
        // /chain5 takes six redirects, one more than are followed. The tests set the answer for
        // /nodes.dat themselves.
        m_server.set_answer("/chain0", Redirect(301, "/nodes.dat"));
        for (int i = 1; i <= 5; ++i)
            m_server.set_answer("/chain" + QByteArray::number(i),
                                Redirect(302, "/chain" + QByteArray::number(i - 1)));
    }

    // Sets just the target; the cap, the time limit and the validation keep the defaults of
    // ListDownloadRules unless a test changes them.
    ListDownloadRules Rules() const {
        ListDownloadRules rules;
        rules.target_path = Target();
        return rules;
    }

    // Members are destroyed in reverse order: the manager goes first, while the server it talks to
    // and the folder it saves into still exist.
    QTemporaryDir m_folder;
    local_http_server m_server;
    QNetworkAccessManager m_manager;
};

// Successful downloads: plain, through redirects, slow, and exactly as large as the cap allows.
TEST_F(ListDownloadTest, SavesTheBodyOverTheOldCopyAndFollowsRedirects) {
    const QByteArray atCap(1000, 'x');
    m_server.set_answer("/nodes.dat", Answer(200, kNewList));
    // A relative location, to be resolved against the address that sent it: "nodes.dat" seen from
    // /moved is /nodes.dat. The next answer gives a full address, so /moved-abs covers both forms
    // in one chain.
    m_server.set_answer("/moved", Redirect(302, "nodes.dat"));
    m_server.set_answer("/moved-abs", Redirect(307, Url("/moved").toUtf8()));
    m_server.set_answer("/cap", Answer(200, atCap));
    // Same 1000 bytes as /cap with another content_length, so that a body exactly at the cap is
    // accepted whichever way its size becomes known.
    http_answer unsized = Answer(200, atCap);
    unsized.content_length = -2;
    m_server.set_answer("/cap-unsized", unsized);
    // Ten different digits, so a piece that is lost, repeated or out of order while the body comes
    // in slowly would show in the saved file.
    http_answer trickle = Answer(200, "0123456789");
    trickle.trickle_ms = 20;
    m_server.set_answer("/trickle", trickle);
    SetRedirectChain();

    struct Case {
        const char* path;
        qint64 max_bytes;
        QByteArray saved;
        QString message;  // %1: port, %2: target
    };
    // The message names the address that was asked for, not the one the redirects ended at. The
    // last two rows set the cap to exactly the size of the body: 1000 of 1000 bytes must still
    // pass.
    const Case cases[] = {
        {"/nodes.dat", 4194304, kNewList,
         "Downloaded 13 bytes from http://127.0.0.1:%1/nodes.dat to %2."},
        {"/moved-abs", 4194304, kNewList,
         "Downloaded 13 bytes from http://127.0.0.1:%1/moved-abs to %2."},
        // Five redirects, as many as are followed.
        {"/chain4", 4194304, kNewList,
         "Downloaded 13 bytes from http://127.0.0.1:%1/chain4 to %2."},
        {"/trickle", 4194304, "0123456789",
         "Downloaded 10 bytes from http://127.0.0.1:%1/trickle to %2."},
        {"/cap", 1000, atCap, "Downloaded 1000 bytes from http://127.0.0.1:%1/cap to %2."},
        {"/cap-unsized", 1000, atCap,
         "Downloaded 1000 bytes from http://127.0.0.1:%1/cap-unsized to %2."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The old copy is put back in each round; otherwise a download that saved nothing could
        // pass on the file left by the round before.
        ASSERT_TRUE(Write(Target(), kOldList));
        // Equals none of the expected bodies, so the comparison below also proves that validate
        // was called.
        QByteArray validated = "<not called>";
        ListDownloadRules rules = Rules();
        rules.max_bytes = c.max_bytes;
        // An empty string accepts the body. Recording it shows that validation sees the complete
        // body, the same bytes that are saved and returned.
        rules.validate = [&validated](const QByteArray& body) {
            validated = body;
            return QString();
        };
        const ListDownloadResult result = Download(Url(c.path), rules);
        EXPECT_TRUE(result.ok) << result.message.toStdString();
        // Each arg call fills the lowest numbered marker still left, so the port has to come
        // before the target.
        EXPECT_EQ(result.message, c.message.arg(m_server.port()).arg(Target()));
        EXPECT_EQ(result.saved_path, Target());
        EXPECT_EQ(result.body, c.saved);
        EXPECT_EQ(validated, c.saved);
        EXPECT_EQ(ReadAll(Target()), c.saved);
        // Just the target may remain: no temporary file of the download.
        EXPECT_EQ(FolderEntries(), QStringList{"nodes.dat"});
    }
    // The redirects were really taken, each once.
    EXPECT_EQ(m_server.paths().mid(1, 3), QStringList({"/moved-abs", "/moved", "/nodes.dat"}));
    // Entry 0 is the first round's plain request and entries 1 to 3 belong to /moved-abs, so
    // /chain4 starts at entry 4 and takes six: five redirects and the list. New rows put before
    // these shift the numbers.
    EXPECT_EQ(m_server.paths().mid(4, 6),
              QStringList({"/chain4", "/chain3", "/chain2", "/chain1", "/chain0", "/nodes.dat"}));
}

// Each row breaks the download in a different way. The result must be a failure with its exact
// message and without path or body, and the old file must survive byte for byte.
TEST_F(ListDownloadTest, KeepsTheOldCopyOnEveryFailure) {
    // Stays alive for the whole test, as its port is used again at the very end, where a
    // connection has to be refused.
    quillon::testing::closed_port closed;
    ASSERT_NE(closed.port(), 0);

    m_server.set_answer("/missing", Answer(404, "<html>no such file</html>"));
    // The body is a list that would pass validation, so the status alone must cause the refusal.
    m_server.set_answer("/broken", Answer(500, kNewList));
    http_answer endlessError = Answer(500, QByteArray(100000, 'e'));
    endlessError.content_length = -2;
    endlessError.stall_after = 50000;  // an error page past the cap that never ends
    m_server.set_answer("/broken-endless", endlessError);
    // Five bytes come but 10 MiB are announced. With a cap of 1000 the expected "larger than"
    // message can come only from the announced length, since the received bytes stay far below the
    // cap.
    http_answer lie = Answer(200, "short");
    lie.content_length = 10 * 1024 * 1024;
    lie.stall_after = 5;  // a client that waits for the promised bytes waits for ever
    m_server.set_answer("/lie", lie);
    // One byte over the cap, the counterpart of the 1000 byte body that the test above accepts.
    m_server.set_answer("/over-cap", Answer(200, QByteArray(1001, 'x')));
    http_answer growing = Answer(200, QByteArray(100000, 'g'));
    growing.content_length = -2;
    growing.stall_after = 50000;  // past the cap, then nothing and no end
    m_server.set_answer("/growing", growing);
    // Stops after 4 of 13 bytes, so a part of the file has arrived when the time runs out, and
    // that part must not reach the target.
    http_answer stalled = Answer(200, kNewList);
    stalled.stall_after = 4;
    m_server.set_answer("/stall", stalled);
    // No byte of the body arrives at all, so the time limit has to work without any data to set it
    // off.
    http_answer silent = Answer(200, kNewList);
    silent.stall_after = 0;
    m_server.set_answer("/silent", silent);
    // Never silent for long, but far slower than the whole transfer may take.
    http_answer trickle = Answer(200, QByteArray(200, 't'));
    trickle.trickle_ms = 50;
    m_server.set_answer("/trickle", trickle);
    // Status and size are fine; its 3 bytes fail the validate rule below, which wants at least 4.
    m_server.set_answer("/bad", Answer(200, "abc"));
    m_server.set_answer("/to-ftp", Redirect(302, "ftp://127.0.0.1/nodes.dat"));
    // Following this would read a file of this machine instead of the network, so the scheme must
    // be checked after a redirect as well as on the first address.
    m_server.set_answer("/to-file", Redirect(301, "file:///etc/hostname"));
    // A redirect status without a Location header, which leaves no address to go to.
    m_server.set_answer("/nowhere", Answer(302, {}));
    m_server.set_answer("/loop", Redirect(302, "/loop"));
    SetRedirectChain();
    // Each redirect well within the limit, the chain of them not.
    for (int i = 0; i < 3; ++i) {
        // Builds /slow2 to /slow1 to /slow0 to /nodes.dat. Three waits of 600 ms make 1800 ms
        // against a limit of 1000 ms: a limit that started anew with each request would let the
        // chain through, one for the whole download ends it.
        http_answer slow =
            Redirect(302, i == 0 ? "/nodes.dat" : "/slow" + QByteArray::number(i - 1));
        slow.delay_ms = 600;
        m_server.set_answer("/slow" + QByteArray::number(i), slow);
    }
    m_server.set_answer("/nodes.dat", Answer(200, kNewList));

    struct Case {
        const char* path;
        qint64 max_bytes;
        int timeout_ms;
        QString message;  // %1: port
    };
    // Rows with 30000 ms must fail for their own reason long before the time is up. The short
    // limits belong to the rows that are to time out, and 1000 and 1500 also check how the message
    // writes them: "1 s" and "1.5 s".
    const Case cases[] = {
        {"/missing", 1000, 30000,
         "Could not download http://127.0.0.1:%1/missing: the server answered HTTP 404 (Not "
         "Found)."},
        {"/broken", 1000, 30000,
         "Could not download http://127.0.0.1:%1/broken: the server answered HTTP 500 (Internal "
         "Server Error)."},
        {"/broken-endless", 1000, 30000,
         "Could not download http://127.0.0.1:%1/broken-endless: the server answered HTTP 500 "
         "(Internal Server Error)."},
        {"/lie", 1000, 30000,
         "Could not download http://127.0.0.1:%1/lie: the file is larger than 1000 bytes."},
        {"/over-cap", 1000, 30000,
         "Could not download http://127.0.0.1:%1/over-cap: the file is larger than 1000 bytes."},
        {"/growing", 1000, 30000,
         "Could not download http://127.0.0.1:%1/growing: the file is larger than 1000 bytes."},
        {"/stall", 1000, 1000,
         "Could not download http://127.0.0.1:%1/stall: timed out after 1 s."},
        {"/silent", 1000, 1500,
         "Could not download http://127.0.0.1:%1/silent: timed out after 1.5 s."},
        {"/trickle", 1000, 1000,
         "Could not download http://127.0.0.1:%1/trickle: timed out after 1 s."},
        {"/slow2", 1000, 1000,
         "Could not download http://127.0.0.1:%1/slow2: timed out after 1 s."},
        {"/bad", 1000, 30000,
         "Could not download http://127.0.0.1:%1/bad: what came is not a valid list: only 3 "
         "bytes."},
        {"/to-ftp", 1000, 30000,
         "Could not download http://127.0.0.1:%1/to-ftp: it redirects to "
         "ftp://127.0.0.1/nodes.dat, which is not an http or https address."},
        {"/to-file", 1000, 30000,
         "Could not download http://127.0.0.1:%1/to-file: it redirects to file:///etc/hostname, "
         "which is not an http or https address."},
        {"/nowhere", 1000, 30000,
         "Could not download http://127.0.0.1:%1/nowhere: the server answered HTTP 302 without "
         "saying where to."},
        {"/chain5", 1000, 30000,
         "Could not download http://127.0.0.1:%1/chain5: it redirects more than 5 times."},
        {"/loop", 1000, 30000,
         "Could not download http://127.0.0.1:%1/loop: it redirects more than 5 times."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Written again in each round, so a round that damaged the file cannot make the next one
        // fail too.
        ASSERT_TRUE(Write(Target(), kOldList));
        ListDownloadRules rules = Rules();
        rules.max_bytes = c.max_bytes;
        rules.timeout = std::chrono::milliseconds(c.timeout_ms);
        // Refuses only the tiny body of /bad: every other body would be saved if the transfer
        // were let through.
        rules.validate = [](const QByteArray& body) {
            // A text that is not empty refuses the body and becomes the end of the message, after
            // "what came is not a valid list: ".
            return body.size() < 4 ? QStringLiteral("only %1 bytes.").arg(body.size()) : QString();
        };
        const ListDownloadResult result = Download(Url(c.path), rules);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, c.message.arg(m_server.port()));
        EXPECT_TRUE(result.saved_path.isEmpty());
        // Even where bytes did arrive, as with /stall or /bad, a failed result does not hand them
        // out.
        EXPECT_TRUE(result.body.isEmpty());
        EXPECT_EQ(ReadAll(Target()), kOldList);
        // A transfer that broke off midway must also clean up whatever it had begun to write.
        EXPECT_EQ(FolderEntries(), QStringList{"nodes.dat"});
    }
    // The loop was cut after the sixth request: the first and five redirects.
    EXPECT_EQ(m_server.paths().count(QStringLiteral("/loop")), 6);

    // Nothing listens: the network's own words.
    const QString refused = QStringLiteral("http://127.0.0.1:%1/nodes.dat").arg(closed.port());
    const ListDownloadResult result = Download(refused, Rules());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message,
              QStringLiteral("Could not download %1: Connection refused.").arg(refused));
    // The copy checked here is the one written in the last round of the table, for /loop; neither
    // that round nor the refused connection may have changed it.
    EXPECT_EQ(ReadAll(Target()), kOldList);
}

// A body without Content-Length that never ends, sent as fast as it is taken, while the event
// loop is busy elsewhere for a while (as the window's is while it starts): the download holds no
// more than a small read buffer meanwhile, and stops at the cap. What the server could write is
// the cap and what was on its way: socket buffers and that read buffer, not the whole stream.
TEST_F(ListDownloadTest, AnEndlessBodyIsCutOffAtTheCapWhileTheEventLoopIsBusy) {
    quillon::testing::endless_body_server server;
    ASSERT_NE(server.port(), 0);
    ASSERT_TRUE(Write(Target(), kOldList));
    // Allowance of 1 MiB for bytes the server could send but the download had not yet counted when
    // it stopped.
    constexpr std::uint64_t kOnTheWay = 1024 * 1024;
    // One cap far below the allowance and one above it, so that the bound is tested where the
    // buffers outweigh the cap and where the cap outweighs them.
    const qint64 caps[] = {64 * 1024, 4 * 1024 * 1024};
    // The index also counts connections: each round opens one, so round i waits for connection i
    // and, at its end, for i + 1 closed ones.
    for (std::size_t i = 0; i < std::size(caps); ++i) {
        const qint64 cap = caps[i];
        SCOPED_TRACE(cap);
        ListDownloadRules rules = Rules();
        rules.max_bytes = cap;
        const QString url = QString::fromStdString(server.url("/server.met"));
        std::optional<ListDownloadResult> result;
        // Called directly and not through the fixture's Download, which would run the event loop
        // at once; this test must decide when the loop runs and when it stands still.
        DownloadList(m_manager, QUrl(url), rules, [&](ListDownloadResult r) { result = r; });
        // The request goes out from the event loop; then the loop is kept waiting until the
        // body has gone far past the cap, or the download takes no more.
        ASSERT_TRUE(RunEventsUntil([&] { return server.connections().size() > i; }));
        // Blocks this thread, so no Qt event is handled meanwhile. For the 64 KiB cap the wait
        // ends at 65536 + 4194304 = 4259840 bytes, or earlier once the body has stood still for
        // 300 ms, which is the expected way when reading is held back.
        ASSERT_TRUE(server.wait_past_or_still(
            i, cap + 4 * kOnTheWay, std::chrono::milliseconds(300), std::chrono::seconds(60)));
        ASSERT_TRUE(RunEventsUntil([&] { return result.has_value(); }));
        EXPECT_FALSE(result->ok);
        EXPECT_EQ(result->message,
                  QStringLiteral("Could not download %1: the file is larger than %2 bytes.")
                      .arg(url)
                      .arg(cap));
        EXPECT_EQ(ReadAll(Target()), kOldList);
        // The count is read after the connection has closed, when it can no longer grow.
        ASSERT_TRUE(server.wait_closed(i + 1, std::chrono::seconds(60)));
        // For the 64 KiB cap at most 65536 + 1048576 = 1114112 bytes may have been sent. The wait
        // above goes on to 3 MiB beyond this bound, so a download that buffers without limit is
        // sure to exceed it.
        EXPECT_LE(server.connections()[i].body_bytes, static_cast<std::uint64_t>(cap) + kOnTheWay);
    }
}

// A redirect may lead anywhere on the internet, but onto this machine only on the host the user
// named: on 127.0.0.1 to another port, yes; from 127.0.0.1 to "localhost" or from "localhost" to
// 127.0.0.1, no, as hosts are compared as written. The server the refused redirects point at must
// hear nothing.
TEST_F(ListDownloadTest, RedirectsReachThisMachineOnlyOnTheHostTheUserNamed) {
    // A second server, on a port of its own, plays the place the redirects lead to; its request
    // list shows whether a redirect was followed.
    local_http_server target;
    ASSERT_TRUE(target.listening());
    target.set_answer("/nodes.dat", Answer(200, kNewList));
    const QByteArray to = QByteArray::number(target.port());
    const QString from = QString::number(m_server.port());

    struct Case {
        const char* from_host;
        QByteArray location;
        bool followed;
    };
    // The refused rows come first and the followed ones last, because the check for a refused row
    // expects that the target has had no request so far. The number 2130706433 is 127 * 16777216 +
    // 1, the loopback address written as one integer, and the last row differs from the user's
    // host in letter case alone.
    const Case cases[] = {
        {"127.0.0.1", "http://localhost:" + to + "/nodes.dat", false},
        // Short forms of 127.0.0.1: that host, so refused when the user named another.
        {"localhost", "http://127.1:" + to + "/nodes.dat", false},
        {"localhost", "http://2130706433:" + to + "/nodes.dat", false},
        {"127.0.0.1", "http://0.0.0.0:" + to + "/nodes.dat", false},
        {"127.0.0.1", "http://[::ffff:127.0.0.1]:" + to + "/nodes.dat", false},
        {"127.0.0.1", "http://[::1]:" + to + "/nodes.dat", false},
        {"127.0.0.1", "https://127.0.0.2:" + to + "/nodes.dat", false},
        {"localhost", "http://127.0.0.1:" + to + "/nodes.dat", false},
        {"127.0.0.1", "http://127.0.0.1:" + to + "/nodes.dat", true},
        {"127.0.0.1", "http://127.1:" + to + "/nodes.dat", true},
        {"localhost", "http://LocalHost:" + to + "/nodes.dat", true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.location.toStdString());
        // A path for each row, /r0 to /r10, keeps an answer set for one round from serving
        // another.
        const QByteArray path = "/r" + QByteArray::number(i);
        m_server.set_answer(path, Redirect(302, c.location));
        ASSERT_TRUE(Write(Target(), kOldList));
        // The three values go into one arg call, which fills the markers in a single pass, so
        // nothing inside a value is taken for a marker.
        const QString url =
            QStringLiteral("http://%1:%2%3").arg(c.from_host, from, QString::fromUtf8(path));
        const ListDownloadResult result = Download(url, Rules());
        if (c.followed) {
            EXPECT_TRUE(result.ok) << result.message.toStdString();
            EXPECT_EQ(ReadAll(Target()), kNewList);
        } else {
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.message,
                      QStringLiteral("Could not download %1: it redirects to %2, which is not an "
                                     "address on the internet.")
                          .arg(url, QString::fromUtf8(c.location)));
            EXPECT_EQ(ReadAll(Target()), kOldList);
            EXPECT_EQ(target.paths(), QStringList()) << "a refused redirect reached its target";
        }
    }
    // One request for each of the three followed rows, which also rules out a second fetch of the
    // same list.
    EXPECT_EQ(target.paths(), QStringList({"/nodes.dat", "/nodes.dat", "/nodes.dat"}));
}

// Off this machine, through a proxy on loopback that stands in for the world: every request goes
// to it with the whole address, and nothing leaves this machine. Redirects to the local network
// are refused, and never asked for; those to the internet are followed, as is one to the local
// host the user named.
TEST_F(ListDownloadTest, RedirectsOffThisMachineGoOnlyToTheInternet) {
    local_http_server world;
    ASSERT_TRUE(world.listening());
    // A manager of its own, so that the proxy does not affect the fixture's shared one.
    QNetworkAccessManager manager;
    manager.setProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), world.port()));

    struct Case {
        const char* from;  // the address the user set
        QByteArray location;
        const char* fetched;  // as the proxy is asked for it; nothing: refused
    };
    // The refused targets are private, link-local and multicast addresses, in IPv4, in IPv6 and as
    // IPv4 written inside IPv6. The followed ones are addresses reserved for documentation, which
    // count as internet here. In the last row the host is private but the same one the user set,
    // and just the port differs.
    const Case cases[] = {
        {"http://203.0.113.7/a", "http://10.9.9.9/nodes.dat", nullptr},
        {"http://203.0.113.7/b", "http://192.168.1.1/nodes.dat", nullptr},
        {"http://203.0.113.7/c", "http://172.16.5.4:8080/nodes.dat", nullptr},
        {"http://203.0.113.7/d", "http://169.254.169.254/latest/meta-data/", nullptr},
        {"http://203.0.113.7/e", "http://224.0.0.1/nodes.dat", nullptr},
        {"http://203.0.113.7/f", "https://10.9.9.9/nodes.dat", nullptr},
        {"http://203.0.113.7/g", "http://[fd00::1]/nodes.dat", nullptr},
        {"http://203.0.113.7/h", "http://[fe80::1]/nodes.dat", nullptr},
        {"http://203.0.113.7/i", "http://[::ffff:10.0.0.1]/nodes.dat", nullptr},
        {"http://203.0.113.7/j", "http://198.51.100.7/nodes.dat", "http://198.51.100.7/nodes.dat"},
        {"http://203.0.113.7/k", "http://[2001:db8::7]/nodes.dat",
         "http://[2001:db8::7]/nodes.dat"},
        {"http://203.0.113.7/m", "http://[::ffff:198.51.100.9]/nodes.dat",
         "http://[::ffff:198.51.100.9]/nodes.dat"},
        {"http://10.1.2.3/l", "http://10.1.2.3:8080/nodes.dat", "http://10.1.2.3:8080/nodes.dat"},
    };
    QStringList expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location.toStdString());
        // A plain http request to a proxy carries the full address, so the answers are stored
        // under whole addresses and not under paths.
        world.set_answer(c.from, Redirect(302, c.location));
        expected << QString::fromUtf8(c.from);
        if (c.fetched) {
            world.set_answer(c.fetched, Answer(200, kNewList));
            // A refused row adds one expected request and a followed row two, so the nine refused
            // and four followed rows end at 9 + 8 = 17.
            expected << QString::fromUtf8(c.fetched);
        }
        ASSERT_TRUE(Write(Target(), kOldList));
        const ListDownloadResult result = Download(manager, c.from, Rules());
        if (c.fetched) {
            EXPECT_TRUE(result.ok) << result.message.toStdString();
            EXPECT_EQ(ReadAll(Target()), kNewList);
        } else {
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.message,
                      QStringLiteral("Could not download %1: it redirects to %2, which is not an "
                                     "address on the internet.")
                          .arg(c.from, QString::fromUtf8(c.location)));
            EXPECT_EQ(ReadAll(Target()), kOldList);
        }
        // Compared in every round with the full list so far, so a request to a forbidden address
        // is reported in the round that made it.
        EXPECT_EQ(world.paths(), expected);
    }
}

// Addresses and targets that are wrong from the start must fail without a request, and still
// through the callback like other failures.
TEST_F(ListDownloadTest, RefusesBeforeAnyRequestWhatCannotBeFetchedOrSaved) {
    m_server.set_answer("/nodes.dat", Answer(200, kNewList));
    const QString port = QString::number(m_server.port());
    // Never created by the test; the check after the loop makes sure that the download does not
    // create it either.
    const QString missingFolder = m_folder.filePath(QStringLiteral("missing"));

    struct Case {
        QString url;
        QString target;  // empty: the usual one
        QString message;
    };
    // clang-format off
    const Case cases[] = {
        {"file:///etc/hostname", {},
         "Could not download file:///etc/hostname: only http and https addresses are "
         "downloaded."},
        {"ftp://127.0.0.1:" + port + "/nodes.dat", {},
         "Could not download ftp://127.0.0.1:" + port +
             "/nodes.dat: only http and https addresses are downloaded."},
        {"data:,abc", {},
         "Could not download data:,abc: only http and https addresses are downloaded."},
        {"nodes.dat", {},
         "Could not download nodes.dat: only http and https addresses are downloaded."},
        {"http:///nodes.dat", {},
         "Could not download http:///nodes.dat: only http and https addresses are downloaded."},
        {"", {}, "Could not download the list: no address is set."},
        {"http://127.0.0.1:" + port + "/nodes.dat", missingFolder + "/nodes.dat",
         "Could not download http://127.0.0.1:" + port + "/nodes.dat: the folder " +
             missingFolder + " does not exist."},
        {"http://127.0.0.1:" + port + "/nodes.dat", missingFolder + "/deeper/nodes.dat",
         "Could not download http://127.0.0.1:" + port + "/nodes.dat: the folder " +
             missingFolder + "/deeper does not exist."},
    };
    // clang-format on
    ASSERT_TRUE(Write(Target(), kOldList));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        ListDownloadRules rules = Rules();
        // Rows about the address keep the usual target, where the old copy lies, so they also show
        // that a refused address leaves it alone.
        if (!c.target.isEmpty())
            rules.target_path = c.target;
        const ListDownloadResult result = Download(c.url, rules);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, c.message);
        EXPECT_TRUE(result.saved_path.isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(missingFolder));
    EXPECT_EQ(ReadAll(Target()), kOldList);

    // A good address afterwards is the first and only request the server sees.
    EXPECT_TRUE(Download(Url("/nodes.dat"), Rules()).ok);
    // The last two rows of the table had a good address and just a missing folder, so this also
    // proves that the folder is checked before the request goes out.
    EXPECT_EQ(m_server.paths(), QStringList{"/nodes.dat"});
    EXPECT_EQ(ReadAll(Target()), kNewList);
}

// The failure comes at the last step, after a complete and accepted download.
TEST_F(ListDownloadTest, ATargetThatCannotBeWrittenLeavesNothingBehind) {
    m_server.set_answer("/nodes.dat", Answer(200, kNewList));
    // The target is a folder: the download succeeds, saving it does not.
    ASSERT_TRUE(QDir(m_folder.path()).mkdir(QStringLiteral("nodes.dat")));
    const ListDownloadResult result = Download(Url("/nodes.dat"), Rules());
    EXPECT_FALSE(result.ok);
    // The text after this beginning gives the reason and may differ between systems, so the test
    // compares the fixed part alone.
    const QString prefix = QStringLiteral(
                               "Could not download http://127.0.0.1:%1/nodes.dat: could "
                               "not save it to %2: ")
                               .arg(m_server.port())
                               .arg(Target());
    EXPECT_TRUE(result.message.startsWith(prefix)) << result.message.toStdString();
    // More than one character must follow, so a lone full stop does not pass for a reason.
    EXPECT_GT(result.message.size(), prefix.size() + 1) << "no reason given";
    EXPECT_TRUE(QFileInfo(Target()).isDir());
    EXPECT_EQ(FolderEntries(), QStringList{"nodes.dat"});
    // The list was fetched once: the failure belongs to saving, and it did not lead to a second
    // try.
    EXPECT_EQ(m_server.paths(), QStringList{"/nodes.dat"});
}

TEST_F(ListDownloadTest, ADestroyedManagerDropsItsDownloadSilently) {
    // Sends 3 of 13 bytes and then stalls, which keeps the transfer open until the manager is
    // destroyed.
    http_answer stalled = Answer(200, kNewList);
    stalled.stall_after = 3;
    m_server.set_answer("/stall", stalled);
    m_server.set_answer("/nodes.dat", Answer(200, kNewList));
    ASSERT_TRUE(Write(Target(), kOldList));

    bool called = false;
    auto manager = std::make_unique<QNetworkAccessManager>();
    DownloadList(*manager, QUrl(Url("/stall")), Rules(),
                 [&called](const ListDownloadResult&) { called = true; });
    // The manager may go only once the server has the request; before that the test would drop a
    // download that had not really begun.
    ASSERT_TRUE(m_server.wait_for_path(QStringLiteral("/stall")));
    manager.reset();

    // Another download runs to its end; by then the dropped one would have had its say.
    ListDownloadRules rules = Rules();
    // Saved under another name, so that nodes.dat still shows whether the dropped download wrote
    // to it.
    rules.target_path = m_folder.filePath(QStringLiteral("other.dat"));
    EXPECT_TRUE(Download(Url("/nodes.dat"), rules).ok);
    EXPECT_FALSE(called);
    EXPECT_EQ(ReadAll(Target()), kOldList);

    // A manager destroyed by the callback itself.
    auto second = std::make_unique<QNetworkAccessManager>();
    QEventLoop loop;
    QString message;
    // The message is copied before the manager is destroyed, so the test does not rely on the
    // result outliving it. DownloadList must not touch the manager after this callback returns.
    DownloadList(*second, QUrl(Url("/nodes.dat")), Rules(), [&](const ListDownloadResult& r) {
        message = r.message;
        second.reset();
        loop.quit();
    });
    // If the callback never comes, the loop ends after 90 seconds with an empty message, and the
    // comparison below fails.
    QTimer::singleShot(std::chrono::seconds(90), &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(message,
              QStringLiteral("Downloaded 13 bytes from http://127.0.0.1:%1/nodes.dat to %2.")
                  .arg(m_server.port())
                  .arg(Target()));
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(ReadAll(Target()), kNewList);
}

// DownloadListAndWait takes no manager and no callback. The failing download runs first, so one
// old copy serves both checks: kept by the first call, replaced by the second.
TEST_F(ListDownloadTest, WaitsForTheResultInALoopOfItsOwn) {
    m_server.set_answer("/nodes.dat", Answer(200, kNewList));
    m_server.set_answer("/missing", Answer(404, {}));
    ASSERT_TRUE(Write(Target(), kOldList));

    const ListDownloadResult missing = DownloadListAndWait(QUrl(Url("/missing")), Rules());
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.message,
              QStringLiteral("Could not download http://127.0.0.1:%1/missing: the server answered "
                             "HTTP 404 (Not Found).")
                  .arg(m_server.port()));
    EXPECT_EQ(ReadAll(Target()), kOldList);

    const ListDownloadResult done = DownloadListAndWait(QUrl(Url("/nodes.dat")), Rules());
    EXPECT_TRUE(done.ok) << done.message.toStdString();
    EXPECT_EQ(ReadAll(Target()), kNewList);
}

// The main function below creates a QCoreApplication for this whole process, so the case without
// one has to run in a separate program. It gets the address and the target as arguments and
// reports by exit code and output.
TEST_F(ListDownloadTest, WorksInAProcessWithoutACoreApplication) {
    m_server.set_answer("/good", Answer(200, "LIST one two"));
    m_server.set_answer("/bad", Answer(200, "HTML"));
    m_server.set_answer("/missing", Answer(404, "<html>no such file</html>"));
    ASSERT_TRUE(Write(Target(), kOldList));
    struct Case {
        const char* path;
        int exit_code;
        QByteArray saved;
        QString output;  // %1: port, %2: target
    };
    const Case cases[] = {
        {"/bad", 1, kOldList,
         "Could not download http://127.0.0.1:%1/bad: what came is not a valid list: no LIST at "
         "the start.\n"},
        // Also nothing on standard error: no complaint of Qt's about the reply cut short.
        {"/missing", 1, kOldList,
         "Could not download http://127.0.0.1:%1/missing: the server answered HTTP 404 (Not "
         "Found).\n"},
        {"/good", 0, "LIST one two", "Downloaded 12 bytes from http://127.0.0.1:%1/good to %2.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        QProcess probe;
        probe.start(QStringLiteral(LIST_DOWNLOAD_PROBE_PATH), {Url(c.path), Target()});
        // This wait does not run the event loop of this thread, so the server must be able to
        // answer without it.
        ASSERT_TRUE(probe.waitForFinished(90000));
        // Checked along with the exit code, because the code of a crashed process means nothing.
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(probe.exitCode(), c.exit_code);
        // Uses replace and not arg, as the texts of the failing rows have no %2 and arg prints a
        // warning when no marker is left.
        EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()),
                  QString(c.output)
                      .replace(QLatin1String("%1"), QString::number(m_server.port()))
                      .replace(QLatin1String("%2"), Target()));
        EXPECT_EQ(probe.readAllStandardError(), QByteArray());
        EXPECT_EQ(ReadAll(Target()), c.saved);
    }
}

TEST(IsOlderThan, MissingOrOldFilesAreOld) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Taken once, so the ages of all rows count from the same moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    struct Case {
        const char* name;
        qint64 modified_seconds_ago;  // negative: in the future
        int age_hours;
        bool older;
    };
    // The rows close to the limit lie a minute to either side of 24 hours. The check runs slightly
    // later than "now", and the minute keeps that delay from turning 86340 seconds into more than
    // 86400.
    const Case cases[] = {
        {"two-days.dat", 2 * 86400, 24, true},
        {"two-days-vs-three.dat", 2 * 86400, 72, false},
        {"hour.dat", 3600, 24, false},
        {"a-day-and-a-minute.dat", 86400 + 60, 24, true},
        {"a-minute-short.dat", 86400 - 60, 24, false},
        {"future.dat", -86400, 24, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.filePath(QLatin1String(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Setting the time needs an open file. Nothing is written to it, so closing does not
        // replace the time set here, and a negative age gives a time in the future.
        ASSERT_TRUE(file.setFileTime(now.addSecs(-c.modified_seconds_ago),
                                     QFileDevice::FileModificationTime));
        file.close();
        EXPECT_EQ(IsOlderThan(path, std::chrono::hours(c.age_hours)), c.older);
    }
    // A file that was never saved counts as old whatever the age limit, so a caller that asks this
    // first will fetch it.
    EXPECT_TRUE(
        IsOlderThan(folder.filePath(QStringLiteral("never-saved.dat")), std::chrono::hours(24)));
    EXPECT_TRUE(IsOlderThan(QString(), std::chrono::hours(24)));
}

}  // namespace

// Event loops, timers and network access in the tests need an application object, so it is created
// before the tests run and lives until they are done.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
