// SPDX-License-Identifier: GPL-3.0-or-later
// A private desktop for tests that need a real X server: an Xvfb and a D-Bus session bus of
// their own, so tests never touch the desktop of whoever runs them and never see each other.
//
// Typical use:
//
//   DesktopSession desktop;                 // running once constructed, or Error() says why
//   ASSERT_TRUE(desktop.IsRunning()) << desktop.Error().toStdString();
//   desktop.Apply();                        // this process talks to it from now on
//   QProcess program;
//   program.setProcessEnvironment(desktop.Environment());
//   KillWithParent(program);                // never outlives the test, even when it crashes
//   ...
//   desktop.Xdotool({"search", "--name", "^Quillon$"});
//   QImage shot = desktop.Screenshot();
//
// Both servers are killed when the object is destroyed, and also when the test process dies
// without destroying it: they get SIGTERM from the kernel when the thread that created the
// session ends, so create it on the main thread.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QImage>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

class QProcess;
class QTemporaryDir;

namespace quillon::testing {

// What a helper program did. exitCode is -1 when it did not start, crashed or ran out of time.
struct ToolResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    bool ok() const { return exitCode == 0; }
    // Standard output without surrounding white space.
    QString text() const { return QString::fromUtf8(out).trimmed(); }
};

class DesktopSession {
  public:
    static constexpr int kScreenWidth = 1600;
    static constexpr int kScreenHeight = 1000;

    // Starts Xvfb and dbus-daemon and waits until both accept connections.
    DesktopSession();
    ~DesktopSession();

    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    bool IsRunning() const;
    // Why the session did not start (with the servers' own words), empty when it did.
    const QString& Error() const { return m_error; }

    // ":N"
    const QString& Display() const { return m_display; }
    const QString& DbusAddress() const { return m_dbusAddress; }
    // The servers' processes, -1 when not running.
    pid_t XServerPid() const { return m_xPid; }
    pid_t BusPid() const { return m_busPid; }

    // Points this process at the session: DISPLAY and DBUS_SESSION_BUS_ADDRESS, and no Wayland
    // display that Qt might prefer.
    void Apply() const;
    // The environment of this process pointed at the session, for children. It also asks Qt
    // programs for the X platform, since a test run may have chosen offscreen for itself.
    QProcessEnvironment Environment() const;
    QProcessEnvironment Environment(QProcessEnvironment base) const;

    // The whole screen; a null image when it could not be taken.
    QImage Screenshot() const;
    // Runs xdotool on this display.
    ToolResult Xdotool(const QStringList& args, int timeoutMs = 30000) const;
    // Runs any program on this display (xwininfo, xprop, dbus-send, ...).
    ToolResult Run(const QString& program, const QStringList& args, int timeoutMs = 30000) const;

  private:
    bool StartX();
    bool StartBus();
    void Stop();

    std::unique_ptr<QTemporaryDir> m_dir;
    pid_t m_xPid = -1;
    pid_t m_busPid = -1;
    QString m_display;
    QString m_dbusAddress;
    QString m_error;
};

// Makes the kernel kill `process`'s child with SIGKILL when the calling thread ends, so a
// crashed test leaves no program behind. Call before start().
void KillWithParent(QProcess& process);

// The session of a program built with quillon_x11_test (set up by its main before any test
// runs); null elsewhere.
DesktopSession* X11TestSession();
void SetX11TestSession(DesktopSession* session);

// Runs the Qt events of this thread until `ready` holds; false when `timeout` passed first.
bool WaitUntil(const std::function<bool()>& ready,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace quillon::testing
