// SPDX-License-Identifier: GPL-3.0-or-later
// The main window on the offscreen platform: start-up, the search command on every engine,
// the tabs, the window modes, closing, the tray and the Enter key. Message boxes, the process
// end, the helper library and the workers are watched through the window's services.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_settings.hpp"
#include "app/enter_guard.hpp"
#include "app/main_layout.hpp"
#include "app/tessary_dlg.hpp"
#include "local_http_server.hpp"
#include "platform/tick_count.hpp"
#include "resultlist/list_wnd.hpp"
#include "search/search_engine.hpp"
#include "search/server_list.hpp"
#include "search_engine_access.hpp"
#include "sites/engine_table.hpp"
#include "sites/explorer.hpp"
#include "widgets/block_word_box.hpp"
#include "widgets/color_edit.hpp"
#include "widgets/message_box.hpp"
#include "widgets/skinned_buttons.hpp"

// Readable failure messages for texts.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

struct Box {
    QString caption, text;
    int kind;
};

_ResultRow_Info Row(const char* name) {
    _ResultRow_Info row{};
    std::snprintf(row.szFileName, sizeof row.szFileName, "%s", name);
    std::snprintf(row.szSizeText, sizeof row.szSizeText, "1.00 MB");
    std::snprintf(row.szLink, sizeof row.szLink, "ed2k://|file|%s|1048576|00|/", name);
    row.nSources = 3;
    return row;
}

// A row of a file with a real hash: hash byte 0 is `tag`, the rest zero.
_ResultRow_Info HashedRow(const char* name, std::uint8_t tag) {
    _ResultRow_Info row = Row(name);
    std::snprintf(row.szLink, sizeof row.szLink, "ed2k://|file|%s|1048576|%02X%030d|/", name, tag,
                  0);
    return row;
}

ed2k::md4_hash HashOf(std::uint8_t tag) {
    ed2k::md4_hash hash;
    hash.data[0] = tag;
    return hash;
}

// Single-shot timers as they fire, anywhere in the program: lets a test wait for a timer of the
// window's own.
class SingleShotTimers : public QObject {
  public:
    SingleShotTimers() { qApp->installEventFilter(this); }
    ~SingleShotTimers() override { qApp->removeEventFilter(this); }

    // Whether a single-shot timer that is a member of `owner` (of `size` bytes) has fired.
    bool FiredInside(const void* owner, std::size_t size) const {
        const auto* begin = static_cast<const char*>(owner);
        for (const void* timer : m_fired) {
            const auto* at = static_cast<const char*>(timer);
            if (at >= begin && at < begin + size)
                return true;
        }
        return false;
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Timer) {
            if (auto* timer = qobject_cast<QTimer*>(watched); timer && timer->isSingleShot())
                m_fired.push_back(timer);
        }
        return false;
    }

  private:
    std::vector<const void*> m_fired;
};

// The paint events a widget gets over one area, told apart from a marker: a small update
// elsewhere that shows the paints asked for before it have all been delivered.
class PaintWatch : public QObject {
  public:
    PaintWatch(QWidget& widget, QRect area, QRect marker)
        : m_widget(widget), m_area(area), m_marker(marker) {
        widget.installEventFilter(this);
    }
    ~PaintWatch() override { m_widget.removeEventFilter(this); }

    // Runs `action`, then asks for the marker's paint and waits for it: the number of paint
    // events over the area in between (0 when the action asked for none).
    int PaintsOver(const std::function<void()>& action) {
        m_areaPaints = 0;
        m_markerPainted = false;
        action();
        m_widget.update(m_marker);
        if (!QTest::qWaitFor([&] { return m_markerPainted; }, 10000)) {
            ADD_FAILURE() << "the marker was never painted";
            return -1;
        }
        return m_areaPaints;
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_widget && event->type() == QEvent::Paint) {
            const QRegion& region = static_cast<QPaintEvent*>(event)->region();
            m_areaPaints += region.intersects(m_area) ? 1 : 0;
            m_markerPainted = m_markerPainted || region.contains(m_marker);
        }
        return false;
    }

  private:
    QWidget& m_widget;
    QRect m_area, m_marker;
    int m_areaPaints = 0;
    bool m_markerPainted = false;
};

class MainWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(config.isValid());
        // The desktop running the tests takes no part: neither its settings nor a handler of
        // ed2k links it may have.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        qputenv("XDG_CONFIG_DIRS", (config.path() + "/system").toUtf8());
        qputenv("XDG_DATA_HOME", (config.path() + "/data").toUtf8());
        qputenv("XDG_DATA_DIRS", (config.path() + "/system-data").toUtf8());
        SearchEngineTestAccess::SetServerState(engine, SERVER_STATE_CONNECTED);
    }

    void SetServerState(int state) { SearchEngineTestAccess::SetServerState(engine, state); }

    // A search that goes nowhere (the engine has no workers) but is under way for the window.
    void StartASearch(CTessaryDlg& window) {
        window.KeywordEdit()->setText("film");
        window.OnSearch();
    }

    void WriteConfig(const QByteArray& text) {
        QDir().mkpath(config.path() + "/Lorvane");
        QFile file(config.path() + "/Lorvane/config.ini");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    QString ConfigText() const {
        QFile file(config.path() + "/Lorvane/config.ini");
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    MainWindowServices Services() {
        MainWindowServices s;
        s.messageBox = [this](QWidget*, const QString& caption, const QString& text, int kind) {
            boxes.push_back({caption, text, kind});
            return boxAnswer;
        };
        s.systemMessage = [this](const QString& caption, const QString& text) {
            systemMessages.push_back({caption, text, -1});
        };
        s.openUrl = [this](const QString& address) { opened << address; };
        s.terminate = [this](int code) { exitCodes.push_back(code); };
        s.acquireInstance = [this] { return instanceFree; };
        s.loadHelper = [this] { return helperPresent; };
        s.startWorkers = [this](SearchEngine&) { ++workerStarts; };
        s.tickCount = [this] { return now; };
        s.frameClock = frameClock;
        s.handoff.messageBox = s.messageBox;
        s.handoff.systemMessage = [this](QWidget*, const QString& caption, const QString& text) {
            systemMessages.push_back({caption, text, -1});
        };
        s.handoff.openUrl = s.openUrl;
        s.handoff.startProcess = [](const QString&, const QStringList&) { return false; };
        return s;
    }

    // A started window, shown as the program shows it.
    std::unique_ptr<CTessaryDlg> Start() {
        auto window = std::make_unique<CTessaryDlg>(engine, Services());
        EXPECT_TRUE(window->OnInitDialog());
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }

    void AddRows(CTessaryDlg& window, int n) {
        for (int i = 0; i < n; ++i)
            window.AddRow(Row("film"), 0);
    }

    SearchEngine engine;         // never started: the window's tests need no network
    std::uint32_t now = 100000;  // the tick count the window reads
    FrameClock frameClock;       // the clock rows are paced by; empty: the real one
    QTemporaryDir config;
    std::vector<Box> boxes;
    std::vector<Box> systemMessages;
    QStringList opened;
    std::vector<int> exitCodes;
    int boxAnswer = DLG_RESULT_OK;
    bool instanceFree = true;
    bool helperPresent = true;
    int workerStarts = 0;
};

TEST_F(MainWindow, StartsOnTheEmuleTabWhenTheHelperLoads) {
    auto w = Start();
    EXPECT_EQ(workerStarts, 1);
    EXPECT_TRUE(systemMessages.empty());
    EXPECT_EQ(engine.CurrentEngine(), ENGINE_EMULE);
    EXPECT_TRUE(w->ResultList()->isVisible());
    EXPECT_FALSE(w->Browser()->isVisible());
    EXPECT_EQ(w->Tab(1)->GetState(), STATE_PRESSED);
    EXPECT_EQ(w->Tab(0)->GetState(), STATE_NORMAL);
    EXPECT_EQ(w->windowTitle(), "Quillon");
    EXPECT_EQ(w->size(), QSize(1280, 800));
    EXPECT_EQ(w->GetNormalRect(), w->geometry());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(w->x(), screen.x() + (screen.width() - 1280) / 2);
    EXPECT_EQ(w->y(), screen.y() + (screen.height() - 800) / 2);
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
}

TEST_F(MainWindow, WithoutTheHelperSaysSoOnceAndStaysOnTheFirstTab) {
    helperPresent = false;
    auto w = Start();
    ASSERT_EQ(systemMessages.size(), 1u);
    const QString text = QStringLiteral("核心文件被删除，无法运行，请检查杀毒软件");
    EXPECT_EQ(systemMessages[0].caption, text);
    EXPECT_EQ(systemMessages[0].text, text);
    EXPECT_EQ(engine.CurrentEngine(), ENGINE_SITE_TAB1);
    EXPECT_FALSE(w->ResultList()->isVisible());
    EXPECT_TRUE(w->Browser()->isVisible());
    EXPECT_EQ(w->Tab(0)->GetState(), STATE_PRESSED);
    EXPECT_TRUE(exitCodes.empty());
}

TEST_F(MainWindow, ASecondInstanceSaysSoAndEndsWithZero) {
    instanceFree = false;
    CTessaryDlg window(engine, Services());
    EXPECT_FALSE(window.OnInitDialog());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("信息提示"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("您已经打过了本软件，不能重复打开"));
    EXPECT_EQ(boxes[0].kind, BOX_OK);
    EXPECT_EQ(exitCodes, std::vector<int>{0});
    EXPECT_EQ(workerStarts, 0);
}

TEST_F(MainWindow, SearchOnTheEmuleEngine) {
    auto w = Start();
    AddRows(*w, 3);

    // An empty box changes nothing.
    w->OnSearch();
    EXPECT_EQ(w->ResultList()->GetItemCount(), 3);
    EXPECT_EQ(w->SearchActive(), 0);

    // Still connecting: the box, an empty list, and no search in progress.
    SetServerState(SERVER_STATE_CONNECTING);
    w->KeywordEdit()->setText("matrix");
    w->OnSearch();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("正在连接Emule服务器，请3秒后再试..."));
    EXPECT_EQ(boxes[0].kind, BOX_OK);
    EXPECT_EQ(w->ResultList()->GetItemCount(), 0);
    EXPECT_EQ(w->SearchActive(), 0);

    // Connected: the keyword goes out, the list starts empty.
    SetServerState(SERVER_STATE_CONNECTED);
    AddRows(*w, 2);
    w->OnSearch();
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(w->SearchActive(), 1);
    EXPECT_EQ(w->ResultList()->GetItemCount(), 0);
    EXPECT_EQ(QString::fromUtf16(w->KeywordBuffer()), "matrix");
}

TEST_F(MainWindow, ARefusedKeywordIsExplainedAndStaysInTheBox) {
    auto w = Start();
    w->KeywordEdit()->setText("film AND");
    w->OnSearch();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("信息提示"));
    EXPECT_TRUE(boxes[0].text.contains("AND")) << boxes[0].text.toStdString();
    EXPECT_EQ(w->KeywordEdit()->text(), "film AND");
    EXPECT_EQ(w->SearchActive(), 0);
}

TEST_F(MainWindow, TheKeywordIsReadUpTo999Characters) {
    auto w = Start();
    for (int length : {999, 1000, 1500}) {
        w->KeywordEdit()->setText(QString(length, QChar('x')));
        w->OnSearch();
        EXPECT_EQ(QString::fromUtf16(w->KeywordBuffer()).size(), 999) << length;
    }
}

TEST_F(MainWindow, SiteEnginesOpenTheQueryPageForTheKeywordAsTyped) {
    WriteConfig(
        "[SITES]\nSite1=http://127.0.0.1:9\nSite3=http://127.0.0.1:9\n"
        "Site4=http://127.0.0.1:9/\n");
    auto w = Start();
    QSignalSpy navigated(w->Browser(), &CExplorer1::navigated);
    const QString keyword = QStringLiteral("星球 大战");
    w->KeywordEdit()->setText(keyword);

    const struct {
        void (CTessaryDlg::*tab)();
        int engine;
        QString url;
    } cases[] = {
        {&CTessaryDlg::OnTabSite1, ENGINE_SITE_TAB1, "http://127.0.0.1:9/q/" + keyword + ".html"},
        {&CTessaryDlg::OnTabSite3, ENGINE_SITE_TAB3,
         "http://127.0.0.1:9/search/" + keyword + ".html"},
        {&CTessaryDlg::OnTabSite4, ENGINE_SITE_TAB4,
         "http://127.0.0.1:9/search/" + keyword + "_ctime_1.html"},
    };
    for (const auto& c : cases) {
        navigated.clear();
        (w.get()->*c.tab)();
        EXPECT_EQ(engine.CurrentEngine(), c.engine);
        ASSERT_EQ(navigated.size(), 1);
        EXPECT_EQ(navigated[0][0].toString(), c.url);

        // The search command on the same engine opens the same page and clears the list.
        AddRows(*w, 1);
        navigated.clear();
        w->OnSearch();
        ASSERT_EQ(navigated.size(), 1);
        EXPECT_EQ(navigated[0][0].toString(), c.url);
        EXPECT_EQ(QString::fromUtf16(w->KeywordBuffer()), c.url);
        EXPECT_EQ(w->ResultList()->GetItemCount(), 0);
        EXPECT_EQ(w->SearchActive(), 1);
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MainWindow, AnEmptyBoxOpensTheHomePagesAndAnUnsetSiteExplainsItself) {
    WriteConfig("[SITES]\nSite4=http://127.0.0.1:9\n");
    auto w = Start();
    QSignalSpy navigated(w->Browser(), &CExplorer1::navigated);
    w->OnTabSite4();
    ASSERT_EQ(navigated.size(), 1);
    EXPECT_EQ(navigated[0][0].toString(),
              QStringLiteral("http://127.0.0.1:9/search/热门_ctime_1.html"));
    navigated.clear();
    w->OnTabSite1();
    ASSERT_EQ(navigated.size(), 1);
    EXPECT_TRUE(navigated[0][0].toString().contains("site-not-set.html"));
}

TEST_F(MainWindow, AQueryUrlTooLongForTheBufferIsRefusedNotCut) {
    WriteConfig("[SITES]\nSite3=http://127.0.0.1:9\n");
    auto w = Start();
    w->OnTabSite3();
    QSignalSpy navigated(w->Browser(), &CExplorer1::navigated);
    w->KeywordEdit()->setText(QString(999, QChar('k')));
    w->OnSearch();
    EXPECT_EQ(navigated.size(), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(boxes[0].text.isEmpty());
}

TEST_F(MainWindow, TabsKeepOrClearTheRows) {
    auto w = Start();
    StartASearch(*w);
    AddRows(*w, 4);
    w->OnTabSite3();
    EXPECT_EQ(w->ResultList()->GetItemCount(), 4);
    EXPECT_EQ(w->SearchActive(), 1);
    EXPECT_FALSE(w->ResultList()->isVisible());

    w->OnTabEmule();
    EXPECT_EQ(w->ResultList()->GetItemCount(), 0);
    EXPECT_EQ(w->SearchActive(), 0);
    EXPECT_TRUE(w->ResultList()->isVisible());
    EXPECT_FALSE(w->Browser()->isVisible());

    // Even when the eMule tab is already in front.
    StartASearch(*w);
    AddRows(*w, 2);
    w->OnCommand(EngineByIndex(ENGINE_EMULE)->commandId);
    EXPECT_EQ(w->ResultList()->GetItemCount(), 0);
    EXPECT_EQ(w->SearchActive(), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(w->Tab(i)->GetState(), i == 1 ? STATE_PRESSED : STATE_NORMAL) << i;
}

TEST_F(MainWindow, RowsFromAReaderThreadArriveInOrderWithoutWaitingForTheWindow) {
    auto w = Start();
    const ResultRowSink sink = w->MakeRowSink();
    // The reader finishes while the window thread is busy joining it: nothing waits for it.
    const std::uint64_t generation = engine.ResultListGeneration();
    std::thread reader([&] {
        for (int i = 0; i < 500; ++i)
            sink(ResultRows{
                generation, {Row(std::to_string(i).c_str())}, {ResultOrigin{}}, {}, nullptr});
    });
    reader.join();
    EXPECT_EQ(w->ResultList()->GetItemCount(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->ResultList()->GetItemCount() == 500; }, 10000))
        << w->ResultList()->GetItemCount() << " rows";
    for (int i = 0; i < 500; ++i)
        ASSERT_STREQ(w->ResultList()->GetItem(i)->row.szFileName, std::to_string(i).c_str());
}

// A reader may have made its rows just before the user emptied the list (a new search, the
// eMule tab): they belong to what was emptied, even if the window takes them only afterwards.
TEST_F(MainWindow, RowsMadeBeforeTheListWasEmptiedStayOut) {
    auto w = Start();
    const ResultRowSink sink = w->MakeRowSink();
    const std::uint64_t before = engine.ResultListGeneration();
    w->OnTabEmule();
    // Made before the tab emptied the list, handed over after it.
    sink(ResultRows{before, {Row("old")}, {ResultOrigin{}}, {}, nullptr});
    sink(ResultRows{engine.ResultListGeneration(), {Row("new")}, {ResultOrigin{}}, {}, nullptr});
    QCoreApplication::sendPostedEvents();  // both queued hand-overs
    ASSERT_EQ(w->ResultList()->GetItemCount(), 1);
    EXPECT_STREQ(w->ResultList()->GetItem(0)->row.szFileName, "new");
}

// The readers' answers wait in a buffer and reach the list at most once a frame: all that came
// before the window's thread takes them go in together, what comes later in the same frame waits
// for its end. Rows that wait while the list is emptied stay out. The frame's clock stands still
// until the test moves it on.
TEST_F(MainWindow, AnswersReachTheListAtMostOnceAFrame) {
    std::int64_t frameNow = 70000;
    frameClock = [&frameNow] { return frameNow; };
    auto w = Start();
    const ResultRowSink sink = w->MakeRowSink();
    auto names = [&] {
        std::vector<std::string> out;
        for (int i = 0; i < w->ResultList()->GetItemCount(); ++i)
            out.emplace_back(w->ResultList()->GetItem(i)->row.szFileName);
        return out;
    };
    auto fromReader = [&](std::vector<const char*> rows) {
        const std::uint64_t generation = engine.ResultListGeneration();
        std::thread reader([&] {
            for (const char* name : rows)
                sink(ResultRows{generation, {Row(name)}, {ResultOrigin{}}, {}, nullptr});
        });
        reader.join();
    };
    // The rows the list holds once the window's thread has handled everything queued so far.
    auto namesAfterQueuedCalls = [&] {
        bool reached = false;
        QMetaObject::invokeMethod(
            w.get(), [&] { reached = true; }, Qt::QueuedConnection);
        EXPECT_TRUE(QTest::qWaitFor([&] { return reached; }, 10000));
        return names();
    };

    fromReader({"a1", "a2", "a3"});
    EXPECT_EQ(namesAfterQueuedCalls(), (std::vector<std::string>{"a1", "a2", "a3"}));

    // Within the same frame: they wait.
    fromReader({"b1", "b2"});
    EXPECT_EQ(namesAfterQueuedCalls(), (std::vector<std::string>{"a1", "a2", "a3"}));
    frameNow += 16;
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->ResultList()->GetItemCount() == 5; }, 10000))
        << w->ResultList()->GetItemCount() << " rows";
    EXPECT_EQ(names(), (std::vector<std::string>{"a1", "a2", "a3", "b1", "b2"}));

    // Made for the list, waiting, and the list is emptied before the frame ends.
    fromReader({"c1"});
    EXPECT_EQ(namesAfterQueuedCalls().size(), 5u);
    w->OnTabEmule();
    fromReader({"d1"});
    frameNow += 16;
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->ResultList()->GetItemCount() > 0; }, 10000));
    EXPECT_EQ(namesAfterQueuedCalls(), (std::vector<std::string>{"d1"}));
}

TEST_F(MainWindow, RowsStopAtTheListLimit) {
    auto w = Start();
    AddRows(*w, 2005);
    EXPECT_EQ(w->ResultList()->GetItemCount(), 2000);
}

TEST_F(MainWindow, TheStatusLineFollowsTheSearchAndRepaintsOnlyOnChange) {
    SetServerState(SERVER_STATE_CONNECTING);
    const SingleShotTimers timers;
    auto w = Start();
    w->UpdateStatusLine();
    EXPECT_EQ(w->GetStatusLine().status, QStringLiteral("状态: 连接Emule服务器中，请耐心等待..."));

    // The window repaints itself whole once, a while after it starts: that is behind us before
    // the paints are counted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return timers.FiredInside(w.get(), sizeof *w); }, 20000));
    const MainLayout l = ComputeMainLayout(w->width(), w->height());
    PaintWatch paints(*w, l.resultsText.united(l.statusText), QRect(600, 10, 4, 4));
    ASSERT_GE(paints.PaintsOver([] {}), 0);

    // The same line again paints nothing, whoever asks: the test or the window's timer.
    EXPECT_EQ(paints.PaintsOver([&] {
        w->UpdateStatusLine();
        w->UpdateStatusLine();
    }),
              0);
    // A changed line is painted.
    EXPECT_GE(paints.PaintsOver([&] {
        SetServerState(SERVER_STATE_CONNECTED);
        w->UpdateStatusLine();
    }),
              1);
    EXPECT_EQ(w->GetStatusLine().status, QStringLiteral("状态: 无"));
    EXPECT_EQ(paints.PaintsOver([&] { w->UpdateStatusLine(); }), 0);

    StartASearch(*w);
    w->UpdateStatusLine();
    EXPECT_EQ(w->GetStatusLine().status, QStringLiteral("状态: 搜索中..."));
    AddRows(*w, 2);
    // The timer picks the change up by itself.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return w->GetStatusLine().status == QStringLiteral("状态: 搜索完成."); }, 5000))
        << w->GetStatusLine().status.toStdString();
    EXPECT_EQ(w->GetStatusLine().results, QStringLiteral("本页搜索结果: 2个"));
    w->OnTabSite3();
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->GetStatusLine().results.isEmpty(); }, 5000))
        << w->GetStatusLine().results.toStdString();
    EXPECT_TRUE(w->GetStatusLine().status.isEmpty());
}

TEST_F(MainWindow, PaintsTheSkinAndTheStatusLine) {
    auto w = Start();
    StartASearch(*w);
    AddRows(*w, 1);
    w->UpdateStatusLine();
    const QImage shot = w->grab().toImage();
    ASSERT_EQ(shot.size(), QSize(1280, 800));
    EXPECT_EQ(shot.pixelColor(700, 20), QColor(0, 121, 107));   // the dark band
    EXPECT_EQ(shot.pixelColor(2, 400), QColor(128, 203, 196));  // the light side border
    const MainLayout l = ComputeMainLayout(1280, 800);
    auto count = [&](QRect box, auto match) {
        int n = 0;
        for (int y = box.top(); y <= box.bottom() && y < shot.height(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                n += match(shot.pixelColor(x, y));
        return n;
    };
    const int red = count(l.statusText, [](QColor c) { return c == QColor(255, 80, 80); });
    const int white = count(l.resultsText, [](QColor c) { return c == QColor(Qt::white); });
    const int label = count(l.versionLabel, [](QColor c) { return c == QColor(Qt::white); });
    EXPECT_GT(red, 30);
    EXPECT_GT(white, 30);
    EXPECT_GT(label, 10);
}

TEST_F(MainWindow, WindowModesByButtonsAndBand) {
    auto w = Start();
    const QRect normal = w->GetNormalRect();
    w->move(normal.topLeft() + QPoint(40, 30));  // dragged somewhere

    w->OnCommand(ID_BTN_MAXIMIZE);
    EXPECT_EQ(w->FullScreen(), 1);
    EXPECT_EQ(w->geometry(), w->WorkArea());
    EXPECT_TRUE(w->RestoreButton()->isVisible());
    EXPECT_FALSE(w->MaximizeButton()->isVisible());
    EXPECT_TRUE(ConfigText().contains("FullScreen=1"));

    w->OnCommand(ID_BTN_RESTORE);
    EXPECT_EQ(w->FullScreen(), 0);
    EXPECT_EQ(w->geometry(), normal);  // where it started, not where it was dragged
    EXPECT_TRUE(w->MaximizeButton()->isVisible());
    EXPECT_TRUE(ConfigText().contains("FullScreen=0"));

    // A double click on bare band toggles; below the band it does not.
    QTest::mouseDClick(w.get(), Qt::LeftButton, {}, QPoint(700, 20));
    EXPECT_EQ(w->FullScreen(), 1);
    QTest::mouseDClick(w.get(), Qt::LeftButton, {}, QPoint(700, CAPTION_BAND_HEIGHT + 5));
    EXPECT_EQ(w->FullScreen(), 1);
    QTest::mouseDClick(w.get(), Qt::LeftButton, {}, QPoint(700, CAPTION_BAND_HEIGHT - 1));
    EXPECT_EQ(w->FullScreen(), 0);
    EXPECT_TRUE(ConfigText().contains("FullScreen=0"));
}

TEST_F(MainWindow, TheWindowManagersMaximizeMovesButChangesNoSetting) {
    auto w = Start();
    w->setWindowState(Qt::WindowMaximized);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->geometry() == w->WorkArea(); }, 5000));
    EXPECT_EQ(w->FullScreen(), 0);
    EXPECT_FALSE(QFile::exists(config.path() + "/Lorvane/config.ini"));
    EXPECT_TRUE(w->MaximizeButton()->isVisible());
}

TEST_F(MainWindow, FullScreenFromTheSettingsAtStart) {
    WriteConfig("[OPTIONS]\nFullScreen=1\n");
    auto w = Start();
    EXPECT_EQ(w->GetNormalRect().size(), QSize(1280, 800));
    EXPECT_EQ(w->geometry(), w->WorkArea());
    EXPECT_TRUE(w->RestoreButton()->isVisible());
    EXPECT_FALSE(w->MaximizeButton()->isVisible());
    w->OnRestoreButton();
    EXPECT_TRUE(ConfigText().contains("FullScreen=0"));
}

TEST_F(MainWindow, ClosingAsksFirstButEscEndsAtOnce) {
    auto w = Start();
    boxAnswer = DLG_RESULT_CANCEL;
    w->OnCommand(ID_BTN_CLOSE);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("您确定要关闭本软件?"));
    EXPECT_EQ(boxes[0].kind, BOX_OKCANCEL);
    EXPECT_TRUE(exitCodes.empty());

    boxAnswer = DLG_RESULT_OK;
    w->OnCommand(ID_TRAY_EXIT);
    EXPECT_EQ(exitCodes, std::vector<int>{0});

    exitCodes.clear();
    boxes.clear();
    QTest::keyClick(w.get(), Qt::Key_Escape);
    EXPECT_EQ(exitCodes, std::vector<int>{0});
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MainWindow, OneEnterPressStartsOneSearch) {
    auto w = Start();
    SetServerState(SERVER_STATE_CONNECTING);  // every search then shows one box
    w->KeywordEdit()->setText("abc");
    w->KeywordEdit()->setFocus();
    QTest::keyClick(w->KeywordEdit(), Qt::Key_Return);
    EXPECT_EQ(boxes.size(), 1u);
    QTest::keyClick(w->KeywordEdit(), Qt::Key_Return);  // within two seconds
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(exitCodes.empty());

    now += ENTER_REPEAT_MS + 1;
    QTest::keyClick(w->KeywordEdit(), Qt::Key_Return);
    EXPECT_EQ(boxes.size(), 2u);

    // The Enter that closed a message box lets go over this window: no search from that.
    now += ENTER_REPEAT_MS + 1;
    QTest::keyRelease(w->KeywordEdit(), Qt::Key_Return);
    EXPECT_EQ(boxes.size(), 2u);
}

// Keywords the user searched with, by Enter or the search command, on the eMule engine and on
// a site, go to the top of the history and into the settings file at once; a refused keyword, a
// search that could not go out while connecting, and the hot-word button's keyword do not.
TEST_F(MainWindow, SearchedKeywordsAreRememberedRefusedAndHotWordsAreNot) {
    WriteConfig(
        "; mine\n[OPTIONS]\nFullScreen=0\n[HISTORY]\n1=\"old\"\n[SITES]\n"
        "Site3=http://127.0.0.1:9\n");
    auto w = Start();
    ASSERT_EQ(w->KeywordEdit()->History(), QStringList{"old"});

    enum How { Command, EnterKey, HotWord };
    const struct {
        const char* name;
        void (CTessaryDlg::*tab)();
        int serverState;
        QString keyword;
        How how;
        QStringList history;  // afterwards
    } cases[] = {
        {"eMule",
         &CTessaryDlg::OnTabEmule,
         SERVER_STATE_CONNECTED,
         "film",
         Command,
         {"film", "old"}},
        {"refused",
         &CTessaryDlg::OnTabEmule,
         SERVER_STATE_CONNECTED,
         "film AND",
         Command,
         {"film", "old"}},
        {"still connecting",
         &CTessaryDlg::OnTabEmule,
         SERVER_STATE_CONNECTING,
         "matrix",
         Command,
         {"film", "old"}},
        {"hot word",
         &CTessaryDlg::OnTabEmule,
         SERVER_STATE_CONNECTED,
         "",
         HotWord,
         {"film", "old"}},
        {"again, other case",
         &CTessaryDlg::OnTabEmule,
         SERVER_STATE_CONNECTED,
         "OLD",
         EnterKey,
         {"OLD", "film"}},
        {"a site",
         &CTessaryDlg::OnTabSite3,
         SERVER_STATE_CONNECTED,
         QStringLiteral(" 星球 大战"),
         Command,
         {QStringLiteral(" 星球 大战"), "OLD", "film"}},
    };
    for (const auto& c : cases) {
        (w.get()->*c.tab)();
        SetServerState(c.serverState);
        w->KeywordEdit()->setText(c.keyword);
        if (c.how == Command) {
            w->OnSearch();
        } else if (c.how == HotWord) {
            w->OnRandomKeyword();
            // It did search, with a keyword of its own.
            EXPECT_EQ(w->SearchActive(), 1) << c.name;
            EXPECT_FALSE(w->KeywordEdit()->text().isEmpty()) << c.name;
        } else {
            now += ENTER_REPEAT_MS + 1;
            w->KeywordEdit()->setFocus();
            QTest::keyClick(w->KeywordEdit(), Qt::Key_Return);
        }
        EXPECT_EQ(w->KeywordEdit()->History(), c.history) << c.name;
    }
    EXPECT_EQ(boxes.size(), 2u);  // the refusal and the connecting notice
    EXPECT_EQ(ConfigText(), QStringLiteral("; mine\n[OPTIONS]\nFullScreen=0\n[HISTORY]\n"
                                           "1=\" 星球 大战\"\n2=\"OLD\"\n3=\"film\"\n[SITES]\n"
                                           "Site3=http://127.0.0.1:9\n"));

    // In the box: Up gives the newest, then older; the drop-down lists them all.
    w->KeywordEdit()->setText("");
    w->KeywordEdit()->setFocus();
    QTest::keyClick(w->KeywordEdit(), Qt::Key_Up);
    EXPECT_EQ(w->KeywordEdit()->text(), QStringLiteral(" 星球 大战"));
    QTest::keyClick(w->KeywordEdit(), Qt::Key_Up);
    EXPECT_EQ(w->KeywordEdit()->text(), "OLD");
    QTest::keyClick(w->KeywordEdit(), Qt::Key_F4);
    QListWidget* popup = w->KeywordEdit()->HistoryPopup();
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(popup->isVisible());
    ASSERT_EQ(popup->count(), 3);
    EXPECT_EQ(popup->item(0)->text(), QStringLiteral(" 星球 大战"));
    EXPECT_EQ(popup->item(2)->text(), "film");
    // Enter in the list chooses; it starts no search (no new notice, the list stays as it is).
    AddRows(*w, 1);
    QTest::keyClick(popup, Qt::Key_End);
    QTest::keyClick(popup, Qt::Key_Return);
    EXPECT_EQ(w->KeywordEdit()->text(), "film");
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(w->KeywordEdit()->History().first(), QStringLiteral(" 星球 大战"));
    EXPECT_EQ(w->ResultList()->GetItemCount(), 1);
}

TEST_F(MainWindow, TrayAndBossKey) {
    auto w = Start();
    EXPECT_EQ(w->OnTrayNotify(127, TrayClick::Left), 1);

    QStringList items;
    for (QAction* a : w->TrayMenu()->actions())
        items << a->text();
    EXPECT_EQ(items, (QStringList{QStringLiteral("老板键(Alt+A)"), QStringLiteral("Tavrin软件主页"),
                                  QStringLiteral("合并相同文件"), QStringLiteral("关闭本软件")}));
    w->TrayMenu()->actions()[0]->trigger();  // shows the key only
    EXPECT_TRUE(exitCodes.empty());
    EXPECT_TRUE(boxes.empty());
    w->TrayMenu()->actions()[1]->trigger();
    EXPECT_EQ(opened, QStringList{w->Sites().SiteAddress});

    w->OnBossHotKey();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->OnTrayNotify(TRAY_ICON_ID, TrayClick::Left), 0);
    EXPECT_TRUE(w->isVisible());
    w->OnBossHotKey();
    EXPECT_FALSE(w->isVisible());
    w->OnBossHotKey();
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->TrayIcon()->isVisible());
}

// "MergeDuplicates" merges only when it reads "1".
TEST_F(MainWindow, MergingIsOnOnlyWhenTheSettingSaysOne) {
    const struct {
        const char* file;
        bool merge;
    } cases[] = {
        {"", false},
        {"[OPTIONS]\nFullScreen=0\n", false},
        {"[OPTIONS]\nMergeDuplicates=1\n", true},
        {"[options]\nmergeduplicates = 1 \n", true},
        {"[OPTIONS]\nMergeDuplicates=0\n", false},
        {"[OPTIONS]\nMergeDuplicates=01\n", false},
        {"[OPTIONS]\nMergeDuplicates=2\n", false},
        {"[OPTIONS]\nMergeDuplicates=yes\n", false},
        {"[OPTIONS]\nMergeDuplicates=\n", false},
        {"[OTHER]\nMergeDuplicates=1\n", false},
    };
    for (const auto& c : cases) {
        WriteConfig(c.file);
        EXPECT_EQ(LoadMergeDuplicates(), c.merge) << c.file;
    }
}

// The tray's "合并相同文件" shows the setting, writes it at each click (keeping the rest of the
// file), and the engine merges from the next search on, never the running one.
TEST_F(MainWindow, TheTrayItemSwitchesMergingFromTheNextSearch) {
    WriteConfig("; mine\n[OPTIONS]\nFullScreen=0\nMergeDuplicates=1\nKadBootstrap=1.2.3.4:5\n");
    auto w = Start();
    QStringList items;
    for (QAction* a : w->TrayMenu()->actions())
        items << a->text();
    EXPECT_EQ(items, (QStringList{QStringLiteral("老板键(Alt+A)"), QStringLiteral("Tavrin软件主页"),
                                  QStringLiteral("合并相同文件"), QStringLiteral("关闭本软件")}));
    QAction* merge = w->TrayMenu()->actions()[2];
    ASSERT_TRUE(merge->isCheckable());
    EXPECT_TRUE(merge->isChecked());
    EXPECT_TRUE(w->MergeDuplicates());
    StartASearch(*w);
    EXPECT_TRUE(SearchEngineTestAccess::Merging(engine));

    const struct {
        bool checked;
        const char* line;
    } steps[] = {
        {false, "MergeDuplicates=0"}, {true, "MergeDuplicates=1"}, {false, "MergeDuplicates=0"}};
    for (const auto& step : steps) {
        const bool before = SearchEngineTestAccess::Merging(engine);
        merge->trigger();
        EXPECT_EQ(merge->isChecked(), step.checked) << step.line;
        EXPECT_EQ(w->MergeDuplicates(), step.checked) << step.line;
        // The lines before the searched keywords' section are kept as they were.
        const QString text = ConfigText();
        EXPECT_EQ(text.left(text.indexOf("[HISTORY]")),
                  QString("; mine\n[OPTIONS]\nFullScreen=0\n") + step.line +
                      "\nKadBootstrap=1.2.3.4:5\n");
        // The running list goes on as it began; the next search follows the item.
        EXPECT_EQ(SearchEngineTestAccess::Merging(engine), before) << step.line;
        StartASearch(*w);
        EXPECT_EQ(SearchEngineTestAccess::Merging(engine), step.checked) << step.line;
    }
    // The command from elsewhere than a click moves the check mark too.
    w->OnCommand(ID_TRAY_MERGE_DUPLICATES);
    EXPECT_TRUE(merge->isChecked());
    EXPECT_TRUE(ConfigText().contains("MergeDuplicates=1"));
    EXPECT_TRUE(exitCodes.empty());
    EXPECT_TRUE(boxes.empty());
}

// Updates of merged rows set the sources of the row with that hash, in place: the order stays,
// an update for a file the list does not show changes nothing, and updates made before the list
// was emptied stay out.
TEST_F(MainWindow, SourceUpdatesChangeTheirRowInPlace) {
    auto w = Start();
    const ResultRowSink sink = w->MakeRowSink();
    auto row = [](const char* name, const char* hash, int sources) {
        _ResultRow_Info r{};
        std::snprintf(r.szFileName, sizeof r.szFileName, "%s", name);
        std::snprintf(r.szSizeText, sizeof r.szSizeText, "1.00 MB");
        std::snprintf(r.szLink, sizeof r.szLink, "ed2k://|file|%s|1048576|%s|/", name, hash);
        r.nSources = sources;
        return r;
    };
    auto hash = [](const char* hex) { return ed2k::md4_hash::fromString(hex); };
    const char* a = "AA000000000000000000000000000001";
    const char* b = "BB000000000000000000000000000002";
    const char* c = "CC000000000000000000000000000003";
    auto sources = [&] {
        std::vector<std::pair<std::string, int>> out;
        for (int i = 0; i < w->ResultList()->GetItemCount(); ++i) {
            const _ListWnd_Info* item = w->ResultList()->GetItem(i);
            out.emplace_back(item->row.szFileName, item->row.nSources);
        }
        return out;
    };
    auto taken = [&] {
        bool reached = false;
        QMetaObject::invokeMethod(
            w.get(), [&] { reached = true; }, Qt::QueuedConnection);
        return QTest::qWaitFor([&] { return reached && w->ResultList()->GetItemCount() > 0; },
                               10000);
    };
    const std::uint64_t generation = engine.ResultListGeneration();
    ResultRows first{generation,
                     {row("a|b", a, 4), row("b", b, 9)},
                     {ResultOrigin{}, ResultOrigin{}},
                     {},
                     nullptr};
    sink(std::move(first));
    ASSERT_TRUE(taken());
    w->OnSortBySources();
    const auto sorted = sources();
    sink(ResultRows{generation, {}, {}, {{hash(a), 7}, {hash(c), 99}}, nullptr});
    sink(ResultRows{generation, {}, {}, {{hash(a), 12}}, nullptr});
    ASSERT_TRUE(QTest::qWaitFor([&] { return sources() != sorted; }, 10000));
    // Sorted by sources before (4 before 9), a keeps its place with 12: the sort is not redone.
    EXPECT_EQ(sorted, (std::vector<std::pair<std::string, int>>{{"a|b", 4}, {"b", 9}}));
    EXPECT_EQ(sources(), (std::vector<std::pair<std::string, int>>{{"a|b", 12}, {"b", 9}}));

    const std::uint64_t old = engine.ResultListGeneration();
    w->OnTabEmule();
    sink(
        ResultRows{engine.ResultListGeneration(), {row("b", b, 9)}, {ResultOrigin{}}, {}, nullptr});
    sink(ResultRows{old, {}, {}, {{hash(b), 50}}, nullptr});
    sink(ResultRows{
        engine.ResultListGeneration(), {row("marker", c, 1)}, {ResultOrigin{}}, {}, nullptr});
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->ResultList()->GetItemCount() == 2; }, 10000));
    EXPECT_EQ(sources(), (std::vector<std::pair<std::string, int>>{{"b", 9}, {"marker", 1}}));
}

TEST_F(MainWindow, RowButtonsActOnTheirRowOnly) {
    auto w = Start();
    w->AddRow(Row("film"), 0);
    boxAnswer = DLG_RESULT_CANCEL;

    w->OnRowButton(1, 0);  // no such row
    w->OnRowButton(0, 3);  // no such button
    EXPECT_TRUE(boxes.empty());

    w->OnRowButton(0, 0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "ed2k://|file|film|1048576|00|/");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, BOX_COPIED_COUNTDOWN);

    // Without the download manager: its prompt, then the usual confirmation.
    boxes.clear();
    w->OnRowButton(0, 2);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].kind, BOX_OKCANCEL);
    EXPECT_EQ(boxes[1].kind, BOX_SUBMITTED_COUNTDOWN);
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(MainWindow, HidingTheWindowDoesNotEndTheProgramsLoop) {
    CTessaryDlg window(engine, Services());
    bool shownAgain = false;
    QTimer::singleShot(100, &window, [&] {
        window.OnMinimizeToTray();
        window.OnBossHotKey();  // hidden
        window.OnBossHotKey();  // shown
        window.OnBossHotKey();  // hidden again, and the loop runs on
        QTimer::singleShot(100, &window, [&] {
            window.OnBossHotKey();
            shownAgain = window.isVisible();
            QCoreApplication::exit(7);
        });
    });
    EXPECT_EQ(window.DoModal(), 7);
    EXPECT_TRUE(shownAgain);
}

TEST_F(MainWindow, SortButtonsAlternateTheOrder) {
    auto w = Start();
    for (const char* name : {"b", "c", "a"})
        w->AddRow(Row(name), 0);
    auto names = [&] {
        std::string s;
        for (int i = 0; i < w->ResultList()->GetItemCount(); ++i)
            s += w->ResultList()->GetItem(i)->row.szFileName;
        return s;
    };
    // The first press sorts ascending, the next one descending, the third ascending again.
    w->OnCommand(ID_SORT_NAME);
    EXPECT_EQ(names(), "abc");
    w->OnCommand(ID_SORT_NAME);
    EXPECT_EQ(names(), "cba");
    w->OnCommand(ID_SORT_NAME);
    EXPECT_EQ(names(), "abc");
}

// ---- the server list ------------------------------------------------------------------------

// A server.met of servers at 10.0.0.<n> (or <prefix>.<n>), each with a name tag, as eMule lays
// it down.
QByteArray ServerMet(const std::vector<std::pair<int, QByteArray>>& servers,
                     const char* prefix = "\x0A\x00\x00") {
    QByteArray b(1, '\x0E');
    auto u16 = [&](unsigned v) { b.append(char(v & 0xFF)).append(char(v >> 8)); };
    auto u32 = [&](unsigned v) { u16(v & 0xFFFF), u16(v >> 16); };
    u32(static_cast<unsigned>(servers.size()));
    for (const auto& [n, name] : servers) {
        b.append(prefix, 3).append(char(n));
        u16(4660 + static_cast<unsigned>(n));
        u32(1);
        b.append("\x02\x01\x00\x01", 4);
        u16(static_cast<unsigned>(name.size()));
        b.append(name);
    }
    return b;
}

QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

std::vector<std::string> EntryNames(const std::vector<ServerListEntry>& list) {
    std::vector<std::string> names;
    for (const ServerListEntry& e : list)
        names.push_back(e.name + " " + EntryAddress(e) + ":" + std::to_string(e.port));
    return names;
}

// The program's own lines on standard error (Qt's warnings left out).
std::string ProgramLines(const std::string& errors) {
    std::string lines;
    std::istringstream in(errors);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("quillon:", 0) == 0)
            lines += line + "\n";
    }
    return lines;
}

// Starts the engine as the window configured it, only without TCP servers and UDP: the list it
// runs with is made, nothing is connected or sent to.
void StartWithoutNetwork(SearchEngine& engine) {
    SearchEngineConfig config = SearchEngineTestAccess::Config(engine);
    config.searchServers = false;
    config.udp.enabled = false;
    engine.Configure(std::move(config));
    engine.StartSearchWorkers();
}

// The settings folder's server.met when it holds servers, else the built-in table; the list is
// saved back at the end only to the file it came from, and a damaged file is named once and
// never written.
TEST_F(MainWindow, TheServerListComesFromTheSettingsFolder) {
    const QString met = config.path() + "/Lorvane/server.met";
    const QByteArray mine = ServerMet({{1, "first"}, {2, "second"}});
    const QByteArray damaged("\x0E\x01\x00\x00\x00\x0A", 6);
    struct Case {
        const char* what;
        QByteArray file;  // empty: none
        std::vector<std::string> list;
        bool saved;
        std::string first, third;  // the names of slots 0 and 2
        std::string errors;
        bool closeButton = false;  // ends by the close button instead of Esc
    };
    const std::string path = met.toStdString();
    const Case cases[] = {
        {"the user's list",
         mine,
         {"first 10.0.0.1:4661", "second 10.0.0.2:4662"},
         true,
         "first",
         "",
         ""},
        {"a damaged list",
         damaged,
         {},
         false,
         "eMule Sunrise",
         "Sharing-Devils No.2",
         "quillon: Cannot read the server list " + path +
             ": it is not a whole server list: it says it holds 1 servers, more than its bytes "
             "can.\n"},
        {"no list", {}, {}, false, "eMule Sunrise", "Sharing-Devils No.2", ""},
        {"the user's list, closed by the button",
         mine,
         {"first 10.0.0.1:4661", "second 10.0.0.2:4662"},
         true,
         "first",
         "",
         "",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(met);
        if (!c.file.isEmpty()) {
            QDir().mkpath(config.path() + "/Lorvane");
            QFile file(met);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.file);
        }
        SearchEngine own;
        ::testing::internal::CaptureStderr();
        {
            CTessaryDlg window(own, Services());
            ASSERT_TRUE(window.OnInitDialog());
            const std::string errors = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(ProgramLines(errors), c.errors);

            const SearchEngineConfig& given = SearchEngineTestAccess::Config(own);
            EXPECT_EQ(EntryNames(given.serverList), c.list);
            EXPECT_EQ(given.serverListPath, c.saved ? path : std::string());
            EXPECT_STREQ(given.servers[0].name, c.first.c_str());
            EXPECT_STREQ(given.servers[2].name, c.third.c_str());

            // The engine learns of one more server, and the program ends.
            StartWithoutNetwork(own);
            ServerListEntry learnt;
            learnt.ip = {10, 0, 0, 3};
            learnt.port = 4663;
            learnt.name = "learnt";
            EXPECT_EQ(own.MergeServerList({learnt}), 1u);
            exitCodes.clear();
            boxAnswer = DLG_RESULT_OK;
            window.OnCommand(c.closeButton ? ID_BTN_CLOSE : IDCANCEL_COMMAND);
            EXPECT_EQ(exitCodes, std::vector<int>{0});
            own.StopSearchWorkers();
        }
        if (c.saved) {
            std::string error;
            const auto saved = LoadServerList(path, &error);
            ASSERT_TRUE(saved.has_value()) << error;
            EXPECT_EQ(EntryNames(*saved),
                      (std::vector<std::string>{"first 10.0.0.1:4661", "second 10.0.0.2:4662",
                                                "learnt 10.0.0.3:4663"}));
        } else {
            EXPECT_EQ(FileBytes(met), c.file.isEmpty() ? QByteArray("<missing>") : c.file);
        }
    }
}

// With ServerListUrl= set, a list that is due is downloaded and joins the list the engine runs
// with; a damaged list is neither replaced nor downloaded over. The damaged window starts first
// and stays open while the second one's download comes in.
TEST_F(MainWindow, ADownloadedServerListJoinsTheRunningList) {
    quillon::testing::local_http_server http;
    ASSERT_TRUE(http.listening());
    // On the internet (100.64.0.1): a downloaded list names nothing else that is taken.
    const QByteArray list = ServerMet({{1, "downloaded"}}, "\x64\x40\x00");
    quillon::testing::http_answer answer;
    answer.body = list;
    http.set_answer("/server.met", answer);
    WriteConfig("[OPTIONS]\nServerListUrl=" + http.base_url().toUtf8() + "/server.met\n");
    const QString met = config.path() + "/Lorvane/server.met";
    const QByteArray damaged("\x0F", 1);
    {
        QFile file(met);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
        file.close();
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-2),
                                     QFileDevice::FileModificationTime));
    }
    MainWindowServices services = Services();
    services.startWorkers = StartWithoutNetwork;

    SearchEngine first;
    CTessaryDlg damagedWindow(first, services);
    ASSERT_TRUE(damagedWindow.OnInitDialog());
    EXPECT_EQ(first.ServerListSnapshot().size(), 12u);

    // The file is gone now: the next window starts from the built-in table and downloads.
    ASSERT_TRUE(QFile::remove(met));
    SearchEngine second;
    CTessaryDlg window(second, services);
    ASSERT_TRUE(window.OnInitDialog());
    ASSERT_TRUE(http.wait_for_path(QStringLiteral("/server.met")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.ServerListSnapshot().size() == 13; }, 60000))
        << second.ServerListSnapshot().size();
    EXPECT_EQ(EntryNames(second.ServerListSnapshot()).back(), "downloaded 100.64.0.1:4661");
    EXPECT_EQ(FileBytes(met), list);
    EXPECT_EQ(http.paths(), QStringList{"/server.met"}) << "the damaged window downloaded too";
    EXPECT_EQ(first.ServerListSnapshot().size(), 12u);
    first.StopSearchWorkers();
    second.StopSearchWorkers();
}

// ---- blocking files from the list ------------------------------------------------------------

class MainWindowBlocking : public MainWindow {
  protected:
    QString BlocklistPath() const { return config.path() + "/Lorvane/blocklist.txt"; }
    QByteArray BlocklistText() const {
        QFile file(BlocklistPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    }
    void WriteBlocklist(const QByteArray& text) {
        QDir().mkpath(config.path() + "/Lorvane");
        QFile file(BlocklistPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    // alpha, beta, gamma with hashes 0xA1, 0xB2, 0xC3.
    void AddThreeRows(CTessaryDlg& w) {
        w.AddRow(HashedRow("alpha.avi", 0xA1), 1);
        w.AddRow(HashedRow("beta.avi", 0xB2), 2);
        w.AddRow(HashedRow("gamma.avi", 0xC3), 3);
    }
    static QStringList Names(CTessaryDlg& w) {
        QStringList names;
        for (int i = 0; i < w.ResultList()->GetItemCount(); ++i)
            names << QString::fromUtf8(w.ResultList()->GetItem(i)->row.szFileName);
        return names;
    }
    // A right press where row `row` is drawn (unscrolled).
    static void RightPress(CTessaryDlg& w, int row) {
        QTest::mousePress(w.ResultList(), Qt::RightButton, Qt::NoModifier,
                          QPoint(300, row * 55 + 27));
    }
    // Chooses the menu's item `index` for row `row`; the command runs from the event loop.
    void Choose(CTessaryDlg& w, int row, int index) {
        RightPress(w, row);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.RowMenu()->isVisible(); }, 10000));
        w.RowMenu()->actions().at(index)->trigger();
        w.RowMenu()->hide();
    }
    // An answer of the engine, as the readers hand it over: rows with their hashes.
    ResultRows Answer(const std::vector<std::pair<const char*, std::uint8_t>>& files) {
        ResultRows answer;
        answer.generation = engine.ResultListGeneration();
        for (const auto& [name, tag] : files) {
            answer.rows.push_back(HashedRow(name, tag));
            ResultOrigin origin;
            origin.hash = HashOf(tag);
            origin.size = 1048576;
            answer.origins.push_back(origin);
        }
        return answer;
    }
    QString Results(CTessaryDlg& w) {
        w.UpdateStatusLine();
        return w.GetStatusLine().results;
    }
};

TEST_F(MainWindowBlocking, ARightClickOnARowOpensTheMenuAndOutsideEveryRowNone) {
    auto w = Start();
    AddThreeRows(*w);
    w->ResultList()->repaint();  // the rows are placed, as on the screen

    QTest::mousePress(w->ResultList(), Qt::RightButton, Qt::NoModifier, QPoint(300, 3 * 55 + 20));
    QApplication::processEvents();
    EXPECT_FALSE(w->RowMenu()->isVisible()) << "a menu below the last row";

    RightPress(*w, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->RowMenu()->isVisible(); }, 10000));
    QStringList texts;
    for (QAction* action : w->RowMenu()->actions())
        texts << action->text();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("复制链接"), QStringLiteral("屏蔽此文件"),
                                  QStringLiteral("屏蔽文件名含…")}));
    // The list's look: the row band behind the items.
    const QImage menu = w->RowMenu()->grab().toImage();
    const QRect first = w->RowMenu()->actionGeometry(w->RowMenu()->actions().at(0));
    EXPECT_EQ(menu.pixelColor(first.right() - 3, first.center().y()), QColor(33, 158, 244));
    w->RowMenu()->hide();

    // The first item copies the link of the row the menu was opened for, as its first button.
    boxAnswer = DLG_RESULT_CANCEL;
    Choose(*w, 2, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, 10000));
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "ed2k://|file|gamma.avi|1048576|C3000000000000000000000000000000|/");
    EXPECT_EQ(boxes[0].kind, BOX_COPIED_COUNTDOWN);
    EXPECT_EQ(Names(*w), (QStringList{"alpha.avi", "beta.avi", "gamma.avi"}));
}

// "屏蔽此文件" writes the hash, takes the row out at once and counts it; an answer still on its
// way with that file leaves it out too, and a new search counts from nothing.
TEST_F(MainWindowBlocking, BlockingAFileWritesItsHashRemovesItsRowAndCountsIt) {
    WriteBlocklist("# mine\r\nname:sample\r\n");
    auto w = Start();
    StartASearch(*w);
    AddThreeRows(*w);
    w->ResultList()->repaint();
    EXPECT_EQ(Results(*w), QStringLiteral("本页搜索结果: 3个"));

    Choose(*w, 1, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->ResultList()->GetItemCount() == 2; }, 10000));
    EXPECT_EQ(BlocklistText(),
              "# mine\r\nname:sample\r\nhash:B2000000000000000000000000000000\r\n");
    EXPECT_EQ(Names(*w), (QStringList{"alpha.avi", "gamma.avi"}));
    EXPECT_EQ(Results(*w), QStringLiteral("本页搜索结果: 2个（已屏蔽1个）"));
    EXPECT_TRUE(boxes.empty());

    // Blocking it again (the same row, reopened) adds no line.
    w->AddRow(HashedRow("beta.avi", 0xB2), 2);
    w->ResultList()->repaint();
    Choose(*w, 2, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->ResultList()->GetItemCount() == 2; }, 10000));
    EXPECT_EQ(BlocklistText(),
              "# mine\r\nname:sample\r\nhash:B2000000000000000000000000000000\r\n");
    EXPECT_EQ(Results(*w), QStringLiteral("本页搜索结果: 2个（已屏蔽2个）"));

    w->AddRows(Answer({{"delta.avi", 0xD4}, {"beta.avi", 0xB2}, {"a sample.avi", 0xE5}}));
    EXPECT_EQ(Names(*w), (QStringList{"alpha.avi", "gamma.avi", "delta.avi"}));
    EXPECT_EQ(Results(*w), QStringLiteral("本页搜索结果: 3个（已屏蔽4个）"));

    StartASearch(*w);
    EXPECT_EQ(Results(*w), QStringLiteral("本页搜索结果: 0个"));
}

// The engine says which rules it matched an answer's rows against. Rows matched against the
// rules the window holds are taken as they are; rows matched against older rules, or none, are
// matched here. The answers carry names the rules block, which the engine would never hand out
// under them: only a second matching takes them out.
TEST_F(MainWindowBlocking, OnlyRowsMatchedAgainstOtherRulesThanTheWindowsAreMatchedAgain) {
    WriteBlocklist("name:beta\n");
    auto w = Start();
    StartASearch(*w);
    const std::shared_ptr<const Blocklist> first = w->BlocklistInForce();
    ASSERT_TRUE(first);

    ResultRows current = Answer({{"alpha.avi", 0xA1}, {"beta.avi", 0xB2}});
    current.blocklist = first;
    w->AddRows(current);
    EXPECT_EQ(Names(*w), (QStringList{"alpha.avi", "beta.avi"})) << "matched a second time";
    w->AddRows(Answer({{"beta 2.avi", 0xB3}}));  // the engine had no rules
    EXPECT_EQ(Names(*w), (QStringList{"alpha.avi", "beta.avi"}));

    // A block in the window: rows on their way, matched against the rules before it, are held
    // to the new ones.
    w->ResultList()->repaint();
    Choose(*w, 0, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->BlocklistInForce() != first; }, 10000));
    EXPECT_EQ(Names(*w), QStringList{}) << "alpha by its hash, beta by its name";
    ResultRows older = Answer({{"alpha.avi", 0xA1}, {"beta 3.avi", 0xB4}, {"gamma.avi", 0xC3}});
    older.blocklist = first;
    w->AddRows(older);
    EXPECT_EQ(Names(*w), QStringList{"gamma.avi"});
    EXPECT_EQ(Results(*w), QStringLiteral("本页搜索结果: 1个（已屏蔽5个）"));

    ResultRows newer = Answer({{"alpha.avi", 0xA1}, {"delta.avi", 0xD4}});
    newer.blocklist = w->BlocklistInForce();
    w->AddRows(newer);
    EXPECT_EQ(Names(*w), (QStringList{"gamma.avi", "alpha.avi", "delta.avi"}))
        << "matched a second time";
}

// "屏蔽文件名含…" asks for the word in the skinned box: a blank word is refused in the box and
// nothing is written; the word, without its blanks, blocks every name that holds it in either
// case; Esc writes nothing.
TEST_F(MainWindowBlocking, TheNameBoxRefusesABlankWordAndBlocksTheWordTyped) {
    struct Case {
        const char* what;
        QStringList typed;  // each typed into the box, then the key
        Qt::Key key;
        QStringList refusals;  // the refusal the box shows after each
        QByteArray file;
        QStringList left;
    };
    const Case cases[] = {
        {"blank, then a word",
         {"", "   ", " .AVI "},
         Qt::Key_Return,
         {QStringLiteral("请输入要屏蔽的文字"), QStringLiteral("请输入要屏蔽的文字"), "closed"},
         "name:.AVI\n",
         {}},
        {"a word in another case",
         {"GAMMA"},
         Qt::Key_Enter,
         {"closed"},
         "name:GAMMA\n",
         {"alpha.avi", "beta.avi"}},
        {"escape",
         {"gamma"},
         Qt::Key_Escape,
         {"closed"},
         "(none)",
         {"alpha.avi", "beta.avi", "gamma.avi"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(BlocklistPath());
        auto w = Start();
        AddThreeRows(*w);
        w->ResultList()->repaint();

        QStringList refusals;
        int step = 0;
        bool boxSeen = false;
        QTimer driver;
        driver.setInterval(10);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            auto* box = qobject_cast<CBlockWordBox*>(QApplication::activeModalWidget());
            if (!box || step >= c.typed.size())
                return;
            boxSeen = true;
            EXPECT_EQ(box->GetCaption(), QStringLiteral("屏蔽文件名含…"));
            box->Edit()->setText(c.typed[step]);
            QTest::keyClick(box->Edit(), c.key);
            refusals << (box->isVisible() ? box->GetRefusal() : QString("closed"));
            ++step;
        });
        driver.start();
        Choose(*w, 2, 2);
        ASSERT_TRUE(QTest::qWaitFor([&] { return step == c.typed.size(); }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !QApplication::activeModalWidget(); }, 10000));
        driver.stop();
        EXPECT_TRUE(boxSeen);
        EXPECT_EQ(refusals, c.refusals);
        EXPECT_EQ(BlocklistText(), c.file);
        EXPECT_EQ(Names(*w), c.left);
    }
}

// A rule that cannot be written is explained in a box and changes nothing: the row stays and
// the engine gets no new rule.
TEST_F(MainWindowBlocking, AWriteFailureKeepsTheRowAndSaysWhy) {
    struct Case {
        const char* what;
        std::function<void(const QString& folder)> spoil;
        QString text;
        QString notice;  // the file refused whole at the start, named in the status line
    };
    const Case cases[] = {
        {"the settings folder is a file",
         [](const QString& folder) {
             QFile file(folder);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         QStringLiteral("无法写入屏蔽列表 blocklist.txt（Not a directory.），"
                        "未屏蔽任何文件。"),
         QStringLiteral("blocklist.txt: Not a directory, so none of its rules is applied")},
        {"blocklist.txt is a folder",
         [](const QString& folder) { ASSERT_TRUE(QDir().mkpath(folder + "/blocklist.txt")); },
         QStringLiteral("无法写入屏蔽列表 blocklist.txt（it is not a regular file.），"
                        "未屏蔽任何文件。"),
         QStringLiteral("blocklist.txt: it is not a regular file, so none of its rules is "
                        "applied")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = config.path() + "/Lorvane";
        QFile::remove(folder);
        QDir(folder).removeRecursively();
        c.spoil(folder);
        boxes.clear();
        auto w = Start();
        EXPECT_EQ(w->BlocklistNotice(), c.notice);
        AddThreeRows(*w);
        w->ResultList()->repaint();
        Choose(*w, 0, 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, 10000));
        EXPECT_EQ(boxes[0].caption, QStringLiteral("信息提示"));
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_EQ(boxes[0].kind, BOX_OK);
        EXPECT_EQ(Names(*w), (QStringList{"alpha.avi", "beta.avi", "gamma.avi"}));
        EXPECT_EQ(Results(*w), QStringLiteral("本页搜索结果: 3个"));
        w->AddRows(Answer({{"alpha.avi", 0xA1}}));
        EXPECT_EQ(w->ResultList()->GetItemCount(), 4) << "a rule reached the list";
        QFile::remove(folder);
        QDir(folder).removeRecursively();
    }
}

// A bad line of blocklist.txt is skipped and named on the status line until the next search,
// and never again for the same line; a hand edit counts from the next search on.
TEST_F(MainWindowBlocking, BadLinesAreNamedOnceAndHandEditsCountFromTheNextSearch) {
    WriteBlocklist("hash:12345\nname:beta\n");
    auto w = Start();
    EXPECT_EQ(w->BlocklistNotice(),
              QStringLiteral("blocklist.txt line 1: skipped \"hash:12345\": a hash is 32 "
                             "hexadecimal digits, not 5"));
    w->UpdateStatusLine();
    EXPECT_EQ(w->GetStatusLine().blocklist, w->BlocklistNotice());

    StartASearch(*w);
    w->UpdateStatusLine();
    EXPECT_EQ(w->GetStatusLine().blocklist, QString()) << "named until the next search only";
    w->AddRows(Answer({{"alpha.avi", 0xA1}, {"beta.avi", 0xB2}, {"gamma.avi", 0xC3}}));
    EXPECT_EQ(Names(*w), (QStringList{"alpha.avi", "gamma.avi"})) << "the good rule applies";
    EXPECT_EQ(Results(*w), QStringLiteral("本页搜索结果: 2个（已屏蔽1个）"));

    // A hand edit: the old bad line stays, a new one comes, gamma is blocked by name.
    WriteBlocklist("hash:12345\nname:beta\nname:gamma\nfile:x\n");
    StartASearch(*w);
    EXPECT_EQ(w->BlocklistNotice(),
              QStringLiteral("blocklist.txt line 4: skipped \"file:x\": a rule starts with "
                             "\"hash:\" or \"name:\""));
    w->AddRows(Answer({{"alpha.avi", 0xA1}, {"beta.avi", 0xB2}, {"gamma.avi", 0xC3}}));
    EXPECT_EQ(Names(*w), (QStringList{"alpha.avi"}));
    EXPECT_EQ(Results(*w), QStringLiteral("本页搜索结果: 1个（已屏蔽2个）"));

    // Unchanged: nothing is named again.
    StartASearch(*w);
    EXPECT_EQ(w->BlocklistNotice(), QString());
}

}  // namespace
