// SPDX-License-Identifier: GPL-3.0-or-later
// Peak memory of quillon-search and of the window while the server list's address answers with
// a body that never ends (chunked, no Content-Length, as fast as it is taken), and how long the
// download took to give up once the body had passed the 4 MiB cap.
//
// The address is a server on loopback here:
//   (a) the real quillon-search with --server-met http://127.0.0.1:P/server.met and a settings
//       folder of its own (XDG_CONFIG_HOME) whose server.met names loopback ports only;
//   (b) the real window on a private Xvfb, with config.ini's ServerListUrl= naming the same
//       address and a server.met of loopback servers old enough to be downloaded again.
// Each is watched (VmHWM of /proc/<pid>/status) until the server sees the download end, and a
// little longer. Printed per program: the peak, the bytes the server could write, and the time
// from the body passing the cap to the connection's end. The exit status is 2 when something
// could not be measured, 0 otherwise.
//
//   list_download_bench [--only cli|window] [--quillon PATH] [--quillon-search PATH]
//                       [--runs N]
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "closed_port.hpp"
#include "endless_body_server.hpp"
#include "peak_memory.hpp"
#include "quillon_instance.hpp"
#include "server_met_file.hpp"

namespace {

using namespace quillon::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kCapBytes = 4 * 1024 * 1024;
// Beyond this a run is stopped: the machine is shared.
constexpr long kGiveUpKiB = 4L * 1024 * 1024;
// How long a program may take to give up, at most, before the run counts it as never.
constexpr auto kWatch = 120s;
// Watched on after the download ended: the memory of what was still queued.
constexpr auto kAfter = 1s;

struct Options {
    bool cli = true;
    bool window = true;
    std::string quillon = QUILLON_PATH;
    std::string quillonSearch = QUILLON_SEARCH_PATH;
    int runs = 1;
};

// What one run found; peakKiB 0 means it could not be read.
struct Figures {
    long peakKiB = 0;
    std::uint64_t written = 0;             // body bytes the server could write
    std::optional<double> refusalSeconds;  // from passing the cap to the connection's end
    std::string note;
};

// The first line of `text` that holds `what`, from there on; empty when there is none.
std::string LineWith(std::istream& text, const std::string& what) {
    std::string line;
    while (std::getline(text, line)) {
        const std::size_t at = line.find(what);
        if (at != std::string::npos)
            return line.substr(at);
    }
    return {};
}

// The server's side of the first connection, into `figures`.
void ServerSide(const endless_body_server& server, Figures& figures) {
    const auto connections = server.connections();
    if (connections.empty()) {
        figures.note += " no request came";
        return;
    }
    const endless_body_server::connection& c = connections.front();
    figures.written = c.body_bytes;
    if (c.passed_mark && c.closed)
        figures.refusalSeconds = std::chrono::duration<double>(*c.closed - *c.passed_mark).count();
    else if (!c.closed)
        figures.note += " the download never ended";
}

// ---- (a) quillon-search ----------------------------------------------------------------------

Figures RunCli(const Options& options) {
    endless_body_server server(kCapBytes, true);
    closed_port nobody;
    if (server.port() == 0 || nobody.port() == 0)
        return {0, 0, {}, "no loopback port"};
    char work[] = "/tmp/list-download-bench-XXXXXX";
    if (!mkdtemp(work))
        return {0, 0, {}, "no working folder"};
    const std::string settings = std::string(work) + "/Lorvane";
    std::filesystem::create_directories(settings);
    // Should it ever fall back on the settings folder's list, that names nobody on the internet.
    write_loopback_server_met(settings + "/server.met", {{"nobody", nobody.port()}});

    std::vector<std::string> args = {options.quillonSearch,     "--timeout", "5", "--server-met",
                                     server.url("/server.met"), "matrix"};
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        const int log =
            open((std::string(work) + "/stderr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(devnull, 1);
        dup2(log, 2);
        if (chdir(work) != 0)
            _exit(127);
        setenv("HOME", work, 1);
        setenv("XDG_CONFIG_HOME", work, 1);
        setenv("XDG_CACHE_HOME", work, 1);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0)
        return {0, 0, {}, "fork failed"};

    Figures figures;
    long lastRead = 0;
    int status = 0;
    rusage usage{};
    const auto start = Clock::now();
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (const auto kib = PeakKiB(pid))
            lastRead = *kib;
        if (lastRead > kGiveUpKiB || Clock::now() - start > kWatch) {
            kill(pid, SIGKILL);
            figures.note = lastRead > kGiveUpKiB ? " stopped above " + Mib(kGiveUpKiB)
                                                 : " stopped: still running";
        }
        std::this_thread::sleep_for(5ms);
    }
    // The kernel's own peak at exit covers the moments between two readings.
    figures.peakKiB = std::max(lastRead, usage.ru_maxrss);
    server.wait_closed(1, 10s);  // its end, as the server sees it, comes a moment later
    ServerSide(server, figures);
    figures.note += " exit status " +
                    std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status));
    std::ifstream log(std::string(work) + "/stderr.log");
    figures.note += " \"" + LineWith(log, "Could not download") + "\"";
    std::filesystem::remove_all(work);
    return figures;
}

// ---- (b) the window --------------------------------------------------------------------------

Figures RunWindow(const Options& options) {
    endless_body_server server(kCapBytes, true);
    if (server.port() == 0)
        return {0, 0, {}, "no loopback port"};
    QuillonInstance instance;
    if (!instance.Problem().isEmpty())
        return {0, 0, {}, instance.Problem().toStdString()};
    instance.WriteSettings(QStringLiteral("[OPTIONS]\r\nServerListUrl=%1\r\n")
                               .arg(QString::fromStdString(server.url("/server.met"))));
    // A list last fetched two days ago is fetched again at the start.
    QFile list(instance.SettingsFolder() + "/server.met");
    if (!list.open(QIODevice::ReadWrite) ||
        !list.setFileTime(QDateTime::currentDateTimeUtc().addDays(-2),
                          QFileDevice::FileModificationTime))
        return {0, 0, {}, "cannot age server.met"};
    list.close();

    QProcess& program = instance.Start(QString::fromStdString(options.quillon));
    if (!program.waitForStarted(30000))
        return {0, 0, {}, "the window did not start"};
    const pid_t pid = static_cast<pid_t>(program.processId());

    Figures figures;
    std::optional<Clock::time_point> ended;
    const auto start = Clock::now();
    for (;;) {
        const auto kib = PeakKiB(pid);
        if (!kib) {
            figures.note = " the window ended (" + instance.Log().toStdString() + ")";
            break;
        }
        figures.peakKiB = *kib;
        if (*kib > kGiveUpKiB) {
            figures.note = " stopped above " + Mib(kGiveUpKiB);
            break;
        }
        if (!ended && server.wait_closed(1, 0ms))
            ended = Clock::now();
        if (ended && Clock::now() - *ended > kAfter)
            break;
        if (Clock::now() - start > kWatch) {
            figures.note = " stopped: the download never ended";
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    ServerSide(server, figures);
    std::istringstream log(instance.Log().toStdString());
    figures.note += " \"" + LineWith(log, "Could not download") + "\"";
    return figures;
}

void Report(const char* what, const Figures& f, int& exitCode) {
    char refusal[32] = "never";
    if (f.refusalSeconds)
        std::snprintf(refusal, sizeof refusal, "%.2f s", *f.refusalSeconds);
    std::printf("%-15s peak RSS %-11s  body written %6.1f MiB  refused %s after the cap;%s\n", what,
                f.peakKiB > 0 ? Mib(f.peakKiB).c_str() : "unreadable", f.written / 1048576.0,
                refusal, f.note.c_str());
    std::fflush(stdout);
    if (f.peakKiB <= 0 || !f.refusalSeconds)
        exitCode = 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!value) {
            std::fprintf(stderr, "list_download_bench: %s needs a value\n", arg.c_str());
            return 2;
        }
        ++i;
        if (arg == "--only") {
            options.cli = std::strcmp(value, "cli") == 0;
            options.window = std::strcmp(value, "window") == 0;
        } else if (arg == "--quillon") {
            options.quillon = value;
        } else if (arg == "--quillon-search") {
            options.quillonSearch = value;
        } else if (arg == "--runs") {
            options.runs = std::max(1, std::atoi(value));
        } else {
            std::fprintf(stderr, "list_download_bench: unknown option %s\n", arg.c_str());
            return 2;
        }
    }

    int exitCode = 0;
    for (int run = 0; run < options.runs; ++run) {
        if (options.cli)
            Report("quillon-search", RunCli(options), exitCode);
        if (options.window)
            Report("window", RunWindow(options), exitCode);
    }
    return exitCode;
}
