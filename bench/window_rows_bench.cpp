// SPDX-License-Identifier: GPL-3.0-or-later
// How soon the window shows an answer, and how busy its thread gets when every server answers at
// once.
//
//   build/release/bench/window_rows_bench
//
// BM_ReturnToFirstRowPainted: twelve fake servers on loopback; Return in the keyword box, then
// the time until the list paints its first row, with Return pressed at phases spread over the
// 3-second cycle. Argument 0 reads the sessions' alerts on the fixed 3-second cadence only (as
// the window did before; the twelve sessions start 30 ms apart, so their readings are spread
// over a third of a second of each cycle), 1 as soon as a session has them.
//
// BM_BusiestFrame: twelve readers hand over 300 rows each at the same moment while the window's
// event loop runs. Measured on the window's thread: the longest single event handler, and the
// busiest 16 ms frame (the handlers' time summed per frame from the hand-over on). Argument 0 is
// the former way (a queued call per answer, a repaint asked for by every row), 1 the paced way
// (rows taken and painted at most once a frame).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/tessary_dlg.hpp"
#include "fake_ed2k_server.hpp"
#include "resultlist/list_wnd.hpp"
#include "sample_rows.hpp"
#include "search/search_engine.hpp"
#include "widgets/color_edit.hpp"
#include "widgets/skin_fonts.hpp"

namespace {

using namespace quillon::testing;
using Clock = std::chrono::steady_clock;

// Times every event handled at the top of the window thread's loop (nested ones count inside
// the handler that sent them).
class TimedApplication : public QApplication {
  public:
    using QApplication::QApplication;

    struct Span {
        Clock::time_point begin, end;
    };

    bool notify(QObject* receiver, QEvent* event) override {
        if (!recording || m_depth > 0) {
            ++m_depth;
            const bool done = QApplication::notify(receiver, event);
            --m_depth;
            return done;
        }
        ++m_depth;
        const Clock::time_point begin = Clock::now();
        const bool done = QApplication::notify(receiver, event);
        spans.push_back({begin, Clock::now()});
        --m_depth;
        return done;
    }

    bool recording = false;
    std::vector<Span> spans;

  private:
    int m_depth = 0;
};

TimedApplication* App() {
    return static_cast<TimedApplication*>(qApp);
}

MainWindowServices QuietServices() {
    MainWindowServices s = MainWindowServices::Real();
    s.messageBox = [](QWidget*, const QString&, const QString&, int) { return 1; };
    s.systemMessage = [](const QString&, const QString&) {};
    s.acquireInstance = [] { return true; };
    s.terminate = [](int) {};
    s.loadHelper = [] { return true; };
    // Every Return counts: the guard against a repeated Enter looks at a clock 5 s further on
    // at each press.
    s.tickCount = [] {
        static std::uint32_t tick = 100000;
        return tick += 5000;
    };
    return s;
}

// Paints of the list that show at least one row.
class RowPaintWatch : public QObject {
  public:
    explicit RowPaintWatch(CListCtrlWnd* l) : list(l) { list->installEventFilter(this); }
    ~RowPaintWatch() override { list->removeEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == list && e->type() == QEvent::Paint) {
            ++paints;
            if (list->GetItemCount() > 0)
                rowsPainted = true;
        }
        return false;
    }
    CListCtrlWnd* list;
    bool rowsPainted = false;
    int paints = 0;
};

template <typename Ready>
bool RunUntil(Ready ready, std::chrono::seconds timeout) {
    const Clock::time_point end = Clock::now() + timeout;
    while (!ready()) {
        if (Clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

void BM_ReturnToFirstRowPainted(benchmark::State& state) {
    const bool atOnce = state.range(0) == 1;
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    std::vector<std::unique_ptr<fake_ed2k_server>> servers;
    ServerTableType table{};
    for (int i = 0; i < SERVER_COUNT; ++i) {
        servers.push_back(std::make_unique<fake_ed2k_server>());
        hash16 hash{};
        hash[0] = static_cast<std::uint8_t>(i);
        servers.back()->add_file(
            catalogue_file::make(hash, "bench film " + std::to_string(i) + ".avi", 1000 + i));
        table[i] = MakeServerEntry("bench", "127.0.0.1", servers.back()->port());
    }
    CTessaryDlg* window = nullptr;
    MainWindowServices services = QuietServices();
    services.startWorkers = [&](SearchEngine& engine) {
        SearchEngineConfig c;
        c.servers = table;
        c.baseListenPort = 0;
        c.rowSink = window->MakeRowSink();
        c.readAlertsAtOnce = atOnce;
        engine.Configure(c);
        engine.StartSearchWorkers();
    };
    SearchEngine engine;
    window = new CTessaryDlg(engine, services);
    window->OnInitDialog();
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        state.SkipWithError("the window was not shown");
    for (auto& s : servers)
        s->wait_for_logins(1);
    if (!RunUntil([&] { return engine.ServerState() == SERVER_STATE_CONNECTED; },
                  std::chrono::seconds(30)))
        state.SkipWithError("no server status");

    std::vector<double> figures;
    int press = 0;
    for (auto _ : state) {
        // Return at phases spread over a whole reading period, so the fixed cadence is met at
        // every point of its cycle and not always just after a reading.
        const Clock::time_point phase =
            Clock::now() + std::chrono::milliseconds(375 * (press++ % 8) + 100);
        RunUntil([&] { return Clock::now() > phase; }, std::chrono::seconds(5));
        RowPaintWatch watch(window->ResultList());
        window->KeywordEdit()->setText(QStringLiteral("film"));
        window->KeywordEdit()->setFocus();
        const Clock::time_point pressed = Clock::now();
        QTest::keyClick(window->KeywordEdit(), Qt::Key_Return);
        if (!RunUntil([&] { return watch.rowsPainted; }, std::chrono::seconds(30))) {
            state.SkipWithError("no row painted");
            break;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
        figures.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    if (!figures.empty()) {
        std::sort(figures.begin(), figures.end());
        state.counters["min_ms"] = figures.front();
        state.counters["median_ms"] = figures[figures.size() / 2];
        state.counters["max_ms"] = figures.back();
    }
    engine.StopSearchWorkers();
    window->hide();
    delete window;
}
BENCHMARK(BM_ReturnToFirstRowPainted)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_BusiestFrame(benchmark::State& state) {
    const bool paced = state.range(0) == 1;
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    MainWindowServices services = QuietServices();
    services.startWorkers = [](SearchEngine&) {};
    SearchEngine engine;
    auto* window = new CTessaryDlg(engine, services);
    window->OnInitDialog();
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        state.SkipWithError("the window was not shown");
    CListCtrlWnd* list = window->ResultList();
    ResultRowSink sink;
    if (paced) {
        sink = window->MakeRowSink();
    } else {
        // As before: one queued call per answer, and a repaint asked for by every row (a clock
        // that is always a frame further on never holds a repaint back).
        sink = [window](ResultRows&& answer) {
            QMetaObject::invokeMethod(
                window, [window, answer = std::move(answer)] { window->AddRows(answer); },
                Qt::QueuedConnection);
        };
        list->SetFrameClock([] {
            static std::int64_t t = 0;
            return t += 1000;
        });
    }

    std::vector<double> longestHandlers, busiestFrames;
    double handlers = 0, paints = 0;
    for (auto _ : state) {
        list->DeleteAllItems();
        // The empty list's paint, at the end of the frame at the latest.
        const Clock::time_point emptied = Clock::now() + std::chrono::milliseconds(40);
        RunUntil([&] { return Clock::now() > emptied; }, std::chrono::seconds(1));
        RowPaintWatch watch(list);
        App()->spans.clear();
        App()->recording = true;
        std::barrier start(SERVER_COUNT + 1);
        std::vector<std::thread> readers;
        std::mutex resultLock;  // as the engine's readers hold theirs
        for (int s = 0; s < SERVER_COUNT; ++s)
            readers.emplace_back([&, s] {
                ResultRows answer;
                answer.generation = engine.ResultListGeneration();
                for (int i = 0; i < 300; ++i) {
                    answer.rows.push_back(SampleRow(s, i));
                    answer.origins.emplace_back();
                }
                start.arrive_and_wait();
                std::lock_guard lock(resultLock);
                sink(std::move(answer));
            });
        start.arrive_and_wait();
        const Clock::time_point handedOver = Clock::now();
        // The window thread runs its loop while the readers hand over, until the full list is
        // painted.
        const bool done =
            RunUntil([&] { return list->GetItemCount() == MAX_RESULT_ROWS && watch.rowsPainted; },
                     std::chrono::seconds(30));
        for (auto& r : readers)
            r.join();
        // One more frame and a half, for a paint that waits for the frame's end.
        const Clock::time_point settle = Clock::now() + std::chrono::milliseconds(40);
        RunUntil([&] { return Clock::now() > settle; }, std::chrono::seconds(1));
        App()->recording = false;
        if (!done) {
            state.SkipWithError("the list did not fill");
            break;
        }
        std::map<long, double> perFrame;
        double longest = 0;
        for (const auto& span : App()->spans) {
            const double ms =
                std::chrono::duration<double, std::milli>(span.end - span.begin).count();
            longest = std::max(longest, ms);
            const long frame = static_cast<long>(
                std::chrono::duration<double, std::milli>(span.begin - handedOver).count() / 16.0);
            perFrame[frame] += ms;
        }
        double busiest = 0;
        for (const auto& [frame, ms] : perFrame)
            busiest = std::max(busiest, ms);
        longestHandlers.push_back(longest);
        busiestFrames.push_back(busiest);
        handlers += static_cast<double>(App()->spans.size());
        paints += watch.paints;
        state.SetIterationTime(busiest / 1000.0);
    }
    // Medians over the iterations, and the worst: a single preemption of the thread shows in
    // the worst only.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    auto worst = [](const std::vector<double>& v) {
        return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
    };
    state.counters["longest_handler_median_ms"] = median(longestHandlers);
    state.counters["longest_handler_max_ms"] = worst(longestHandlers);
    state.counters["busiest_frame_median_ms"] = median(busiestFrames);
    state.counters["busiest_frame_max_ms"] = worst(busiestFrames);
    state.counters["handlers"] = benchmark::Counter(handlers, benchmark::Counter::kAvgIterations);
    state.counters["list_paints"] = benchmark::Counter(paints, benchmark::Counter::kAvgIterations);
    window->hide();
    delete window;
}
BENCHMARK(BM_BusiestFrame)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    InstallSkinFontSubstitutes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
