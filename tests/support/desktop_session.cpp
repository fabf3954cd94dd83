// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillon::testing {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A loaded machine can take a while to start an X server; a broken one never does.
constexpr auto kStartTimeout = 30s;
constexpr auto kStopTimeout = 5s;

DesktopSession* g_x11TestSession = nullptr;

// %1: the session's folder.
constexpr char kBusConfig[] = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:abstract=%1/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Both ends close on exec; the child clears the flag on the one it is meant to keep.
struct Pipe {
    int read = -1;
    int write = -1;

    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool ok() const { return read > 2 && write > 2; }
    void CloseRead() {
        if (read >= 0)
            close(read);
        read = -1;
    }
    void CloseWrite() {
        if (write >= 0)
            close(write);
        write = -1;
    }
};

// Starts argv[0] (a full path) in a process group of its own, with standard output and error
// going to `logPath`. The kernel sends it SIGTERM when the calling thread ends, so a crashed test
// leaves no server behind. `keepFd` stays open in the child. Returns the pid, or -1.
pid_t Spawn(const std::vector<std::string>& argv, int keepFd, const QString& logPath) {
    // Everything the child needs is prepared here: after fork it may only make system calls.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const QByteArray logName = QFile::encodeName(logPath);
    const int log = open(logName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (log < 0 || devNull < 0) {
        if (log >= 0)
            close(log);
        if (devNull >= 0)
            close(devNull);
        return -1;
    }
    sigset_t none;
    sigemptyset(&none);
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);  // the parent died before the request took hold
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        dup2(devNull, 0);
        dup2(log, 1);
        dup2(log, 2);
        fcntl(keepFd, F_SETFD, 0);
        execv(args[0], args.data());
        _exit(127);
    }
    close(log);
    close(devNull);
    if (pid > 0)
        setpgid(pid, pid);  // also here, so the group exists whichever side runs first
    return pid;
}

// Reads one line from `fd`: what a server prints once it is ready. Nothing when the writer
// closed the pipe (it died) or the time ran out.
std::optional<std::string> ReadLine(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string line;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        line.append(buffer, static_cast<std::size_t>(n));
        if (line.size() > 4096)
            return std::nullopt;
        if (const auto end = line.find('\n'); end != std::string::npos)
            return line.substr(0, end);
    }
}

// SIGTERM to the process group, SIGKILL when it does not end in time; always reaped.
void Terminate(pid_t& pid) {
    if (pid <= 0)
        return;
    kill(-pid, SIGTERM);
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + kStopTimeout;
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    // Anything the server started in its group goes with it.
    kill(-pid, SIGKILL);
    pid = -1;
}

QString Tail(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = file.size();
    if (size > 4000)
        file.seek(size - 4000);
    return QString::fromUtf8(file.readAll()).trimmed();
}

}  // namespace

DesktopSession::DesktopSession()
    : m_dir(std::make_unique<QTemporaryDir>(QDir::tempPath() + "/quillon-desktop-XXXXXX")) {
    if (!m_dir->isValid()) {
        m_error = "no temporary folder: " + m_dir->errorString();
        return;
    }
    if (!StartX() || !StartBus()) {
        Stop();
        return;
    }
    // The servers have read their files and hold their logs open; with the folder gone now, a
    // test that crashes leaves nothing behind in the temporary folder either.
    m_dir->remove();
}

DesktopSession::~DesktopSession() {
    Stop();
}

bool DesktopSession::IsRunning() const {
    return m_xPid > 0 && m_busPid > 0;
}

bool DesktopSession::StartX() {
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    if (xvfb.isEmpty()) {
        m_error = "Xvfb is not installed";
        return false;
    }
    Pipe ready;
    if (!ready.ok()) {
        m_error = "no pipe for Xvfb";
        return false;
    }
    // Xvfb picks a free display itself and writes its number once it accepts connections, so
    // parallel tests never race for one. -noreset keeps the server as it is when the last
    // client leaves, as a desktop's would.
    const QString log = m_dir->filePath("xvfb.log");
    const QString size = QString("%1x%2x24").arg(kScreenWidth).arg(kScreenHeight);
    m_xPid = Spawn({xvfb.toStdString(), "-displayfd", std::to_string(ready.write), "-screen", "0",
                    size.toStdString(), "-nolisten", "tcp", "-noreset"},
                   ready.write, log);
    ready.CloseWrite();
    if (m_xPid <= 0) {
        m_error = "Xvfb did not start";
        return false;
    }
    const auto line = ReadLine(ready.read, kStartTimeout);
    bool number = false;
    const int display = line ? QString::fromStdString(*line).trimmed().toInt(&number) : -1;
    if (!number || display < 0) {
        m_error = "Xvfb did not become ready: " + Tail(log);
        return false;
    }
    m_display = QString(":%1").arg(display);
    return true;
}

bool DesktopSession::StartBus() {
    const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
    if (daemon.isEmpty()) {
        m_error = "dbus-daemon is not installed";
        return false;
    }
    // A bus of the session's own that activates no services: a test sees only the services it
    // starts itself, never whatever the machine has installed. Its socket is an abstract one,
    // named after the session's folder, so it leaves no file behind.
    const QString config = m_dir->filePath("session.conf");
    {
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            m_error = "cannot write " + config;
            return false;
        }
        file.write(QString(kBusConfig).arg(m_dir->path().toHtmlEscaped()).toUtf8());
    }
    Pipe ready;
    if (!ready.ok()) {
        m_error = "no pipe for dbus-daemon";
        return false;
    }
    const QString log = m_dir->filePath("dbus.log");
    m_busPid =
        Spawn({daemon.toStdString(), "--config-file=" + config.toStdString(), "--nofork",
               "--nopidfile", "--nosyslog", "--print-address=" + std::to_string(ready.write)},
              ready.write, log);
    ready.CloseWrite();
    if (m_busPid <= 0) {
        m_error = "dbus-daemon did not start";
        return false;
    }
    const auto line = ReadLine(ready.read, kStartTimeout);
    if (!line || line->empty()) {
        m_error = "dbus-daemon did not become ready: " + Tail(log);
        return false;
    }
    m_dbusAddress = QString::fromStdString(*line).trimmed();
    return true;
}

void DesktopSession::Stop() {
    Terminate(m_busPid);
    Terminate(m_xPid);
}

void DesktopSession::Apply() const {
    qputenv("DISPLAY", m_display.toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_dbusAddress.toUtf8());
    qunsetenv("WAYLAND_DISPLAY");
}

QProcessEnvironment DesktopSession::Environment() const {
    return Environment(QProcessEnvironment::systemEnvironment());
}

QProcessEnvironment DesktopSession::Environment(QProcessEnvironment base) const {
    base.insert("DISPLAY", m_display);
    base.insert("DBUS_SESSION_BUS_ADDRESS", m_dbusAddress);
    base.insert("QT_QPA_PLATFORM", "xcb");
    base.remove("WAYLAND_DISPLAY");
    return base;
}

QImage DesktopSession::Screenshot() const {
    const ToolResult shot = Run("import", {"-window", "root", "png:-"});
    if (!shot.ok())
        return {};
    QImage image = QImage::fromData(shot.out, "PNG");
    if (image.isNull())
        return {};
    return image.convertToFormat(QImage::Format_RGB32);
}

ToolResult DesktopSession::Xdotool(const QStringList& args, int timeoutMs) const {
    return Run("xdotool", args, timeoutMs);
}

ToolResult DesktopSession::Run(const QString& program, const QStringList& args,
                               int timeoutMs) const {
    ToolResult result;
    QProcess process;
    process.setProcessEnvironment(Environment());
    KillWithParent(process);
    process.start(program, args);
    if (!process.waitForStarted(timeoutMs)) {
        result.err = process.errorString().toUtf8();
        return result;
    }
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError() + "\n(ran out of time)";
        return result;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    return result;
}

void KillWithParent(QProcess& process) {
    process.setChildProcessModifier([parent = getpid()] {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
    });
}

DesktopSession* X11TestSession() {
    return g_x11TestSession;
}

void SetX11TestSession(DesktopSession* session) {
    g_x11TestSession = session;
}

bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    return true;
}

}  // namespace quillon::testing
