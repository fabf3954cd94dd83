// SPDX-License-Identifier: GPL-3.0-or-later
// The result list window, headless: what it paints and what it tells its parent.
#include <gtest/gtest.h>

#include <QApplication>
#include <QChildEvent>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTest>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "resultlist/list_wnd.hpp"

namespace {

constexpr int kWidth = 1264;
constexpr int kHeight = 590;
const QColor kBand(33, 158, 244);
const QColor kSeparator(104, 158, 195);
const QColor kBackground(228, 241, 247);

// The list's parent, recording every notification of the list made its child, in order.
class Parent : public QWidget {
  public:
    std::vector<NMLISTVIEW> received;

  protected:
    void childEvent(QChildEvent* e) override {
        if (auto* list = qobject_cast<CListCtrlWnd*>(e->child()); list && e->added()) {
            connect(list, &CListCtrlWnd::notify, this,
                    [this](const NMLISTVIEW& n) { received.push_back(n); });
        }
    }
};

_ResultRow_Info Row(int i) {
    _ResultRow_Info row{};
    std::snprintf(row.szFileName, sizeof row.szFileName, "file %d.avi", i);
    std::snprintf(row.szSizeText, sizeof row.szSizeText, "0.%02d GB", i % 100);
    row.nSources = i;
    std::snprintf(row.szLink, sizeof row.szLink, "ed2k://|file|file %d.avi|%d|%032d|/", i, i, i);
    return row;
}

// The paint events of the list over its first rows, told apart from a marker: a small update of
// a corner no row reaches, which shows that the paints asked for before it have been delivered.
// Each paint over the rows records how many rows the list had then.
class RowPaints : public QObject {
  public:
    RowPaints(QWidget& list, QRect rows, QRect marker, std::function<int()> rowCount)
        : m_list(list), m_rows(rows), m_marker(marker), m_rowCount(std::move(rowCount)) {
        list.installEventFilter(this);
    }
    ~RowPaints() override { m_list.removeEventFilter(this); }

    // Runs `action`, asks for the marker's paint and waits for it: the paints over the rows in
    // between.
    int Over(const std::function<void()>& action) {
        const std::size_t before = m_counts.size();
        m_markerPainted = false;
        action();
        m_list.update(m_marker);
        if (!QTest::qWaitFor([&] { return m_markerPainted; }, 10000)) {
            ADD_FAILURE() << "the marker was never painted";
            return -1;
        }
        return static_cast<int>(m_counts.size() - before);
    }
    // The row counts of every paint over the rows so far.
    const std::vector<int>& Counts() const { return m_counts; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_list && event->type() == QEvent::Paint) {
            const QRegion& region = static_cast<QPaintEvent*>(event)->region();
            if (region.intersects(m_rows))
                m_counts.push_back(m_rowCount());
            m_markerPainted = m_markerPainted || region.contains(m_marker);
        }
        return false;
    }

  private:
    QWidget& m_list;
    QRect m_rows, m_marker;
    std::function<int()> m_rowCount;
    std::vector<int> m_counts;
    bool m_markerPainted = false;
};

class ListWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        list = new CListCtrlWnd;
        list->SetMetrics({55, 55});
        list->LoadSkin();
        ASSERT_TRUE(list->Create(QRect(0, 0, kWidth, kHeight), &parent, 16000));
        list->SetBkColor(255, 228, 241, 247);
        parent.resize(kWidth, kHeight);
    }

    void AddRows(int count) {
        for (int i = 0; i < count; ++i)
            list->InsertItem(list->GetItemCount(), Row(i), 0);
    }

    QImage Paint() {
        QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        list->PaintList(painter);
        return image;
    }

    void Mouse(QEvent::Type type, QPoint p, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease || type == QEvent::MouseMove ? Qt::NoButton : button;
        QMouseEvent event(type, QPointF(p), list->mapToGlobal(QPointF(p)), button, held, modifiers);
        QApplication::sendEvent(list, &event);
    }
    void Click(QPoint p) {
        Mouse(QEvent::MouseButtonPress, p);
        Mouse(QEvent::MouseButtonRelease, p);
    }

    // The centre of row button k of a row, in client coordinates, for an unscrolled list.
    static QPoint ButtonCentre(int row, int k) {
        const int c = (kWidth - 16) * 80 / 100;
        return {c + 85 + 45 * k + 10, row * 55 + 10 + 10};
    }

    std::vector<int> Codes() const {
        std::vector<int> codes;
        for (const auto& n : parent.received)
            codes.push_back(n.hdr.code);
        return codes;
    }

    Parent parent;
    CListCtrlWnd* list = nullptr;  // owned by the parent
};

TEST(RowNumberText, ThreeDigitsUntilTheThousandthRow) {
    const std::pair<int, const char*> cases[] = {
        {0, "001"}, {98, "099"}, {998, "999"}, {999, "1000"}, {1999, "2000"}};
    for (const auto& [index, text] : cases)
        EXPECT_EQ(RowNumberText(index), text) << index;
}

TEST_F(ListWindowTest, AnEmptyListPaintsOnlyItsBackground) {
    const QImage image = Paint();
    EXPECT_EQ(image.pixelColor(10, 10), kBackground);
    EXPECT_EQ(image.pixelColor(kWidth - 5, kHeight - 5), kBackground);
    EXPECT_FALSE(list->IsScrollBarShown());
}

TEST_F(ListWindowTest, BandsAndSeparatorsSitAtTheirRows) {
    AddRows(3);
    const QImage image = Paint();
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(image.pixelColor(5, row * 55 + 1), kBand);
        EXPECT_EQ(image.pixelColor(5, row * 55 + 50), kBand);
        EXPECT_EQ(image.pixelColor(5, row * 55 + 51), kSeparator);
        EXPECT_EQ(image.pixelColor(kWidth - 1, row * 55 + 54), kSeparator);
    }
    EXPECT_EQ(image.pixelColor(5, 3 * 55 + 1), kBackground);
}

TEST_F(ListWindowTest, TheScrollBarAppearsWithTheFirstRowThatDoesNotFit) {
    const int fitting = kHeight / 55;  // 590 is not a multiple of 55: 10 rows and a part
    AddRows(fitting);
    Paint();
    EXPECT_FALSE(list->IsScrollBarShown());
    AddRows(1);
    const QImage image = Paint();
    EXPECT_TRUE(list->IsScrollBarShown());
    // The bar is painted over the rows along the right edge, from the program's sprite sheet.
    EXPECT_NE(image.pixelColor(kWidth - 8, kHeight / 2), kBand);
    EXPECT_NE(image.pixelColor(kWidth - 8, 6), kBand);
    EXPECT_EQ(image.pixelColor(kWidth - 16, kHeight / 2 - 1), kBand);
}

TEST_F(ListWindowTest, AScrolledFirstRowIsCutAtTheTop) {
    AddRows(30);
    Paint();
    list->OnVScroll(SB_THUMBPOSITION);  // track position 0: nothing moves yet
    ScrollInfo si;
    si.fMask = SIF_TRACKPOS;
    si.nTrackPos = 30;
    list->ScrollBar().SetScrollInfo(si, false);
    list->OnVScroll(SB_THUMBTRACK);
    const QImage image = Paint();
    EXPECT_EQ(image.pixelColor(5, 0), kBand);  // row 0 from y -30 to 25
    EXPECT_EQ(image.pixelColor(5, 55 - 30 - 4), kSeparator);
    EXPECT_EQ(list->RowAt({5, 0}), 0);
    EXPECT_EQ(list->RowAt({5, 26}), 1);
}

TEST_F(ListWindowTest, ARowButtonActsOnReleaseOverTheSameButton) {
    AddRows(5);
    Paint();
    Click(ButtonCentre(3, 1));
    ASSERT_EQ(Codes(), std::vector<int>{ROW_BUTTON_CLICKED});
    EXPECT_EQ(parent.received[0].iItem, 3);
    EXPECT_EQ(parent.received[0].iSubItem, 1);
    EXPECT_EQ(parent.received[0].hdr.idFrom, 16000);
    EXPECT_EQ(parent.received[0].hdr.hwndFrom, list);

    // Pressed, then released over another button or off the buttons: nothing, and at rest.
    parent.received.clear();
    Mouse(QEvent::MouseButtonPress, ButtonCentre(3, 1));
    EXPECT_EQ(list->GetItem(3)->bButtonDown[1], 1);
    Mouse(QEvent::MouseButtonRelease, ButtonCentre(3, 2));
    Mouse(QEvent::MouseButtonPress, ButtonCentre(2, 0));
    Mouse(QEvent::MouseButtonRelease, {300, 2 * 55 + 20});
    EXPECT_TRUE(Codes().empty());
    EXPECT_EQ(list->GetItem(3)->bButtonDown[1], 0);
    EXPECT_EQ(list->GetItem(2)->bButtonDown[0], 0);
}

TEST_F(ListWindowTest, ADoubleClickOnARowButtonActsOnceAndReportsTheDoubleClick) {
    AddRows(2);
    Paint();
    const QPoint p = ButtonCentre(1, 2);
    Mouse(QEvent::MouseButtonPress, p);
    Mouse(QEvent::MouseButtonRelease, p);
    Mouse(QEvent::MouseButtonDblClick, p);
    Mouse(QEvent::MouseButtonRelease, p);
    EXPECT_EQ(Codes(), (std::vector<int>{ROW_BUTTON_CLICKED, NM_DBLCLK}));
    EXPECT_EQ(parent.received[1].iItem, 1);
}

TEST_F(ListWindowTest, ClicksSelectTheRowUnderThePointAndName) {
    AddRows(3);
    Paint();
    Mouse(QEvent::MouseButtonPress, {300, 55 + 20});
    ASSERT_EQ(Codes(), (std::vector<int>{LVN_ITEMCHANGED, NM_CLICK}));
    EXPECT_EQ(parent.received[0].iItem, 1);
    EXPECT_EQ(parent.received[0].uNewState, 3u);
    EXPECT_EQ(parent.received[0].uOldState, 0u);
    EXPECT_EQ(parent.received[0].uChanged, 8u);
    EXPECT_EQ(list->GetItem(1)->bSelected, 1);
    Mouse(QEvent::MouseButtonRelease, {300, 55 + 20});
    EXPECT_EQ(list->GetItem(1)->bSelected, 0);  // selection lasts only while pressed

    parent.received.clear();
    Mouse(QEvent::MouseButtonPress, {300, 400});  // below the rows
    EXPECT_EQ(Codes(), std::vector<int>{NM_CLICK});
    EXPECT_EQ(parent.received[0].iItem, -1);
    Mouse(QEvent::MouseButtonPress, {300, 20}, Qt::RightButton);
    EXPECT_EQ(parent.received.back().hdr.code, NM_RCLICK);
    EXPECT_EQ(parent.received.back().iItem, 0);
}

TEST_F(ListWindowTest, CtrlASelectsEveryRowWithOneNotificationEach) {
    QKeyEvent ctrlA(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, "a");
    QApplication::sendEvent(list, &ctrlA);
    EXPECT_TRUE(parent.received.empty());

    AddRows(3);
    list->GetItem(1)->bSelected = 1;
    QApplication::sendEvent(list, &ctrlA);
    ASSERT_EQ(Codes(), (std::vector<int>(3, LVN_ITEMCHANGED)));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(parent.received[i].iItem, i);
        EXPECT_EQ(parent.received[i].uOldState, i == 1 ? 3u : 0u);
        EXPECT_EQ(list->GetItem(i)->bSelected, 1);
    }
}

TEST_F(ListWindowTest, CtrlCCopiesTheLinksOfTheSelectedRowsInRowOrder) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText("before");
    QKeyEvent ctrlA(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, "a");
    QKeyEvent ctrlC(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, "c");
    AddRows(3);
    Paint();
    QApplication::sendEvent(list, &ctrlC);
    EXPECT_EQ(clipboard->text(), "before");  // nothing selected: nothing copied

    // A click selects only while pressed; one with Ctrl held keeps its row selected.
    const QPoint row2(300, 2 * 55 + 20);
    Mouse(QEvent::MouseButtonPress, row2);
    Mouse(QEvent::MouseButtonRelease, row2);
    QApplication::sendEvent(list, &ctrlC);
    EXPECT_EQ(clipboard->text(), "before");
    Mouse(QEvent::MouseButtonPress, row2, Qt::LeftButton, Qt::ControlModifier);
    Mouse(QEvent::MouseButtonRelease, row2, Qt::LeftButton, Qt::ControlModifier);
    QApplication::sendEvent(list, &ctrlC);
    EXPECT_EQ(clipboard->text(), QString::fromLatin1(Row(2).szLink));

    QApplication::sendEvent(list, &ctrlA);
    QApplication::sendEvent(list, &ctrlC);
    EXPECT_EQ(clipboard->text(),
              QString::fromLatin1(Row(0).szLink) + "\n" + Row(1).szLink + "\n" + Row(2).szLink);
}

TEST_F(ListWindowTest, HoverFollowsTheMouseOverRowButtons) {
    AddRows(2);
    Paint();
    Mouse(QEvent::MouseMove, ButtonCentre(0, 0));
    EXPECT_EQ(list->GetItem(0)->bButtonHover[0], 1);
    Mouse(QEvent::MouseMove, ButtonCentre(1, 2));
    EXPECT_EQ(list->GetItem(0)->bButtonHover[0], 0);
    EXPECT_EQ(list->GetItem(1)->bButtonHover[2], 1);
}

TEST_F(ListWindowTest, LineStepsStopAtTheEndAndPagesNeverPassIt) {
    AddRows(20);  // 1100 pixels in a 590-pixel window
    Paint();
    for (int i = 0; i < 30; ++i)
        list->ScrollBar().OnMouseWheel(0, -120, {10, 10});
    ScrollInfo si;
    list->ScrollBar().GetScrollInfo(si, SIF_ALL);
    EXPECT_LE(si.nPos, 1100);
    EXPECT_GE(list->Rows().GetScrollOffset(), 1100 - 590);
    for (int i = 0; i < 5; ++i)
        list->OnVScroll(SB_PAGEDOWN);
    EXPECT_EQ(list->Rows().GetScrollOffset(), 1100 - 590);
    list->OnVScroll(SB_PAGEUP);
    EXPECT_EQ(list->Rows().GetScrollOffset(), 0);
}

// A list window of its own, as the main window sets it up.
struct OwnList {
    explicit OwnList(int width = kWidth) {
        list = new CListCtrlWnd;
        list->SetMetrics({55, 55});
        list->LoadSkin();
        list->Create(QRect(0, 0, width, kHeight), &parent, 16000);
        list->SetBkColor(255, 228, 241, 247);
    }
    void Add(const std::vector<int>& rows) {
        for (int i : rows)
            list->InsertItem(list->GetItemCount(), Row(i), static_cast<std::uint64_t>(i));
    }
    QImage Paint() {
        QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        list->PaintList(painter);
        return image;
    }
    void ThumbTo(int pos) {
        ScrollInfo si;
        si.fMask = SIF_TRACKPOS;
        si.nTrackPos = pos;
        list->ScrollBar().SetScrollInfo(si, false);
        list->OnVScroll(SB_THUMBPOSITION);
    }
    QWidget parent;
    CListCtrlWnd* list;  // owned by the parent
};

std::vector<int> Numbers(int from, int to) {
    std::vector<int> numbers;
    for (int i = from; i < to; ++i)
        numbers.push_back(i);
    return numbers;
}

std::vector<int> Joined(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

int BySourcesDescending(const SortableRow& a, const SortableRow& b, int) {
    return b.info->nSources - a.info->nSources;
}

// A list that has been painted, scrolled, filled, sorted or resized in between paints the same
// pixels, and holds the same row rectangles for its hit tests, as a list put into that state at
// once, whose first paint lays out every row from nothing.
TEST(ListWindowHistory, WhatAPaintShowsDoesNotDependOnEarlierPaints) {
    struct Case {
        const char* what;
        std::function<void(OwnList&)> history;
        int width;
        std::vector<int> rows;  // the row numbers the list ends with, in order
        int offset;
    };
    const Case cases[] = {
        {"line steps down",
         [](OwnList& l) {
             l.Add(Numbers(0, 40));
             l.Paint();
             for (int i = 0; i < 7; ++i)
                 l.list->OnVScroll(SB_LINEDOWN);
         },
         kWidth, Numbers(0, 40), 7 * 55},
        {"a first row cut at the top",
         [](OwnList& l) {
             l.Add(Numbers(0, 40));
             l.Paint();
             l.ThumbTo(200);
             l.Paint();
             l.ThumbTo(30);
         },
         kWidth, Numbers(0, 40), 30},
        {"rows added after a paint",
         [](OwnList& l) {
             l.Add(Numbers(0, 5));
             l.Paint();
             l.Add(Numbers(0, 30));
         },
         kWidth, Joined(Numbers(0, 5), Numbers(0, 30)), 0},
        {"sorted after a paint",
         [](OwnList& l) {
             l.Add(Numbers(0, 30));
             l.Paint();
             l.list->Rows().SortItems(BySourcesDescending, 0);
         },
         kWidth,
         [] {
             auto r = Numbers(0, 30);
             std::reverse(r.begin(), r.end());
             return r;
         }(),
         0},
        {"emptied and filled with other rows after a paint",
         [](OwnList& l) {
             l.Add(Numbers(0, 30));
             l.Paint();
             l.list->DeleteAllItems();
             l.Add(Numbers(100, 130));
         },
         kWidth, Numbers(100, 130), 0},
        {"a shown row rewritten in place after a paint",
         [](OwnList& l) {
             l.Add(Numbers(0, 30));
             l.Paint();
             l.list->GetItem(2)->row = Row(12345);
         },
         kWidth, Joined(Joined(Numbers(0, 2), {12345}), Numbers(3, 30)), 0},
        {"narrowed after a paint",
         [](OwnList& l) {
             l.Add(Numbers(0, 30));
             l.Paint();
             l.list->resize(900, kHeight);
         },
         900, Numbers(0, 30), 0},
        {"the end of a full list",
         [](OwnList& l) {
             l.Add(Numbers(0, 2000));
             l.Paint();
             l.ThumbTo(55 * 1000 + 17);
             l.Paint();
             l.ThumbTo(55 * 2000 - kHeight);
         },
         kWidth, Numbers(0, 2000), 55 * 2000 - kHeight},
        {"scrolled back up after rows were added below",
         [](OwnList& l) {
             l.Add(Numbers(0, 100));
             l.Paint();
             l.ThumbTo(55 * 80);
             l.Paint();
             l.Add(Numbers(0, 20));
             l.Paint();
             l.ThumbTo(55 * 3);
         },
         kWidth, Joined(Numbers(0, 100), Numbers(0, 20)), 55 * 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OwnList used;
        c.history(used);
        const QImage shown = used.Paint();

        OwnList fresh(c.width);
        fresh.Add(c.rows);
        fresh.list->Rows().SetScrollOffset(c.offset);
        const QImage expected = fresh.Paint();

        EXPECT_EQ(used.list->Rows().GetScrollOffset(), c.offset);
        EXPECT_TRUE(shown == expected);
        ASSERT_EQ(used.list->GetItemCount(), fresh.list->GetItemCount());
        for (int i = 0; i < used.list->GetItemCount(); ++i) {
            const _ListWnd_Info& a = *used.list->GetItem(i);
            const _ListWnd_Info& b = *fresh.list->GetItem(i);
            ASSERT_EQ(a.rcItem, b.rcItem) << "row " << i;
            ASSERT_EQ(a.rcDisplay, b.rcDisplay) << "row " << i;
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(a.rcButton[k], b.rcButton[k]) << "row " << i << " button " << k;
        }
    }
}

// A list showing one row named `name`, painted.
QImage PaintOneName(const std::string& name, const std::string& link = "ed2k://|file|x|1|/") {
    OwnList own;
    _ResultRow_Info row = Row(1);
    std::snprintf(row.szFileName, sizeof row.szFileName, "%s", name.c_str());
    std::snprintf(row.szLink, sizeof row.szLink, "%s", link.c_str());
    own.list->InsertItem(0, row, 0);
    return own.Paint();
}

// A right-to-left override in a name from the network would make "abc<RLO>iva.exe" look like
// "abcexe.avi". The name is drawn with the override shown as U+FFFD, so it looks like that
// neutral text, not like the text the override makes of it; the row keeps its exact bytes.
TEST(ListWindowNames, BidiControlsCannotReorderTheName) {
    const struct {
        const char* what;
        std::string name;
        std::string looksLike;  // with U+FFFD for each control
        std::string spoofed;    // what the controls would make of it
    } cases[] = {
        {"override to the end", "abc\u202Eiva.exe", "abc\uFFFDiva.exe", "abcexe.avi"},
        {"override with its pop", "x\u202Egpj\u202C.exe", "x\uFFFDgpj\uFFFD.exe", "xjpg.exe"},
        {"isolate around an override", "y\u2067\u202Efdp.scr\u2069", "y\uFFFD\uFFFDfdp.scr\uFFFD",
         "yrcs.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage shown = PaintOneName(c.name);
        EXPECT_TRUE(shown == PaintOneName(c.looksLike));
        EXPECT_FALSE(shown == PaintOneName(c.spoofed));
    }

    // Copying the row gives its link exactly as it came, and the row keeps the exact name.
    const std::string link =
        "ed2k://|file|abc%E2%80%AEiva.exe|1|00000000000000000000000000000000|/";
    OwnList own;
    _ResultRow_Info row = Row(1);
    std::snprintf(row.szFileName, sizeof row.szFileName, "%s", "abc\u202Eiva.exe");
    std::snprintf(row.szLink, sizeof row.szLink, "%s", link.c_str());
    own.list->InsertItem(0, row, 0);
    own.Paint();
    QKeyEvent ctrlA(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, "a");
    QKeyEvent ctrlC(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, "c");
    QApplication::sendEvent(own.list, &ctrlA);
    QApplication::sendEvent(own.list, &ctrlC);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), link);
    EXPECT_STREQ(own.list->GetItem(0)->row.szFileName, "abc\u202Eiva.exe");
}

// The window's own font fills in what the list's fonts leave open, as it does for any text a
// widget draws; a new window font shows at the next paint of rows already shown.
TEST(ListWindowFont, TheWindowsFontShowsAtTheNextPaint) {
    QFont spaced;
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    const auto render = [](OwnList& l) {
        QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
        l.list->render(&image);
        return image;
    };
    OwnList used;
    used.Add(Numbers(0, 20));
    const QImage before = render(used);
    used.list->setFont(spaced);
    const QImage after = render(used);

    OwnList fresh;
    fresh.list->setFont(spaced);
    fresh.Add(Numbers(0, 20));
    EXPECT_TRUE(after == render(fresh));
    EXPECT_FALSE(after == before);
}

// Rows that come in batches, each in a turn of the event loop of its own, are painted at most
// once a frame: the first batch at once, the rest together when the frame is over. The frame's
// clock stands still until the test moves it on.
TEST_F(ListWindowTest, BatchesWithinOneFrameArePaintedOnceAndTheRestAtItsEnd) {
    std::int64_t now = 50000;
    list->SetFrameClock([&now] { return now; });
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    RowPaints paints(*list, QRect(0, 0, 300, 55), QRect(kWidth - 40, kHeight - 4, 4, 4),
                     [this] { return list->GetItemCount(); });
    ASSERT_GE(paints.Over([] {}), 0);  // the paints of the show are behind us

    std::vector<int> perBatch;
    int added = 0;
    for (int batch = 0; batch < 8; ++batch) {
        perBatch.push_back(paints.Over([&] {
            for (int i = 0; i < 3; ++i)
                list->InsertItem(list->GetItemCount(), Row(added++), 0);
        }));
    }
    EXPECT_EQ(perBatch, (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0}));

    // The frame ends: one paint shows every row.
    const std::size_t before = paints.Counts().size();
    now += 16;
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints.Counts().size() > before; }, 10000))
        << "the rows that waited were never painted";
    EXPECT_EQ(paints.Counts().back(), 24);
    EXPECT_EQ(paints.Over([] {}), 0) << "painted again with nothing new";

    // Emptying the list waits for the frame's end just the same, and then shows it empty.
    EXPECT_EQ(paints.Over([&] { list->DeleteAllItems(); }), 0);
    now += 16;
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints.Counts().back() == 0; }, 10000));
}

// Removing the rows a rule holds: the others keep their order and selection, the offset is
// clamped to what is left before any paint (the hit tests agree with it at once).
TEST_F(ListWindowTest, RemovingRowsKeepsTheOthersInOrderAndClampsTheOffset) {
    struct Case {
        const char* what;
        int rows;                 // rows 0..rows-1, each row's number in its sources
        int offset;               // scrolled there before the removal
        std::vector<int> select;  // row numbers selected before
        std::vector<int> remove;  // row numbers removed
        int removed;
        std::vector<int> left;           // row numbers left, in order
        std::vector<int> selectedAfter;  // row numbers still selected
        int offsetAfter;
        int rowAtTop;  // the index RowAt({5, 0}) gives right after, before any paint
    };
    // clang-format off
    const Case cases[] = {
        {"none", 5, 0, {1}, {99}, 0, {0, 1, 2, 3, 4}, {1}, 0, 0},
        {"some", 5, 0, {1, 2, 3}, {1, 3}, 2, {0, 2, 4}, {2}, 0, 0},
        {"all", 5, 0, {0}, {0, 1, 2, 3, 4}, 5, {}, {}, 0, -1},
        {"scrolled to the end, the rest fits",
         20, 510, {}, Numbers(10, 20), 10, Numbers(0, 10), {}, 0, 0},
        {"scrolled to the end, the end moves up",
         20, 510, {17}, {15, 16, 17, 18, 19}, 5, Numbers(0, 15), {}, 235, 4},
        {"scrolled, one row above goes",
         30, 300, {6, 29}, {0}, 1, Numbers(1, 30), {6, 29}, 300, 5},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        list->DeleteAllItems();
        AddRows(c.rows);
        Paint();
        if (c.offset != 0) {
            ScrollInfo si;
            si.fMask = SIF_TRACKPOS;
            si.nTrackPos = c.offset;
            list->ScrollBar().SetScrollInfo(si, false);
            list->OnVScroll(SB_THUMBPOSITION);
        }
        ASSERT_EQ(list->Rows().GetScrollOffset(), c.offset);
        for (int i = 0; i < list->GetItemCount(); ++i) {
            _ListWnd_Info* item = list->GetItem(i);
            item->bSelected = std::count(c.select.begin(), c.select.end(), item->row.nSources);
        }
        const int removed = list->RemoveItemsIf([&](const _ListWnd_Info& item) {
            return std::count(c.remove.begin(), c.remove.end(), item.row.nSources) > 0;
        });
        const int rowAtTop = list->RowAt({5, 0});
        EXPECT_EQ(removed, c.removed);
        std::vector<int> left, selected;
        for (int i = 0; i < list->GetItemCount(); ++i) {
            left.push_back(list->GetItem(i)->row.nSources);
            if (list->GetItem(i)->bSelected)
                selected.push_back(list->GetItem(i)->row.nSources);
        }
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(selected, c.selectedAfter);
        EXPECT_EQ(list->Rows().GetScrollOffset(), c.offsetAfter);
        EXPECT_EQ(rowAtTop, c.rowAtTop);
        // What the next paint shows agrees: the row at the top is the one hit tests found.
        Paint();
        EXPECT_EQ(list->Rows().GetScrollOffset(), c.offsetAfter);
    }
}

}  // namespace
