// SPDX-License-Identifier: GPL-3.0-or-later
// The private desktop itself: the X server and the bus are there and private, the helpers reach
// them, and nothing outlives the session, not even when the test process crashes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "desktop_session.hpp"

namespace {

using quillon::testing::DesktopSession;
using quillon::testing::WaitUntil;
using quillon::testing::X11TestSession;
using namespace std::chrono_literals;

// The socket an X server listens on while it serves display ":N".
bool XServerFilesExist(const QString& display) {
    // Drops the colon: ":99" gives /tmp/.X11-unix/X99.
    return QFile::exists("/tmp/.X11-unix/X" + display.mid(1));
}

TEST(DesktopSession, MainAppliedItsSessionToThisProcess) {
    DesktopSession* desktop = X11TestSession();
    ASSERT_NE(desktop, nullptr);
    ASSERT_TRUE(desktop->IsRunning()) << desktop->Error().toStdString();
    EXPECT_TRUE(desktop->Display().startsWith(':'));
    EXPECT_EQ(qgetenv("DISPLAY"), desktop->Display().toUtf8());
    EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), desktop->DbusAddress().toUtf8());
    // Apply() does not touch this variable, and Environment() sets it only for children, so this
    // process needs it set separately.
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), "xcb");
    EXPECT_TRUE(XServerFilesExist(desktop->Display()));

    const QProcessEnvironment env = desktop->Environment();
    EXPECT_EQ(env.value("DISPLAY"), desktop->Display());
    EXPECT_EQ(env.value("DBUS_SESSION_BUS_ADDRESS"), desktop->DbusAddress());
    EXPECT_FALSE(env.contains("WAYLAND_DISPLAY"));
}

TEST(DesktopSession, TheBusAnswersChildrenAndThisProcessAlike) {
    DesktopSession* desktop = X11TestSession();
    ASSERT_NE(desktop, nullptr);
    // sessionBus() finds its bus through DBUS_SESSION_BUS_ADDRESS when it first connects and then
    // keeps that connection, so the session must have been applied before anything in the process
    // calls it.
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << bus.lastError().message().toStdString();
    ASSERT_TRUE(bus.registerService("org.quillon.DesktopSessionSelfTest"));

    // The child gets its address from Environment(). Seeing the name this process registered
    // proves that both talk to the same bus.
    const auto names =
        desktop->Run("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                   "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"});
    ASSERT_TRUE(names.ok()) << names.err.constData();
    EXPECT_TRUE(names.out.contains("org.quillon.DesktopSessionSelfTest")) << names.out.constData();
    // A private bus activates nothing, so nothing of the machine's shows up on it.
    const auto activatable = desktop->Run(
        "dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                      "/org/freedesktop/DBus", "org.freedesktop.DBus.ListActivatableNames"});
    ASSERT_TRUE(activatable.ok()) << activatable.err.constData();
    EXPECT_FALSE(activatable.out.contains("org.a11y")) << activatable.out.constData();
    bus.unregisterService("org.quillon.DesktopSessionSelfTest");
}

TEST(DesktopSession, XdotoolAndScreenshotsSeeTheWindowsOfThisProcess) {
    DesktopSession* desktop = X11TestSession();
    ASSERT_NE(desktop, nullptr);
    // Taken before the window exists, to check that the picture covers the whole screen.
    const QImage empty = desktop->Screenshot();
    ASSERT_FALSE(empty.isNull());
    EXPECT_EQ(empty.size(), QSize(DesktopSession::kScreenWidth, DesktopSession::kScreenHeight));

    QWidget window;
    // Without a frame, the position and size asked for below are those of the painted area, which
    // the pixel checks rely on.
    window.setWindowFlag(Qt::FramelessWindowHint);
    window.setWindowTitle("desktop session self test");
    window.setStyleSheet("background: rgb(200, 30, 40)");
    window.setAutoFillBackground(true);
    window.setGeometry(300, 200, 240, 160);
    window.show();

    QString id;
    // The window belongs to this process, so it can only appear while WaitUntil() runs Qt events
    // between tries. A search that finds nothing fails, and is repeated.
    ASSERT_TRUE(WaitUntil([&] {
        const auto found =
            desktop->Xdotool({"search", "--onlyvisible", "--name", "^desktop session self test$"});
        id = found.text();
        return found.ok() && !id.isEmpty();
    }));
    const auto geometry = desktop->Xdotool({"getwindowgeometry", id});
    ASSERT_TRUE(geometry.ok());
    EXPECT_TRUE(geometry.out.contains("Position: 300,200")) << geometry.out.constData();
    EXPECT_TRUE(geometry.out.contains("Geometry: 240x160")) << geometry.out.constData();

    // The window is on the screenshot where X put it, and only there.
    QImage shot;
    // A mapped window may not be painted yet, so the centre, 300 + 120 and 200 + 80, is polled
    // until it has the colour. A null image is tested first because it has no pixels to read.
    ASSERT_TRUE(WaitUntil([&] {
        shot = desktop->Screenshot();
        return !shot.isNull() && shot.pixel(420, 280) == qRgb(200, 30, 40);
    })) << "centre pixel: "
        << std::hex << (shot.isNull() ? 0u : shot.pixel(420, 280));
    // The window covers x 300 to 539 and y 200 to 359, as 300 + 240 - 1 = 539 and 200 + 160 - 1 =
    // 359. The first two points are its corner pixels, the last two lie diagonally just outside
    // them.
    EXPECT_EQ(shot.pixel(300, 200), qRgb(200, 30, 40));
    EXPECT_EQ(shot.pixel(539, 359), qRgb(200, 30, 40));
    EXPECT_NE(shot.pixel(540, 360), qRgb(200, 30, 40));
    EXPECT_NE(shot.pixel(299, 199), qRgb(200, 30, 40));

    // Input from xdotool reaches the window.
    bool clicked = false;
    struct ClickProbe : QObject {
        bool* clicked;
        explicit ClickProbe(bool* c) : clicked(c) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::MouseButtonPress)
                *clicked = true;
            // False lets the event go on to the window; the probe only watches.
            return false;
        }
    } probe(&clicked);
    window.installEventFilter(&probe);
    // The point lies inside the window. xdotool may end before Qt has handled the click, so the
    // flag is awaited with events running.
    ASSERT_TRUE(desktop->Xdotool({"mousemove", "400", "250", "click", "1"}).ok());
    EXPECT_TRUE(WaitUntil([&] { return clicked; }));

    // A tool that fails says so.
    const auto bad = desktop->Xdotool({"getwindowgeometry", "0x7ffffff"});
    EXPECT_FALSE(bad.ok());
}

TEST(DesktopSession, SessionsAreSeparateAndLeaveNothingBehind) {
    QString display;
    {
        // Apply() is not called on this one, so the process stays on the first desktop; the
        // helpers reach the second through its own Environment().
        DesktopSession second;
        ASSERT_TRUE(second.IsRunning()) << second.Error().toStdString();
        display = second.Display();
        EXPECT_NE(display, X11TestSession()->Display());
        EXPECT_NE(second.DbusAddress(), X11TestSession()->DbusAddress());
        EXPECT_TRUE(XServerFilesExist(display));
        EXPECT_EQ(second.Screenshot().size(),
                  QSize(DesktopSession::kScreenWidth, DesktopSession::kScreenHeight));
        // The other desktop has none of this process's windows.
        EXPECT_FALSE(second.Xdotool({"search", "--name", "."}).text().contains('\n'));
    }
    // No waiting is needed: the destructor returns only after the server has been reaped.
    EXPECT_FALSE(XServerFilesExist(display));
}

// Gone, or dead and waiting for whoever adopted it to reap it.
bool ProcessEnded(long pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The state letter follows the command name, which is in parentheses and may itself contain a
    // parenthesis, hence the last one. In "123 (Xvfb) Z" it is at index 9 and the state at 11.
    // Without one, as when the process vanished before the read, it counts as ended.
    const qsizetype end = line.lastIndexOf(')');
    return end < 0 || line.mid(end + 2, 1) == "Z";
}

// Run only as a child of the next test: starts a session and crashes without cleaning up.
TEST(DesktopSession, DISABLED_CrashWithASession) {
    // A second session beside the one that main set up, so the crash has four servers to take
    // down.
    DesktopSession orphan;
    ASSERT_TRUE(orphan.IsRunning());
    for (const DesktopSession* s : {X11TestSession(), &orphan})
        std::printf("server %d bus %d %s\n", s->XServerPid(), s->BusPid(),
                    qPrintable(s->DbusAddress()));
    // abort() does not flush stdio, and output to a pipe is buffered, so without this the parent
    // could read nothing.
    std::fflush(stdout);
    // No destructor runs, so Stop() is never called and only the kernel's parent-death signal can
    // end the servers.
    std::abort();
}

TEST(DesktopSession, ACrashedTestLeavesNoServerBehind) {
    QProcess child;
    // Runs this same program again, filtered down to the crashing test, which needs the extra flag
    // because it is disabled.
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({"--gtest_also_run_disabled_tests",
                        "--gtest_filter=DesktopSession.DISABLED_CrashWithASession"});
    child.start();
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    auto matches = QRegularExpression(R"(server (\d+) bus (\d+) (\S+))").globalMatch(out);
    int sessions = 0;
    while (matches.hasNext()) {
        const auto match = matches.next();
        ++sessions;
        for (const int group : {1, 2}) {
            const long pid = match.captured(group).toLong();
            // toLong() gives 0 for a number it cannot convert, and ProcessEnded() would take the
            // missing /proc/0 for a process that has ended.
            ASSERT_GT(pid, 1) << out.toStdString();
            EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(pid); })) << pid << " lives on";
        }
        const QString bus = match.captured(3);
        // Asks the bus by address until dbus-send fails. A dbus-send that cannot start or hangs
        // makes waitForFinished() false, so it is not mistaken for a bus that has gone.
        EXPECT_TRUE(WaitUntil([&] {
            QProcess send;
            send.start("dbus-send", {"--bus=" + bus, "--dest=org.freedesktop.DBus",
                                     "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"});
            return send.waitForFinished(10000) && send.exitCode() != 0;
        })) << "the bus "
            << bus.toStdString() << " lives on";
    }
    // Without this count, a child that printed nothing would pass, since the loop would have
    // checked nothing.
    EXPECT_EQ(sessions, 2) << out.toStdString();
}

}  // namespace
