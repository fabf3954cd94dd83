// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's start, its thread's work when every server answers at once, and what the
// program holds in memory after start.
//
//   build/release/bench/app_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/tessary_dlg.hpp"
#include "fake_ed2k_server.hpp"
#include "resultlist/list_wnd.hpp"
#include "sample_rows.hpp"
#include "search/search_engine.hpp"
#include "sites/explorer.hpp"
#include "widgets/skin_fonts.hpp"

namespace {

using namespace quillon::testing;

MainWindowServices QuietServices() {
    MainWindowServices s = MainWindowServices::Real();
    s.messageBox = [](QWidget*, const QString&, const QString&, int) { return 1; };
    s.systemMessage = [](const QString&, const QString&) {};
    s.acquireInstance = [] { return true; };
    s.terminate = [](int) {};
    s.loadHelper = [] { return true; };  // as beside the installed program: the eMule tab first
    return s;
}

// Watches for the window's first paint.
class PaintWatch : public QObject {
  public:
    explicit PaintWatch(QWidget* w) : window(w) { qApp->installEventFilter(this); }
    ~PaintWatch() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == window && e->type() == QEvent::Paint)
            painted = true;
        return false;
    }
    QWidget* window;
    bool painted = false;
};

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// From construction to the first paint on screen, with the workers starting.
void BM_StartToFirstPaint(benchmark::State& state) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    MainWindowServices services = QuietServices();
    services.startWorkers = [](SearchEngine&) {};  // measured by the search bench
    SearchEngine engine;
    for (auto _ : state) {
        auto* window = new CTessaryDlg(engine, services);
        PaintWatch watch(window);
        window->OnInitDialog();
        window->show();
        while (!watch.painted)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.PauseTiming();
        window->hide();
        window->deleteLater();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(10);

// Twelve readers hand over an answer of 300 rows each in the same poll; measured is the window
// thread's time to take all of them into the list and paint it once.
void BM_TwelveAnswersOnTheWindowThread(benchmark::State& state) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    MainWindowServices services = QuietServices();
    services.startWorkers = [](SearchEngine&) {};
    // Measured is the work, not the pacing: a clock always a frame further on lets the window
    // take the rows at the first queued call (window_rows_bench measures the frames).
    services.frameClock = [] {
        static std::int64_t t = 0;
        return t += 1000;
    };
    SearchEngine engine;
    auto* window = new CTessaryDlg(engine, services);
    window->OnInitDialog();
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        state.SkipWithError("the window was not shown");
    const ResultRowSink sink = window->MakeRowSink();
    QImage surface(window->ResultList()->size(), QImage::Format_ARGB32_Premultiplied);

    for (auto _ : state) {
        state.PauseTiming();
        window->ResultList()->DeleteAllItems();
        QCoreApplication::processEvents();
        std::vector<std::thread> readers;
        std::mutex resultLock;  // as the engine's readers hold theirs
        for (int s = 0; s < 12; ++s)
            readers.emplace_back([&, s] {
                std::lock_guard lock(resultLock);
                ResultRows answer;
                answer.generation = engine.ResultListGeneration();
                for (int i = 0; i < 300; ++i) {
                    answer.rows.push_back(SampleRow(s, i));
                    answer.origins.emplace_back();
                }
                sink(std::move(answer));
            });
        for (auto& r : readers)
            r.join();
        state.ResumeTiming();

        QCoreApplication::sendPostedEvents();  // every queued row
        QPainter painter(&surface);
        window->ResultList()->PaintList(painter);
    }
    if (window->ResultList()->GetItemCount() != MAX_RESULT_ROWS)
        state.SkipWithError("the list did not fill");
    window->hide();
    delete window;
}
BENCHMARK(BM_TwelveAnswersOnTheWindowThread)->Unit(benchmark::kMillisecond);

// Resident memory once the window is up and twelve sessions are logged in to their servers,
// before any web site was shown.
void BM_ResidentAfterStart(benchmark::State& state) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    std::vector<std::unique_ptr<fake_ed2k_server>> servers;
    ServerTableType table{};
    for (int i = 0; i < SERVER_COUNT; ++i)
        servers.push_back(std::make_unique<fake_ed2k_server>());
    for (int i = 0; i < SERVER_COUNT; ++i)
        table[i] = MakeServerEntry("bench", "127.0.0.1", servers[i]->port());

    const long before = ResidentKiB();
    MainWindowServices services = QuietServices();
    services.startWorkers = [&](SearchEngine& engine) {
        SearchEngineConfig c;
        c.servers = table;
        c.baseListenPort = 0;
        engine.Configure(c);
        engine.StartSearchWorkers();
    };
    SearchEngine engine;
    auto* window = new CTessaryDlg(engine, services);
    window->OnInitDialog();
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        state.SkipWithError("the window was not shown");
    for (auto& s : servers)
        s->wait_for_logins(1);
    QTest::qWait(3500);  // one alert poll of every worker
    const long after = ResidentKiB();
    for (auto _ : state)
        benchmark::DoNotOptimize(after);
    state.counters["rss_MiB"] = after / 1024.0;
    state.counters["rss_before_window_MiB"] = before / 1024.0;
    state.counters["browser_created"] = window->Browser()->HasView() ? 1 : 0;
    engine.StopSearchWorkers();
    window->hide();
}
BENCHMARK(BM_ResidentAfterStart)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            "--disable-gpu --no-sandbox --disable-background-networking "
            "--disable-component-update --disable-sync --no-first-run");
    QApplication app(argc, argv);
    InstallSkinFontSubstitutes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
