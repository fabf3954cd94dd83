// SPDX-License-Identifier: GPL-3.0-or-later
// Peak memory of quillon-search and of the window while two of twelve eD2k servers flood them.
//
// Twelve fake servers on loopback: ten honest ones hold 50 files each for "matrix" (one of them
// answers 5 s late); two never answer a search themselves but send, right after it, 200 packed
// OP_SEARCHRESULT packets of about 2 KB each that inflate to about 2 MB (one server three files
// of 233,000 tags each, the other 80,000 files without tags). Then:
//   (a) the real quillon-search searches them; its standard output is read here to tell when
//       the honest servers' 500 rows have arrived;
//   (b) the real window on a private Xvfb: xdotool types "matrix" and Return, the status line's
//       row count is read from screenshots (it counts flood rows too, so "honest rows" there
//       means the count reached 500).
// For each it prints the peak resident memory (VmHWM of /proc/<pid>/status; for quillon-search
// also the kernel's ru_maxrss at its exit) and when the honest rows arrived. The exit status is
// 1 when a memory bound is broken, 2 when something could not be measured at all (a figure that
// cannot be read is never taken as a small one), 0 otherwise.
//
//   flood_bench [--only cli|window] [--quillon PATH] [--quillon-search PATH] [--packets N]
//               [--window-bound-mib 300] [--cli-bound-mib 256] [--watch-seconds 30]
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>

#include "fake_ed2k_server.hpp"
#include "painted_text.hpp"
#include "peak_memory.hpp"
#include "quillon_instance.hpp"
#include "widgets/skin_fonts.hpp"

namespace {

using namespace quillon::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kHonestFiles = 50;
constexpr int kHonestServers = 10;
constexpr int kHonestRows = kHonestFiles * kHonestServers;
// Beyond this a run is stopped: the bound is broken anyway, and the machine is shared.
constexpr long kGiveUpKiB = 1536 * 1024;

struct Options {
    bool cli = true;
    bool window = true;
    std::string quillon = QUILLON_PATH;
    std::string quillonSearch = QUILLON_SEARCH_PATH;
    int packets = 200;
    long windowBoundMiB = 300;
    long cliBoundMiB = 256;
    int watchSeconds = 30;
};

bool IsFloodServer(int slot) {
    return slot < 2;
}

// Honest servers hold the files; flood servers stay silent until they flood. The last honest
// server takes its time, as busy servers do: quillon-search ends once every server has answered,
// and so it is still listening while the whole flood comes.
void ShapeServer(int slot, server_options& options) {
    options.search.answer = !IsFloodServer(slot);
    if (slot == 11)
        options.search.delay = 5s;
}

void AddCatalogue(fake_ed2k_server& server, int slot) {
    if (IsFloodServer(slot))
        return;
    for (int f = 0; f < kHonestFiles; ++f) {
        hash16 hash{};
        hash[0] = static_cast<std::uint8_t>(slot);
        hash[1] = static_cast<std::uint8_t>(f);
        server.add_file(catalogue_file::make(
            hash, "matrix part " + std::to_string(f) + " from " + std::to_string(slot) + ".avi",
            700'000'000ULL + static_cast<std::uint64_t>(f)));
    }
}

// Sends the flood once the server has been asked to search.
class Flood {
  public:
    Flood(fake_ed2k_server& tags, fake_ed2k_server& entries, int packets) {
        m_threads.emplace_back(
            [&tags, packets, this] { Run(tags, misbehaviour::result_tag_flood, packets); });
        m_threads.emplace_back(
            [&entries, packets, this] { Run(entries, misbehaviour::result_entry_flood, packets); });
    }
    ~Flood() {
        m_stop = true;
        for (auto& t : m_threads)
            t.join();
    }
    int Sent() const { return m_sent; }

  private:
    void Run(fake_ed2k_server& server, misbehaviour what, int packets) {
        if (!server.wait_until([&] { return m_stop || !server.searches().empty(); }, 180s) ||
            m_stop)
            return;
        for (int i = 0; i < packets && !m_stop; ++i)
            m_sent += server.misbehave(what) ? 1 : 0;
    }

    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sent{0};
    std::vector<std::thread> m_threads;
};

// The status line's row count, read a digit at a time: comparing the picture with every
// number up to 2000 would take minutes. First the number of digits, then each digit in turn,
// the digits still unknown standing in as zeros.
std::optional<int> RowCount(const QImage& client) {
    const QRect area(10, client.height() - 20, 180, 20);
    const QImage region = client.copy(area);
    auto text = [](const QString& digits) {
        return QString::fromUtf8("本页搜索结果: %1个").arg(digits);
    };
    auto best = [&](const QStringList& candidates) {
        return ReadPaintedText(region, Qt::white, StatusLineFont(), candidates);
    };
    const QStringList lengths = {text("0"), text("00"), text("000"), text("0000")};
    const TextReading length = best(lengths);
    if (length.index < 0)
        return std::nullopt;
    QString digits(length.index + 1, QChar('0'));
    for (int position = 0; position < digits.size(); ++position) {
        QStringList candidates;
        for (char d = '0'; d <= '9'; ++d) {
            QString trial = digits;
            trial[position] = QChar(d);
            candidates << text(trial);
        }
        const TextReading digit = best(candidates);
        if (digit.index < 0)
            return std::nullopt;
        digits[position] = QChar('0' + digit.index);
    }
    // The whole number must match all but perfectly, as the same font draws the same pixels.
    const TextReading whole = best({text(digits)});
    if (whole.score < 0.9)
        return std::nullopt;
    return digits.toInt();
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// What one run found; peakKiB 0 means it could not be read.
struct Figures {
    long peakKiB = 0;
    std::optional<double> honestSeconds;  // when the honest rows had all arrived
    std::string note;
};

// ---- (a) quillon-search ----------------------------------------------------------------------

Figures RunCli(const Options& options) {
    std::vector<std::unique_ptr<fake_ed2k_server>> servers;
    std::vector<std::string> args = {options.quillonSearch, "--timeout", "60"};
    for (int i = 0; i < 12; ++i) {
        server_options shape;
        ShapeServer(i, shape);
        servers.push_back(std::make_unique<fake_ed2k_server>(shape));
        AddCatalogue(*servers.back(), i);
        args.push_back("--server");
        args.push_back("127.0.0.1:" + std::to_string(servers.back()->port()));
    }
    args.push_back("matrix");
    char work[] = "/tmp/flood-bench-cli-XXXXXX";
    if (!mkdtemp(work))
        return {0, {}, "no working folder"};

    int out[2];
    if (pipe(out) != 0)
        return {0, {}, "no pipe"};
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        if (chdir(work) != 0)
            _exit(127);
        // Settings and caches of its own, in the working folder.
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
    close(out[1]);
    if (pid < 0)
        return {0, {}, "fork failed"};

    Flood flood(*servers[0], *servers[1], options.packets);

    // Its rows, as a script reading them would count them.
    std::atomic<int> honest{0};
    std::atomic<long long> honestAt{0};
    std::thread reader([&] {
        std::string pending;
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t from = 0;
            for (std::size_t nl; (nl = pending.find('\n', from)) != std::string::npos;
                 from = nl + 1) {
                if (pending.compare(from, 12, "matrix part ") == 0 && ++honest == kHonestRows)
                    honestAt = (Clock::now() - start).count();
            }
            pending.erase(0, from);
        }
        close(out[0]);
    });

    Figures figures;
    long lastRead = 0;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (const auto kib = PeakKiB(pid))
            lastRead = *kib;
        if (lastRead > kGiveUpKiB) {
            kill(pid, SIGKILL);
            figures.note = "stopped above " + Mib(kGiveUpKiB);
        }
        std::this_thread::sleep_for(10ms);
    }
    reader.join();
    // The kernel's own peak at exit covers the moments between two readings.
    const long atExit = usage.ru_maxrss;
    if (lastRead == 0 && atExit <= 0)
        figures.note += " no peak memory could be read";
    figures.peakKiB = std::max(lastRead, atExit);
    if (honest >= kHonestRows)
        figures.honestSeconds = Seconds(Clock::duration(honestAt.load()));
    figures.note += " honest rows " + std::to_string(honest.load()) + "/" +
                    std::to_string(kHonestRows) + ", flood packets sent " +
                    std::to_string(flood.Sent()) + ", exit status " +
                    std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status));
    std::filesystem::remove_all(work);
    return figures;
}

// ---- (b) the window --------------------------------------------------------------------------

Figures RunWindow(const Options& options) {
    QuillonInstance instance(ShapeServer);
    if (!instance.Problem().isEmpty())
        return {0, {}, instance.Problem().toStdString()};
    for (int i = 0; i < 12; ++i)
        AddCatalogue(*instance.Servers()[static_cast<std::size_t>(i)], i);

    QProcess& program = instance.Start(QString::fromStdString(options.quillon));
    const auto window = instance.WaitForMainWindow();
    if (!window)
        return {0, {}, "no main window: " + instance.Log().toStdString()};
    const pid_t pid = static_cast<pid_t>(program.processId());
    if (!Eventually([&] { return StatusOn(instance.Shot(*window)) == kIdle; }, 90s))
        return {0, {}, "the servers never logged it in"};

    Flood flood(*instance.Servers()[0], *instance.Servers()[1], options.packets);
    if (!instance.Click(*window, KeywordBox(window->geometry.size())) || !instance.Type("matrix") ||
        !instance.Key("Return"))
        return {0, {}, "xdotool could not type the search"};
    const auto start = Clock::now();

    Figures figures;
    int lastCount = -1;
    std::string counts;
    auto nextCount = start;
    while (Clock::now() - start < std::chrono::seconds(options.watchSeconds)) {
        const auto kib = PeakKiB(pid);
        if (!kib) {
            figures.note = "the window ended (" + instance.Log().toStdString() + ")";
            break;
        }
        figures.peakKiB = *kib;
        if (*kib > kGiveUpKiB) {
            figures.note = "stopped above " + Mib(kGiveUpKiB);
            break;
        }
        if (Clock::now() >= nextCount) {
            // Reading the count takes a while; a few times a second is plenty.
            const std::optional<int> count = RowCount(instance.Shot(*window));
            const double at = Seconds(Clock::now() - start);
            if (count && *count != lastCount) {
                char step[48];
                std::snprintf(step, sizeof step, " %d@%.1fs", *count, at);
                counts += step;
                lastCount = *count;
            }
            if (count && *count >= kHonestRows && !figures.honestSeconds)
                figures.honestSeconds = at;
            nextCount = Clock::now() + 500ms;
        }
        WaitUntil([] { return false; }, 100ms);
    }
    figures.note += " status \"" + StatusOn(instance.Shot(*window)).toStdString() + "\"," +
                    " row counts:" + counts + ", flood packets sent " +
                    std::to_string(flood.Sent());
    return figures;
}

bool Report(const char* what, const Figures& f, long boundMiB, int& exitCode) {
    char honest[32] = "never";
    if (f.honestSeconds)
        std::snprintf(honest, sizeof honest, "after %.1f s", *f.honestSeconds);
    std::printf("%-15s peak RSS %-12s (bound %ld MiB)  honest rows: %s;%s\n", what,
                f.peakKiB > 0 ? Mib(f.peakKiB).c_str() : "unreadable", boundMiB, honest,
                f.note.c_str());
    std::fflush(stdout);
    if (f.peakKiB <= 0) {
        exitCode = std::max(exitCode, 2);
        return false;
    }
    if (f.peakKiB > boundMiB * 1024) {
        exitCode = std::max(exitCode, 1);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InstallSkinFontSubstitutes();

    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!value) {
            std::fprintf(stderr, "flood_bench: %s needs a value\n", arg.c_str());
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
        } else if (arg == "--packets") {
            options.packets = std::atoi(value);
        } else if (arg == "--window-bound-mib") {
            options.windowBoundMiB = std::atol(value);
        } else if (arg == "--cli-bound-mib") {
            options.cliBoundMiB = std::atol(value);
        } else if (arg == "--watch-seconds") {
            options.watchSeconds = std::atoi(value);
        } else {
            std::fprintf(stderr, "flood_bench: unknown option %s\n", arg.c_str());
            return 2;
        }
    }

    int exitCode = 0;
    if (options.cli)
        Report("quillon-search", RunCli(options), options.cliBoundMiB, exitCode);
    if (options.window)
        Report("window", RunWindow(options), options.windowBoundMiB, exitCode);
    return exitCode;
}
