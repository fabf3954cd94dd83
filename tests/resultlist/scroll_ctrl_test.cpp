// SPDX-License-Identifier: GPL-3.0-or-later
// The result list's scroll bar, driven through a recording owner, and inside the real list
// window, so that repeats and drags can be followed to where the rows end up.
#include "resultlist/scroll_ctrl.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "resultlist/list_wnd.hpp"

namespace {

// The scroll requests (code, position) a bar sent, in order.
struct ScrollRequests : std::vector<std::pair<int, int>> {
    // Drops the positions, which are 0 for steps, so a test can compare a run of codes with a
    // plain list of ints.
    std::vector<int> Codes() const {
        std::vector<int> codes;
        for (const auto& r : *this)
            codes.push_back(r.first);
        return codes;
    }
    // Counts with int because the SB_ codes and expected totals are ints; comparing with size()
    // directly would mix signed and unsigned.
    int Count(int code) const {
        return static_cast<int>(
            std::count_if(begin(), end(), [code](const auto& r) { return r.first == code; }));
    }
};

// Stands in for the window. It answers the bar's questions from public fields and writes down what
// the bar asks for, but carries none of it out: a step request does not move the bar. The position
// a test sets therefore holds through repeated ticks, and tests that need the position to change
// use ListScrollTest instead.
class RecordingOwner : public ScrollOwner {
  public:
    QRect ClientRect() const override { return client; }
    QPoint CursorPos() const override { return cursor; }
    void SendVScroll(int code, int pos) override { requests.emplace_back(code, pos); }
    // Capture and timer calls share one log, so tests can check their order relative to each other
    // and not just that they happened.
    void SetCapture() override { log.push_back("capture"); }
    void ReleaseCapture() override { log.push_back("release"); }
    void StartTimer(int id, int ms) override {
        log.push_back("start " + std::to_string(id) + " " + std::to_string(ms));
    }
    void StopTimer(int id) override { log.push_back("stop " + std::to_string(id)); }
    void Invalidate() override { ++invalidations; }
    void TrackMouseLeave() override { ++leaveRequests; }

    // Forgets what was recorded but leaves client and cursor alone, since those are inputs chosen
    // by the test.
    void Clear() {
        requests.clear();
        log.clear();
        invalidations = 0;
        leaveRequests = 0;
    }

    // The bar takes its geometry from this rectangle. The default gives the layout that the
    // constants and tables below are worked out for.
    QRect client{0, 0, 200, 300};
    QPoint cursor;
    ScrollRequests requests;
    std::vector<std::string> log;
    int invalidations = 0;
    int leaveRequests = 0;
};

// The bar of a 200 x 300 client: x 185..199, arrows y 0..12 and 287..299, track 13..286.
constexpr int kBarX = 190;
// Drawing and hit testing start the thumb here: a thumb offset of 68 pixels, for example, gives a
// top of 81.
constexpr int kTrackTop = 13;
constexpr int kTrackLength = 274;
// Must match, to the letter, the text that StartTimer and StopTimer write into the log.
const std::string kStart = "start 10001 100";
const std::string kStop = "stop 10001";

// Leaves SIF_TRACKPOS out of the mask, so a test that wants to set the track position has to add
// the flag and the value itself.
ScrollInfo Info(int nMin, int nMax, int nPage, int nPos) {
    ScrollInfo si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = nMin;
    si.nMax = nMax;
    si.nPage = nPage;
    si.nPos = nPos;
    return si;
}

// Gives each test its own bar attached to a RecordingOwner, so values and recordings do not carry
// over between tests.
class ScrollCtrlTest : public ::testing::Test {
  protected:
    void SetUp() override { bar.Init(SB_VERT, &owner, 1000); }

    // Sets the values without asking for a redraw and then clears the recordings, so every count
    // in a test starts from zero after this call. Calling it again in mid-test also discards the
    // requests recorded so far.
    void SetValues(int nMin, int nMax, int nPage, int nPos) {
        bar.SetScrollInfo(Info(nMin, nMax, nPage, nPos), false);
        owner.Clear();
    }

    // Declared before the bar, so it is built first and destroyed last, and the pointer handed to
    // Init outlives the bar.
    RecordingOwner owner;
    FCScrollCtrl bar;
};

// The list window whose scroll requests are recorded on their way in, with the mouse where the
// test puts it.
class RecordingList : public CListCtrlWnd {
  public:
    QPoint cursor;
    ScrollRequests requests;


  protected:
    // Overrides the list's own answer, so ticks that look up the mouse see the test's point and
    // not the real pointer of the machine.
    QPoint CursorPos() const override { return cursor; }
    // Records first and then lets the list act on the request. The bar's position and the rows
    // really move, so the next tick starts from the new position.
    void SendVScroll(int code, int pos) override {
        requests.emplace_back(code, pos);
        CListCtrlWnd::SendVScroll(code, pos);
    }
};

// The bar inside a real list of 200 x 300 with rows of 55 pixels, so its page is 300 and its
// range the rows' height: the same bar geometry as above.
class ListScrollTest : public ::testing::Test {
  protected:
    void SetUp() override {
        list = new RecordingList;
        ASSERT_TRUE(list->SetMetrics({55, 55}));
        list->LoadSkin();
        ASSERT_TRUE(list->Create(QRect(0, 0, 200, 300), &parent, 16000));
    }

    // `rows` rows, scrolled to `offset` as a drag of the thumb would; nothing recorded yet.
    void Fill(int rows, int offset) {
        // Inserting at GetItemCount() appends, which keeps the rows in order. The row is zeroed
        // first, so only its file name is set, and snprintf keeps that within the array.
        for (int i = 0; i < rows; ++i) {
            _ResultRow_Info row{};
            std::snprintf(row.szFileName, sizeof row.szFileName, "file %d", i);
            list->InsertItem(list->GetItemCount(), row, 0);
        }
        Paint();
        ScrollInfo si;
        // Only the track position is handed over. OnVScroll gets no position argument, so on
        // SB_THUMBPOSITION the list has to fetch the offset from the bar, just as at the end of a
        // real drag.
        si.fMask = SIF_TRACKPOS;
        si.nTrackPos = offset;
        bar().SetScrollInfo(si, false);
        list->OnVScroll(SB_THUMBPOSITION);
        list->requests.clear();
    }
    // Runs the list's painting for its effects on the list; the picture itself is thrown away.
    void Paint() {
        QImage image(200, 300, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        list->PaintList(painter);
    }
    FCScrollCtrl& bar() { return list->ScrollBar(); }
    int BarPos() {
        ScrollInfo si;
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value, which does not
        // compile in a function that returns int.
        EXPECT_TRUE(bar().GetScrollInfo(si, SIF_POS));
        return si.nPos;
    }
    // Where the list's rows are: the offset of its first row.
    int RowsAt() const { return list->Rows().GetScrollOffset(); }

    QWidget parent;
    RecordingList* list = nullptr;  // owned by the parent
};

// The list puts its pixel measures into the bar: 20 rows of 55 make the range 1100, and the client
// height of 300 is the page. Positions are therefore pixel offsets, not row numbers.
TEST_F(ListScrollTest, TheListSetsTheBarFromItsRows) {
    Fill(20, 0);
    ScrollInfo si;
    ASSERT_TRUE(bar().GetScrollInfo(si, SIF_ALL));
    EXPECT_EQ(si.nMin, 0);
    EXPECT_EQ(si.nMax, 1100);
    EXPECT_EQ(si.nPage, 300);
    EXPECT_EQ(si.nPos, 0);
    EXPECT_EQ(bar().GetTrackRect(), (ScrollRect{185, 13, 200, 287}));
}

TEST_F(ScrollCtrlTest, FreshBarIsIdle) {
    // A second bar on which Init is not called, so it has no owner; its getters must work all the
    // same.
    FCScrollCtrl fresh;
    EXPECT_EQ(fresh.GetHotPart(), SCROLL_PART_NONE);
    EXPECT_EQ(fresh.GetHotState(), SCROLL_STATE_NORMAL);
    EXPECT_EQ(fresh.GetCapturedPart(), SCROLL_PART_NONE);
    EXPECT_FALSE(fresh.IsRepeatTimerRunning());
    // Starts from values other than zero, so the zeros checked below show that all five fields
    // were really written.
    ScrollInfo si = Info(1, 2, 3, 4);
    si.nTrackPos = 5;
    ASSERT_TRUE(fresh.GetScrollInfo(si, SIF_ALL));
    EXPECT_EQ(si.nMin, 0);
    EXPECT_EQ(si.nMax, 0);
    EXPECT_EQ(si.nPage, 0);
    EXPECT_EQ(si.nPos, 0);
    EXPECT_EQ(si.nTrackPos, 0);
}

// ScrollRect has exclusive right and bottom edges: 185..200 is 15 pixels wide and 0..13 is an
// arrow 13 pixels high. The track is what remains between the arrows.
TEST_F(ScrollCtrlTest, LaysOutAlongTheRightEdge) {
    SetValues(0, 1000, 500, 0);
    EXPECT_EQ(bar.GetBarRect(), (ScrollRect{185, 0, 200, 300}));
    EXPECT_EQ(bar.GetUpArrowRect(), (ScrollRect{185, 0, 200, 13}));
    EXPECT_EQ(bar.GetDownArrowRect(), (ScrollRect{185, 287, 200, 300}));
    EXPECT_EQ(bar.GetTrackRect(), (ScrollRect{185, 13, 200, 287}));

    // The client changes behind the bar's back, so the layout is recalculated by hand. An origin
    // other than (0, 0) shows that the bar follows the client: right edge 10 + 100 = 110, left
    // edge 110 - 15 = 95, track 20 + 13 = 33 to 70 - 13 = 57.
    owner.client = QRect(10, 20, 100, 50);
    bar.RecalcLayout();
    EXPECT_EQ(bar.GetBarRect(), (ScrollRect{95, 20, 110, 70}));
    EXPECT_EQ(bar.GetTrackRect(), (ScrollRect{95, 33, 110, 57}));
}

struct ThumbLengthCase {
    int nMin, nMax, nPage;
    int expected;
    // googletest finds this by argument-dependent lookup and uses it to describe the case in test
    // output, instead of dumping the struct's bytes.
    friend void PrintTo(const ThumbLengthCase& c, std::ostream* os) {
        *os << "range " << c.nMin << ".." << c.nMax << " page " << c.nPage;
    }
};

// The fixture supplies the bar and owner, and WithParamInterface adds GetParam(). The other table
// tests below are built the same way.
class ThumbLengthTest : public ScrollCtrlTest,
                        public ::testing::WithParamInterface<ThumbLengthCase> {};

// The length is track * page / (nMax - nMin), truncated, and at least 20 pixels. When the range is
// no larger than the page, the thumb fills the track. The position is set to nMin so that it lies
// within the range in each case.
TEST_P(ThumbLengthTest, FollowsPageOverRange) {
    const auto& c = GetParam();
    SetValues(c.nMin, c.nMax, c.nPage, c.nMin);
    EXPECT_EQ(bar.GetThumbLength(), c.expected);
    EXPECT_EQ(bar.GetThumbRect().Height(), c.expected);
}

// The last long-list row shows where the minimum stops mattering: 274 * 8500 / 110000 = 21.17, so
// the length becomes 21. Changing the bar's height changes the track length and with it the
// computed lengths here.
INSTANTIATE_TEST_SUITE_P(
    Table, ThumbLengthTest,
    ::testing::Values(ThumbLengthCase{0, 0, 0, kTrackLength},       // no range
                      ThumbLengthCase{0, 100, 100, kTrackLength},   // range equals page
                      ThumbLengthCase{0, 100, 150, kTrackLength},   // range below page
                      ThumbLengthCase{50, 150, 100, kTrackLength},  // range counts from nMin
                      ThumbLengthCase{0, 100, 0, 20},               // no page
                      ThumbLengthCase{0, 1000, 500, 137},           // 274 * 500 / 1000
                      ThumbLengthCase{0, 1000, 300, 82},            // 82.2 truncated
                      ThumbLengthCase{0, 110000, 300, 20},          // 2000 rows: long list
                      ThumbLengthCase{0, 110000, 8000, 20},         // 19.9 raised to 20
                      ThumbLengthCase{0, 110000, 8100, 20},         // 20.2 truncated to 20
                      ThumbLengthCase{0, 110000, 8500, 21},
                      // 274 * 10000000 passes INT_MAX but not UINT_MAX
                      ThumbLengthCase{0, 20000000, 10000000, 137}));

// Top and bottom are client coordinates, with bottom exclusive, so bottom - top is the thumb's
// length.
struct ThumbPosCase {
    int nMin, nMax, nPage, nPos;
    int top, bottom;
    friend void PrintTo(const ThumbPosCase& c, std::ostream* os) {
        *os << "range " << c.nMin << ".." << c.nMax << " page " << c.nPage << " pos " << c.nPos;
    }
};

class ThumbPosTest : public ScrollCtrlTest, public ::testing::WithParamInterface<ThumbPosCase> {};

// The top is 13 + travel * nPos / (range - page), truncated, where travel is the track less the
// thumb. For 0..1000 with page 500 the travel is 274 - 137 = 137, so position 250 gives 13 + 68 =
// 81. A position beyond range - page is drawn at the end of the track.
TEST_P(ThumbPosTest, MapsPositionOntoTrack) {
    const auto& c = GetParam();
    SetValues(c.nMin, c.nMax, c.nPage, c.nPos);
    EXPECT_EQ(bar.GetThumbRect(), (ScrollRect{185, c.top, 200, c.bottom}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ThumbPosTest,
    ::testing::Values(ThumbPosCase{0, 1000, 500, 0, 13, 150},
                      ThumbPosCase{0, 1000, 500, 250, 81, 218},   // 137 * 250 / 500 = 68.5
                      ThumbPosCase{0, 1000, 500, 500, 150, 287},  // last page
                      ThumbPosCase{0, 1000, 500, 900, 150, 287},  // past the last page
                      ThumbPosCase{0, 1000, 0, 1000, 267, 287},   // no page: 20 px, 254 travel
                      ThumbPosCase{0, 1000, 0, 333, 97, 117},     // 254 * 333 / 1000 = 84.6
                      ThumbPosCase{0, 100, 100, 50, 13, 287},     // all fits: whole track
                      ThumbPosCase{0, 100, 200, 50, 13, 287},
                      // The offset is the position itself, not its distance from nMin; the
                      // list always starts its range at 0.
                      ThumbPosCase{100, 1100, 500, 100, 40, 177}));

// nPos may lie past the last page, and GetScrollInfo reports it unchanged, while the drag position
// stops at 1000 - 500 = 500. A line step in the list can leave the bar in that state.
TEST_F(ScrollCtrlTest, DragPositionIsClampedToLastPage) {
    SetValues(0, 1000, 500, 800);
    ScrollInfo si;
    ASSERT_TRUE(bar.GetScrollInfo(si, SIF_POS));
    EXPECT_EQ(si.nPos, 800);
    EXPECT_EQ(bar.GetDragPos(), 500);
}

struct HitCase {
    int nPos;
    int x, y;
    int part;
    friend void PrintTo(const HitCase& c, std::ostream* os) {
        *os << "pos " << c.nPos << " at (" << c.x << ", " << c.y << ")";
    }
};

// Probes both sides of each border, since neighbouring parts must meet without a gap or an
// overlap.
class HitTestTest : public ScrollCtrlTest, public ::testing::WithParamInterface<HitCase> {};

// The track has no part of its own: the piece above the thumb is SCROLL_PART_PAGEUP and the piece
// below it SCROLL_PART_PAGEDOWN. The same point can therefore name another part once the position
// changes: y 150 is page down at position 0 but thumb at 500.
TEST_P(HitTestTest, NamesPartUnderPoint) {
    const auto& c = GetParam();
    SetValues(0, 1000, 500, c.nPos);  // thumb 13..149 at 0, 150..286 at 500
    EXPECT_EQ(bar.HitTest(QPoint(c.x, c.y)), c.part);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HitTestTest,
    ::testing::Values(
        HitCase{0, 185, 0, SCROLL_PART_UPARROW}, HitCase{0, 199, 12, SCROLL_PART_UPARROW},
        HitCase{0, 184, 5, SCROLL_PART_NONE}, HitCase{0, 200, 5, SCROLL_PART_NONE},
        HitCase{0, 190, -1, SCROLL_PART_NONE}, HitCase{0, 185, 13, SCROLL_PART_THUMB},
        HitCase{0, 199, 149, SCROLL_PART_THUMB}, HitCase{0, 190, 150, SCROLL_PART_PAGEDOWN},
        HitCase{0, 190, 286, SCROLL_PART_PAGEDOWN}, HitCase{0, 184, 200, SCROLL_PART_NONE},
        HitCase{0, 185, 287, SCROLL_PART_DOWNARROW}, HitCase{0, 199, 299, SCROLL_PART_DOWNARROW},
        HitCase{0, 190, 300, SCROLL_PART_NONE}, HitCase{500, 190, 13, SCROLL_PART_PAGEUP},
        HitCase{500, 190, 149, SCROLL_PART_PAGEUP}, HitCase{500, 190, 150, SCROLL_PART_THUMB},
        HitCase{500, 190, 286, SCROLL_PART_THUMB}));

// The y value picks the part: 5 lies in the up arrow, 290 in the down arrow, and values between 13
// and 286 on the track or thumb.
struct StepCase {
    int nMin, nMax, nPage, nPos;
    int y;  // where the bar is pressed
    int code;
    friend void PrintTo(const StepCase& c, std::ostream* os) {
        *os << "range " << c.nMin << ".." << c.nMax << " page " << c.nPage << " pos " << c.nPos
            << " press at y " << c.y;
    }
};

class StepTest : public ScrollCtrlTest, public ::testing::WithParamInterface<StepCase> {};

// A press steps at once, without waiting for the first tick. At the end of the range the code
// changes: going up at the start sends SB_TOP, and going down at or past the last page sends
// SB_BOTTOM. The position sent with a step is 0; only thumb requests carry a real one.
TEST_P(StepTest, PressSendsOneRequest) {
    const auto& c = GetParam();
    SetValues(c.nMin, c.nMax, c.nPage, c.nPos);
    bar.OnLButtonDown(MK_LBUTTON, QPoint(kBarX, c.y));
    ASSERT_EQ(owner.requests.size(), 1u);
    EXPECT_EQ(owner.requests[0], std::make_pair(c.code, 0));
}

// The rows with 1 and 0, and with 499 and 500, sit on either side of the switch to SB_TOP and
// SB_BOTTOM. In the row with negative nMin the last page is 900 - 500 = 400, so position 400 is
// already the end, although the thumb is drawn at 13 + 137 * 400 / 500 = 122 and leaves some track
// below it.
INSTANTIATE_TEST_SUITE_P(Table, StepTest,
                         ::testing::Values(StepCase{0, 1000, 500, 1, 5, SB_LINEUP},
                                           StepCase{0, 1000, 500, 0, 5, SB_TOP},
                                           StepCase{0, 1000, 500, 499, 290, SB_LINEDOWN},
                                           StepCase{0, 1000, 500, 500, 290, SB_BOTTOM},
                                           StepCase{0, 1000, 500, 700, 290, SB_BOTTOM},
                                           StepCase{0, 1000, 500, 0, 200, SB_PAGEDOWN},
                                           StepCase{0, 1000, 500, 499, 14, SB_PAGEUP},
                                           // thumb 122..258 with the track below it free
                                           StepCase{-100, 900, 500, 400, 270, SB_BOTTOM}));

// Only the sign of the wheel delta counts: -1200 gives one step like -120, and 0 gives none. The
// mouse need not be over the bar, as (10, 10) is far to its left.
TEST_F(ScrollCtrlTest, WheelStepsOneLine) {
    SetValues(0, 1000, 500, 200);
    bar.OnMouseWheel(0, -120, QPoint(10, 10));
    bar.OnMouseWheel(0, -1200, QPoint(10, 10));
    bar.OnMouseWheel(0, 120, QPoint(10, 10));
    bar.OnMouseWheel(0, 0, QPoint(10, 10));
    EXPECT_EQ(owner.requests.Codes(), (std::vector<int>{SB_LINEDOWN, SB_LINEDOWN, SB_LINEUP}));

    SetValues(0, 1000, 500, 0);
    bar.OnMouseWheel(0, 120, QPoint());
    SetValues(0, 1000, 500, 500);
    bar.OnMouseWheel(0, -120, QPoint());
    // The wheel follows the same end rule as the arrows, so a step up at 0 becomes SB_TOP. The
    // recording owner leaves the position at 0, from where the step down is an ordinary line.
    SetValues(0, 1000, 500, 0);
    bar.OnMouseWheel(0, 120, QPoint());
    bar.OnMouseWheel(0, -120, QPoint());
    EXPECT_EQ(owner.requests.Codes(), (std::vector<int>{SB_TOP, SB_LINEDOWN}));
}

TEST_F(ScrollCtrlTest, PressOffTheBarDoesNothing) {
    SetValues(0, 1000, 500, 200);
    bar.OnLButtonDown(MK_LBUTTON, QPoint(100, 100));
    EXPECT_TRUE(owner.requests.empty());
    EXPECT_TRUE(owner.log.empty());
    EXPECT_EQ(bar.GetCapturedPart(), SCROLL_PART_NONE);
    EXPECT_EQ(bar.GetHotPart(), SCROLL_PART_NONE);

    // The matching release must not let go of a capture or stop a timer that this bar did not
    // take, since either might belong to something else in the window.
    bar.OnLButtonUp(0, QPoint(100, 100));
    EXPECT_TRUE(owner.log.empty());
    EXPECT_EQ(owner.invalidations, 0);
}

// Follows one press from start to end. The press captures the mouse before starting the timer, and
// the release undoes both in the same order.
TEST_F(ScrollCtrlTest, PressCapturesAndStartsTheRepeat) {
    SetValues(0, 1000, 500, 200);
    bar.OnLButtonDown(MK_LBUTTON, QPoint(kBarX, 290));
    EXPECT_EQ(owner.log, (std::vector<std::string>{"capture", kStart}));
    EXPECT_EQ(bar.GetHotPart(), SCROLL_PART_DOWNARROW);
    EXPECT_EQ(bar.GetCapturedPart(), SCROLL_PART_DOWNARROW);
    EXPECT_EQ(bar.GetHotState(), SCROLL_STATE_PRESSED);
    EXPECT_TRUE(bar.IsRepeatTimerRunning());

    // The owner's cursor is still at (0, 0), off the bar, yet both ticks step: repeating an arrow
    // relies on the hot part known from mouse messages, not on the cursor's position.
    bar.OnTimer(SCROLL_REPEAT_TIMER_ID);
    bar.OnTimer(SCROLL_REPEAT_TIMER_ID);
    bar.OnTimer(42);  // not ours
    // One request from the press and one from each tick with the bar's own timer id.
    EXPECT_EQ(owner.requests.Codes(), (std::vector<int>{SB_LINEDOWN, SB_LINEDOWN, SB_LINEDOWN}));

    bar.OnLButtonUp(0, QPoint(kBarX, 290));
    EXPECT_EQ(owner.log, (std::vector<std::string>{"capture", kStart, "release", kStop}));
    EXPECT_EQ(bar.GetCapturedPart(), SCROLL_PART_NONE);
    // The mouse is still over the arrow after the release, so the arrow stays hot and merely drops
    // from pressed to hover.
    EXPECT_EQ(bar.GetHotPart(), SCROLL_PART_DOWNARROW);
    EXPECT_EQ(bar.GetHotState(), SCROLL_STATE_HOVER);
    EXPECT_FALSE(bar.IsRepeatTimerRunning());
    // Counts the whole press, ticks and release: ticks ask for no redraw themselves, as that is
    // left to whoever changes the position.
    EXPECT_EQ(owner.invalidations, 1);

    // Nothing is held any more: ticks are ignored.
    bar.OnTimer(SCROLL_REPEAT_TIMER_ID);
    EXPECT_EQ(owner.requests.size(), 3u);
}

TEST_F(ScrollCtrlTest, ReleaseAnywhereEndsCapture) {
    SetValues(0, 1000, 500, 200);
    bar.OnLButtonDown(MK_LBUTTON, QPoint(kBarX, 5));
    owner.Clear();
    // With the mouse captured, the release arrives even from outside the client. The capture must
    // end there too, or the bar would go on repeating with no button held.
    bar.OnLButtonUp(0, QPoint(-50, 400));
    EXPECT_EQ(owner.log, (std::vector<std::string>{"release", kStop}));
    EXPECT_EQ(bar.GetCapturedPart(), SCROLL_PART_NONE);
    EXPECT_EQ(bar.GetHotPart(), SCROLL_PART_NONE);
    // The state becomes hover even though no part is hot. It returns to normal on OnMouseLeave.
    EXPECT_EQ(bar.GetHotState(), SCROLL_STATE_HOVER);
}

// Pins how the end is judged: the bar compares the position before the step with 800. At 755 a
// full line is still sent, which lands on 810, and only the tick after that sends SB_BOTTOM.
// SB_BOTTOM does not pull the list back to 800.
TEST_F(ListScrollTest, HoldingDownArrowAtTheEndSendsBottomEveryTick) {
    Fill(20, 700);  // 1100 of rows, 300 shown: 800 is the end
    list->cursor = QPoint(kBarX, 290);
    bar().OnLButtonDown(MK_LBUTTON, list->cursor);  // 700 -> 755
    bar().OnTimer(SCROLL_REPEAT_TIMER_ID);          // 755 -> 810, no upper clamp on a line
    for (int i = 0; i < 4; ++i)
        bar().OnTimer(SCROLL_REPEAT_TIMER_ID);
    EXPECT_EQ(list->requests.Codes(), (std::vector<int>{SB_LINEDOWN, SB_LINEDOWN, SB_BOTTOM, SB_BOTTOM,
                                               SB_BOTTOM, SB_BOTTOM}));
    EXPECT_EQ(BarPos(), 810);
    EXPECT_EQ(RowsAt(), 810);
}

// Unlike the lower end, the upper end is clamped by the list: a line up from 5 would give -50 and
// stops at 0. From then on each tick sends SB_TOP.
TEST_F(ListScrollTest, HoldingUpArrowAtTheTopSendsTopEveryTick) {
    Fill(20, 60);
    bar().OnLButtonDown(MK_LBUTTON, QPoint(kBarX, 3));  // 60 -> 5
    EXPECT_EQ(RowsAt(), 5);
    bar().OnTimer(SCROLL_REPEAT_TIMER_ID);  // 5 -> 0
    bar().OnTimer(SCROLL_REPEAT_TIMER_ID);
    bar().OnTimer(SCROLL_REPEAT_TIMER_ID);
    EXPECT_EQ(list->requests.Codes(), (std::vector<int>{SB_LINEUP, SB_LINEUP, SB_TOP, SB_TOP}));
    EXPECT_EQ(BarPos(), 0);
    EXPECT_EQ(RowsAt(), 0);
}

TEST_F(ListScrollTest, TrackPagingStopsWhenThumbReachesTheMouse) {
    Fill(91, 0);  // 5005 of rows: thumb 20 px, 254 px of travel over 4705
    // Set before the press because each tick on the track asks for the cursor's position again and
    // compares it with the thumb's current place.
    list->cursor = QPoint(kBarX, 200);
    bar().OnLButtonDown(MK_LBUTTON, list->cursor);
    for (int i = 0; i < 30; ++i)
        bar().OnTimer(SCROLL_REPEAT_TIMER_ID);

    // At 3000 the thumb covers 174..193, still above the mouse; at 3300 it covers 191..210.
    EXPECT_EQ(list->requests.Count(SB_PAGEDOWN), 11);
    EXPECT_EQ(list->requests.size(), 11u);
    EXPECT_EQ(BarPos(), 3300);
    EXPECT_EQ(RowsAt(), 3300);
    EXPECT_EQ(bar().GetThumbRect(), (ScrollRect{185, 191, 200, 211}));
    EXPECT_EQ(bar().HitTest(list->cursor), SCROLL_PART_THUMB);
    // The captured part does not change; the timer keeps running and its ticks do nothing.
    EXPECT_EQ(bar().GetCapturedPart(), SCROLL_PART_PAGEDOWN);
    EXPECT_TRUE(bar().IsRepeatTimerRunning());
}

// The mirror case from the last page, 5005 - 300 = 4705. Eleven pages of 300 go up to 4705 - 3300
// = 1405.
TEST_F(ListScrollTest, TrackPagingUpStopsWhenThumbReachesTheMouse) {
    Fill(91, 4705);  // thumb at the bottom, 267..286
    ASSERT_EQ(RowsAt(), 4705);
    list->cursor = QPoint(kBarX, 100);
    bar().OnLButtonDown(MK_LBUTTON, list->cursor);
    for (int i = 0; i < 30; ++i)
        bar().OnTimer(SCROLL_REPEAT_TIMER_ID);
    EXPECT_EQ(bar().HitTest(list->cursor), SCROLL_PART_THUMB);
    EXPECT_EQ(list->requests.Count(SB_PAGEUP), static_cast<int>(list->requests.size()));
    // 1705 puts the thumb at 105..124, 1405 at 88..107 which covers y 100.
    EXPECT_EQ(BarPos(), 1405);
    EXPECT_EQ(RowsAt(), 1405);
    EXPECT_EQ(list->requests.size(), 11u);
}

// A tick that finds the mouse off the held part of the track is skipped, but the timer goes on, so
// paging resumes without a new press. The two requests are the press and the second tick; y 250 is
// still below the thumb, which ends at 149.
TEST_F(ScrollCtrlTest, TrackPagingWaitsWhileTheMouseIsElsewhere) {
    SetValues(0, 1000, 500, 0);
    owner.cursor = QPoint(kBarX, 200);
    bar.OnLButtonDown(MK_LBUTTON, owner.cursor);
    owner.cursor = QPoint(50, 200);  // off the bar, no move forwarded yet
    bar.OnTimer(SCROLL_REPEAT_TIMER_ID);
    owner.cursor = QPoint(kBarX, 250);
    bar.OnTimer(SCROLL_REPEAT_TIMER_ID);
    EXPECT_EQ(owner.requests.Codes(), (std::vector<int>{SB_PAGEDOWN, SB_PAGEDOWN}));
}

// The captured part is fixed by the press, while the hot part follows the mouse. The timer runs
// only while the two agree.
TEST_F(ScrollCtrlTest, MovingOffHeldArrowPausesAndMovingBackResumes) {
    SetValues(0, 1000, 500, 300);
    bar.OnLButtonDown(MK_LBUTTON, QPoint(kBarX, 5));
    EXPECT_EQ(owner.log, (std::vector<std::string>{"capture", kStart}));

    bar.OnMouseMove(MK_LBUTTON, QPoint(kBarX, 8));  // still on the arrow
    // At position 300 the thumb starts at 13 + 82 = 95, so y 100 is on it. It becomes the hot
    // part, but no drag begins, because the arrow is what is held.
    bar.OnMouseMove(MK_LBUTTON, QPoint(kBarX, 100));
    EXPECT_FALSE(bar.IsRepeatTimerRunning());
    EXPECT_EQ(bar.GetHotPart(), SCROLL_PART_THUMB);
    EXPECT_EQ(bar.GetHotState(), SCROLL_STATE_PRESSED);
    bar.OnMouseMove(MK_LBUTTON, QPoint(50, 100));  // off the bar
    // Coming back restarts the timer but does not step at once; the next step waits for a tick.
    bar.OnMouseMove(MK_LBUTTON, QPoint(kBarX, 2));
    EXPECT_TRUE(bar.IsRepeatTimerRunning());
    bar.OnMouseMove(MK_LBUTTON, QPoint(kBarX, 3));
    // Of the five moves, only leaving the arrow and returning to it touch the timer. Moving on
    // from the thumb to off the bar does not stop it a second time, and moving within the arrow
    // does not restart it. Leave tracking, in contrast, is requested on each move.
    EXPECT_EQ(owner.log, (std::vector<std::string>{"capture", kStart, kStop, kStart}));
    EXPECT_EQ(owner.leaveRequests, 5);
    EXPECT_EQ(bar.GetCapturedPart(), SCROLL_PART_UPARROW);
    EXPECT_EQ(owner.requests.size(), 1u);  // moves never step
}

// The same pause and resume for a held piece of track. It works from mouse moves, so the owner's
// cursor plays no part here.
TEST_F(ScrollCtrlTest, MovingOffHeldTrackStopsTheTimer) {
    SetValues(0, 1000, 500, 0);
    bar.OnLButtonDown(MK_LBUTTON, QPoint(kBarX, 200));
    bar.OnMouseMove(MK_LBUTTON, QPoint(kBarX, 20));  // onto the thumb
    bar.OnMouseMove(MK_LBUTTON, QPoint(kBarX, 210));
    EXPECT_EQ(owner.log, (std::vector<std::string>{"capture", kStart, kStop, kStart}));
}

// A press starts the timer whichever part it lands on. The thumb has no step to repeat, so the
// tick handler must ignore it; its requests come from moves and from the release.
TEST_F(ScrollCtrlTest, ThumbPressStartsTimerWhoseTicksDoNothing) {
    SetValues(0, 1000, 500, 0);
    bar.OnLButtonDown(MK_LBUTTON, QPoint(kBarX, 50));
    EXPECT_EQ(owner.log, (std::vector<std::string>{"capture", kStart}));
    EXPECT_EQ(bar.GetCapturedPart(), SCROLL_PART_THUMB);
    bar.OnTimer(SCROLL_REPEAT_TIMER_ID);
    bar.OnTimer(SCROLL_REPEAT_TIMER_ID);
    EXPECT_TRUE(owner.requests.empty());
}

// The drag position is the position at the press plus the distance from the press point, scaled by
// 305 / 139 and truncated. At y 80 that is 305 * 30 / 139 = 65. Adding up single moves would lose
// a little each time: 21 + 43 = 64.
TEST_F(ListScrollTest, DragSendsTrackAndOneThumbPosition) {
    Fill(11, 0);  // 605 of rows: thumb 13..147, 139 px of travel over 305
    bar().OnLButtonDown(MK_LBUTTON, QPoint(kBarX, 50));
    bar().OnMouseMove(MK_LBUTTON, QPoint(kBarX, 60));                  // 305 * 10 / 139 = 21.9
    EXPECT_EQ(bar().GetThumbRect(), (ScrollRect{185, 22, 200, 157}));  // 139 * 21 / 305 = 9.6
    bar().OnMouseMove(MK_LBUTTON, QPoint(kBarX, 80));                  // 65.8
    // Only the height matters during a drag, so leaving the bar sideways keeps it going. A move
    // that yields the same position sends no second SB_THUMBTRACK.
    bar().OnMouseMove(MK_LBUTTON, QPoint(150, 80));                    // same height, off the bar
    bar().OnMouseMove(MK_LBUTTON, QPoint(kBarX, 80));
    EXPECT_EQ(list->requests,
              (std::vector<std::pair<int, int>>{{SB_THUMBTRACK, 21}, {SB_THUMBTRACK, 65}}));

    // The list follows the thumb with its rows but leaves the bar's position alone.
    EXPECT_EQ(RowsAt(), 65);
    ScrollInfo si;
    ASSERT_TRUE(bar().GetScrollInfo(si, SIF_POS | SIF_TRACKPOS));
    // The position is committed only on release. Until then the drag lives in nTrackPos, and the
    // list reads that value to place its rows.
    EXPECT_EQ(si.nPos, 0);
    EXPECT_EQ(si.nTrackPos, 65);
    EXPECT_EQ(bar().GetDragPos(), 65);

    bar().OnLButtonUp(0, QPoint(kBarX, 80));
    EXPECT_EQ(list->requests.Count(SB_THUMBPOSITION), 1);
    // The release sends the final position once, and the list then sets nPos from it, so bar and
    // rows agree again.
    EXPECT_EQ(list->requests.back(), std::make_pair(SB_THUMBPOSITION, 65));
    ASSERT_TRUE(bar().GetScrollInfo(si, SIF_POS | SIF_TRACKPOS));
    EXPECT_EQ(si.nPos, 65);
    EXPECT_EQ(si.nTrackPos, 65);
    EXPECT_EQ(RowsAt(), 65);
    EXPECT_EQ(bar().GetCapturedPart(), SCROLL_PART_NONE);

    // Another release, with nothing captured, sends nothing.
    bar().OnLButtonUp(0, QPoint(kBarX, 80));
    EXPECT_EQ(list->requests.Count(SB_THUMBPOSITION), 1);
    EXPECT_EQ(list->requests.size(), 3u);
}

TEST_F(ScrollCtrlTest, PressAndReleaseOnThumbWithoutMoveSendsCurrentPosition) {
    SetValues(0, 1000, 500, 200);
    // Taken from the bar, not written as a number, so the press lands on the thumb whatever its
    // position: here 13 + 54 + 5 = 72.
    const int y = bar.GetThumbRect().top + 5;
    bar.OnLButtonDown(MK_LBUTTON, QPoint(kBarX, y));
    bar.OnLButtonUp(0, QPoint(kBarX, y));
    // Without a move there is no SB_THUMBTRACK, but the release still reports a position. It must
    // be the current one, or a mere click on the thumb would scroll.
    EXPECT_EQ(owner.requests, (std::vector<std::pair<int, int>>{{SB_THUMBPOSITION, 200}}));
}

struct DragCase {
    int nPos;
    int dy;
    int expected;  // drag position
    friend void PrintTo(const DragCase& c, std::ostream* os) {
        *os << "pos " << c.nPos << " dragged by " << c.dy;
    }
};

class DragPinTest : public ScrollCtrlTest, public ::testing::WithParamInterface<DragCase> {};

// The owner does not act on requests, so GetDragPos() shows the bar's own arithmetic: start + 500
// * dy / 137, held within 0..500. One pixel is worth about 3.6 positions.
TEST_P(DragPinTest, DragPositionStaysInRange) {
    const auto& c = GetParam();
    SetValues(0, 1000, 500, c.nPos);
    const QPoint start(kBarX, bar.GetThumbRect().top + 10);
    bar.OnLButtonDown(MK_LBUTTON, start);
    bar.OnMouseMove(MK_LBUTTON, start + QPoint(0, c.dy));
    EXPECT_EQ(bar.GetDragPos(), c.expected);
    bar.OnLButtonUp(0, start + QPoint(0, c.dy));
    // A drag that ends up at its starting position sends no track request. The release sends
    // SB_THUMBPOSITION in either case.
    if (c.expected == c.nPos) {
        EXPECT_EQ(owner.requests.Count(SB_THUMBTRACK), 0);
    } else {
        EXPECT_EQ(owner.requests.front(), std::make_pair(SB_THUMBTRACK, c.expected));
    }
    EXPECT_EQ(owner.requests.back(), std::make_pair(SB_THUMBPOSITION, c.expected));
}

// 137 pixels is exactly the whole travel and 136 just short of it. The scaled distance is
// truncated towards zero before it is added, so -68 gives -248.2, then -248, and 250 - 248 = 2.
INSTANTIATE_TEST_SUITE_P(Table, DragPinTest,
                         ::testing::Values(DragCase{0, 2000, 500}, DragCase{0, 137, 500},
                                           DragCase{0, 136, 496},  // 500 * 136 / 137 = 496.4
                                           DragCase{0, -30, 0}, DragCase{250, -2000, 0},
                                           DragCase{250, -68, 2},  // 250 - 248.2, truncated
                                           DragCase{250, 900, 500}, DragCase{500, 40, 500},
                                           DragCase{500, -1, 497}));  // 500 - 3.6

// Here both the travel, 274 - 274, and the scrollable range, 100 - 100, are zero. Scaling a drag
// by the travel would divide by zero, so the position must simply stay at 0.
TEST_F(ScrollCtrlTest, DragWithThumbFillingTrackStaysPut) {
    SetValues(0, 100, 100, 0);  // everything fits: thumb is the track
    bar.OnLButtonDown(MK_LBUTTON, QPoint(kBarX, 100));
    EXPECT_EQ(bar.GetCapturedPart(), SCROLL_PART_THUMB);
    bar.OnMouseMove(MK_LBUTTON, QPoint(kBarX, 250));
    bar.OnMouseMove(MK_LBUTTON, QPoint(kBarX, -250));
    EXPECT_EQ(owner.requests.Count(SB_THUMBTRACK), 0);
    EXPECT_EQ(bar.GetDragPos(), 0);
}

// A redraw is requested when the hot part or its look changes, not on each move. Leave tracking is
// requested on all five moves, and hovering takes neither capture nor timer.
TEST_F(ScrollCtrlTest, HoverInvalidatesOnlyOnChange) {
    SetValues(0, 1000, 500, 200);
    bar.OnMouseMove(0, QPoint(kBarX, 5));
    EXPECT_EQ(bar.GetHotPart(), SCROLL_PART_UPARROW);
    EXPECT_EQ(bar.GetHotState(), SCROLL_STATE_HOVER);
    EXPECT_EQ(owner.invalidations, 1);
    bar.OnMouseMove(0, QPoint(kBarX, 6));
    EXPECT_EQ(owner.invalidations, 1);
    bar.OnMouseMove(MK_LBUTTON, QPoint(kBarX, 7));  // the look changes to pressed
    EXPECT_EQ(owner.invalidations, 2);
    bar.OnMouseMove(0, QPoint(50, 50));
    EXPECT_EQ(bar.GetHotPart(), SCROLL_PART_NONE);
    EXPECT_EQ(owner.invalidations, 3);
    bar.OnMouseMove(0, QPoint(60, 50));
    EXPECT_EQ(owner.invalidations, 3);
    EXPECT_EQ(owner.leaveRequests, 5);
    EXPECT_TRUE(owner.log.empty());
}

TEST_F(ScrollCtrlTest, LeaveClearsHover) {
    SetValues(0, 1000, 500, 200);
    bar.OnMouseMove(0, QPoint(kBarX, 295));
    // Clears the redraw caused by the hover, so the single invalidation counted below comes from
    // the leave.
    owner.Clear();
    bar.OnMouseLeave();
    EXPECT_EQ(bar.GetHotPart(), SCROLL_PART_NONE);
    EXPECT_EQ(bar.GetHotState(), SCROLL_STATE_NORMAL);
    EXPECT_EQ(owner.invalidations, 1);
}

// SIF_DISABLENOSCROLL makes the whole query fail, even when combined with valid flags. The
// negative values show that a refused query writes nothing, not even the fields SIF_ALL asks for.
TEST_F(ScrollCtrlTest, GetScrollInfoRefusesDisableNoScroll) {
    SetValues(0, 1000, 500, 200);
    for (unsigned mask : {SIF_DISABLENOSCROLL, SIF_DISABLENOSCROLL | SIF_ALL}) {
        ScrollInfo si = Info(-1, -2, -3, -4);
        si.nTrackPos = -5;
        EXPECT_FALSE(bar.GetScrollInfo(si, mask));
        EXPECT_EQ(si.nMin, -1);
        EXPECT_EQ(si.nMax, -2);
        EXPECT_EQ(si.nPage, -3);
        EXPECT_EQ(si.nPos, -4);
        EXPECT_EQ(si.nTrackPos, -5);
    }
}

// The mask argument decides what is filled in, not si.fMask, which Info sets to range, page and
// position. Fields left at -1 were not asked for. When both are set together, the track position
// 77 is kept apart from the position 200.
TEST_F(ScrollCtrlTest, GetScrollInfoFillsOnlyMaskedFields) {
    ScrollInfo in = Info(10, 1000, 500, 200);
    in.fMask |= SIF_TRACKPOS;
    in.nTrackPos = 77;
    bar.SetScrollInfo(in, false);

    ScrollInfo si = Info(-1, -1, -1, -1);
    si.nTrackPos = -1;
    ASSERT_TRUE(bar.GetScrollInfo(si, SIF_PAGE | SIF_TRACKPOS));
    EXPECT_EQ(si.nMin, -1);
    EXPECT_EQ(si.nMax, -1);
    EXPECT_EQ(si.nPage, 500);
    EXPECT_EQ(si.nPos, -1);
    EXPECT_EQ(si.nTrackPos, 77);
    ASSERT_TRUE(bar.GetScrollInfo(si, SIF_RANGE | SIF_POS));
    EXPECT_EQ(si.nMin, 10);
    EXPECT_EQ(si.nMax, 1000);
    EXPECT_EQ(si.nPos, 200);
}

// The first four values go in, and the want values are the bar's full state afterwards, starting
// from 0..1000, page 500, position 300.
struct SetInfoCase {
    unsigned mask;
    int nMin, nMax, nPage, nPos;
    int wantMin, wantMax, wantPage, wantPos;
    friend void PrintTo(const SetInfoCase& c, std::ostream* os) {
        *os << "mask " << c.mask << " range " << c.nMin << ".." << c.nMax << " page " << c.nPage
            << " pos " << c.nPos;
    }
};

class SetInfoTest : public ScrollCtrlTest, public ::testing::WithParamInterface<SetInfoCase> {};

TEST_P(SetInfoTest, TakesMaskedFieldsAndClamps) {
    const auto& c = GetParam();
    SetValues(0, 1000, 500, 300);
    ScrollInfo in = Info(c.nMin, c.nMax, c.nPage, c.nPos);
    in.fMask = c.mask;
    // Setting succeeds and redraws once in each case, even with mask 0, where no value changes.
    EXPECT_TRUE(bar.SetScrollInfo(in, true));
    EXPECT_EQ(owner.invalidations, 1);
    ScrollInfo out;
    ASSERT_TRUE(bar.GetScrollInfo(out, SIF_ALL));
    EXPECT_EQ(out.nMin, c.wantMin);
    EXPECT_EQ(out.nMax, c.wantMax);
    EXPECT_EQ(out.nPage, c.wantPage);
    EXPECT_EQ(out.nPos, c.wantPos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetInfoTest,
    ::testing::Values(SetInfoCase{SIF_POS, 9, 9, 9, 700, 0, 1000, 500, 700},
                      SetInfoCase{SIF_POS, 9, 9, 9, 1001, 0, 1000, 500, 1000},
                      SetInfoCase{SIF_POS, 9, 9, 9, -5, 0, 1000, 500, 0},
                      SetInfoCase{SIF_PAGE, 9, 9, 9, 9, 0, 1000, 9, 300},
                      SetInfoCase{SIF_RANGE, 50, 200, 9, 9, 50, 200, 500, 200},
                      SetInfoCase{SIF_RANGE, 400, 100, 9, 9, 400, 400, 500, 400},
                      SetInfoCase{SIF_RANGE | SIF_POS, 400, 100, 9, 10, 400, 400, 500, 400},
                      SetInfoCase{SIF_ALL, 0, 110000, 300, 5000, 0, 110000, 300, 5000},
                      SetInfoCase{0, 9, 9, 9, 9, 0, 1000, 500, 300}));

TEST_F(ScrollCtrlTest, SetScrollPosReturnsPreviousAndRedrawsOnRequest) {
    SetValues(0, 1000, 500, 300);
    EXPECT_EQ(bar.SetScrollPos(400, false), 300);
    EXPECT_EQ(owner.invalidations, 0);
    // Integer arithmetic as in the bar: 137 * 400 / 500 is 109, so the top is 122. It shows that
    // the thumb moves even when no redraw was requested.
    EXPECT_EQ(bar.GetThumbRect().top, kTrackTop + 137 * 400 / 500);
    EXPECT_EQ(bar.SetScrollPos(5000, true), 400);
    EXPECT_EQ(owner.invalidations, 1);
    ScrollInfo si;
    ASSERT_TRUE(bar.GetScrollInfo(si, SIF_POS));
    EXPECT_EQ(si.nPos, 1000);
}

TEST_F(ScrollCtrlTest, TinyClientStillWorks) {
    owner.client = QRect(0, 0, 10, 20);  // narrower than the bar, shorter than its arrows
    SetValues(0, 1000, 500, 300);
    // The left edge is 10 - 15 = -5. The track is inverted, with its bottom at 20 - 13 = 7 above
    // its top at 13, and code that uses it has to cope with a negative height.
    EXPECT_EQ(bar.GetTrackRect(), (ScrollRect{-5, 13, 10, 7}));
    // The arrows overlap in y 7..12, and there the up arrow wins. y 15 belongs to the down arrow
    // alone.
    EXPECT_EQ(bar.HitTest(QPoint(0, 10)), SCROLL_PART_UPARROW);
    EXPECT_EQ(bar.HitTest(QPoint(0, 15)), SCROLL_PART_DOWNARROW);
    QImage image(10, 20, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // No pixel is checked; painting only has to get through with the inverted track.
    bar.Paint(painter);
}

// A sprite sheet whose every cell, and every slice of the thumb cells, has a colour of its own,
// all fully transparent so that only forced alpha makes them visible.
QRgb CellColor(int column, int row, int slice = 0) {
    // The steps keep each channel within a byte: column 3 gives 170, row 3 gives 200 and slice 2
    // gives 160. qRgb sets alpha to 255, which is what the painted pixels must show.
    return qRgb(20 + 50 * column, 20 + 60 * row, 20 + 70 * slice);
}
constexpr QRgb kTrackColor = 0xff'c8'64'0a;  // qRgb(200, 100, 10)

// The sheet has 4 x 4 cells of 13 pixels. Columns hold the up arrow, down arrow, thumb and track;
// rows hold the normal, hover and pressed looks.
QImage MakeSprite() {
    QImage sprite(52, 52, QImage::Format_ARGB32);
    sprite.fill(Qt::transparent);
    for (int y = 0; y < 52; ++y) {
        for (int x = 0; x < 52; ++x) {
            const int column = x / 13;
            const int row = y / 13;
            const int inCell = y % 13;
            QRgb color = CellColor(column, row);
            // Splits a thumb cell into a cap of 5 rows, a middle of 3 and a cap of 5, the pieces
            // the bar draws separately.
            if (column == 2)
                color = CellColor(2, row, inCell < 5 ? 0 : inCell < 8 ? 1 : 2);
            // Leaves the cell's last pixel column in another colour. If the bar stretched all 13
            // columns, and not the first 12, that colour would show at the track's right edge.
            if (column == 3 && row == 0 && x < 51)
                color = kTrackColor;
            // The format is not premultiplied, so the colour survives an alpha of 0 and is there
            // when the bar forces the alpha.
            sprite.setPixel(x, y, color & 0x00ffffffu);  // alpha 0
        }
    }
    return sprite;
}

// Three 8 x 8 pictures, one per look, start 13 rows apart. The 5 rows between them stay black, so
// taking too tall a piece would show up as a wrong colour. Only blue differs: 50, 130 and 210.
QImage MakeGrip() {
    QImage grip(8, 39, QImage::Format_ARGB32);
    grip.fill(Qt::black);
    for (int s = 0; s < 3; ++s) {
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x)
                grip.setPixel(x, s * 13 + y, qRgb(250, 250, 50 + 80 * s));
        }
    }
    return grip;
}

class ScrollPaintTest : public ScrollCtrlTest {
  protected:
    // Paints on white, so untouched pixels can be told apart. Smooth scaling is not turned on,
    // which keeps stretched cells in their exact colours.
    QImage Render() {
        QImage image(200, 300, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        bar.Paint(painter);
        return image;
    }
};

TEST_F(ScrollPaintTest, LoadSpriteWantsAPicture) {
    EXPECT_FALSE(bar.LoadSprite(QImage()));
    EXPECT_FALSE(bar.LoadSprite(131u));  // the program has no such resource
    EXPECT_TRUE(bar.LoadSprite(130u));   // its own sprite sheet
    EXPECT_TRUE(bar.LoadSprite(MakeSprite()));
}

TEST_F(ScrollPaintTest, WithoutPicturesNothingIsDrawn) {
    // No sprite is loaded in this test, and a null grip image removes the other picture the bar
    // might draw.
    bar.SetGripImage(QImage());
    SetValues(0, 1000, 500, 0);
    const QImage image = Render();
    for (int y = 0; y < 300; y += 7) {
        // Starts 5 pixels left of the bar, so drawing beyond its edge would be noticed as well.
        for (int x = 180; x < 200; ++x)
            ASSERT_EQ(image.pixel(x, y), qRgb(255, 255, 255));
    }
}

// The cells are stretched from 13 to 15 pixels across. Checking the outermost pixels shows that
// they fill each part completely, and the solid colours show that the sheet's alpha of 0 is not
// used.
TEST_F(ScrollPaintTest, DrawsCellsWhereThePartsAre) {
    ASSERT_TRUE(bar.LoadSprite(MakeSprite()));
    bar.SetGripImage(QImage());
    SetValues(0, 1000, 500, 0);  // thumb 13..149
    const QImage image = Render();

    EXPECT_EQ(image.pixel(185, 0), CellColor(0, 0));
    EXPECT_EQ(image.pixel(192, 6), CellColor(0, 0));
    EXPECT_EQ(image.pixel(199, 12), CellColor(0, 0));
    EXPECT_EQ(image.pixel(192, 293), CellColor(1, 0));
    EXPECT_EQ(image.pixel(192, 200), kTrackColor);
    EXPECT_EQ(image.pixel(199, 286), kTrackColor);
    EXPECT_EQ(image.pixel(192, 13), CellColor(2, 0, 0));  // top cap, 5 px
    EXPECT_EQ(image.pixel(192, 17), CellColor(2, 0, 0));
    EXPECT_EQ(image.pixel(192, 18), CellColor(2, 0, 1));  // middle, stretched
    // The middle fills what the caps leave: 137 - 5 - 5 = 127 pixels, y 18..144, so 18 and 144 are
    // its two ends.
    EXPECT_EQ(image.pixel(192, 80), CellColor(2, 0, 1));
    EXPECT_EQ(image.pixel(192, 144), CellColor(2, 0, 1));
    EXPECT_EQ(image.pixel(192, 145), CellColor(2, 0, 2));  // bottom cap, 5 px
    EXPECT_EQ(image.pixel(192, 149), CellColor(2, 0, 2));
    EXPECT_EQ(image.pixel(192, 150), kTrackColor);
    EXPECT_EQ(image.pixel(184, 6), qRgb(255, 255, 255));  // left of the bar
    EXPECT_EQ(image.pixel(184, 80), qRgb(255, 255, 255));
}

// Only the hot part leaves the first sprite row: hover uses the second and pressed the third,
// while the other parts stay normal. Moving to the thumb must also put the arrow back.
TEST_F(ScrollPaintTest, HotPartUsesItsLook) {
    ASSERT_TRUE(bar.LoadSprite(MakeSprite()));
    bar.SetGripImage(QImage());
    SetValues(0, 1000, 500, 500);  // thumb 150..286

    bar.OnMouseMove(0, QPoint(kBarX, 5));
    QImage image = Render();
    EXPECT_EQ(image.pixel(192, 6), CellColor(0, 1));
    EXPECT_EQ(image.pixel(192, 293), CellColor(1, 0));

    bar.OnLButtonDown(MK_LBUTTON, QPoint(kBarX, 5));
    image = Render();
    EXPECT_EQ(image.pixel(192, 6), CellColor(0, 2));

    // Released before moving on; otherwise the arrow would remain captured and the thumb would be
    // shown with the pressed look.
    bar.OnLButtonUp(0, QPoint(kBarX, 5));
    bar.OnMouseMove(0, QPoint(kBarX, 200));
    image = Render();
    EXPECT_EQ(image.pixel(192, 6), CellColor(0, 0));
    EXPECT_EQ(image.pixel(192, 152), CellColor(2, 1, 0));
    EXPECT_EQ(image.pixel(192, 200), CellColor(2, 1, 1));
    EXPECT_EQ(image.pixel(192, 284), CellColor(2, 1, 2));

    bar.OnMouseLeave();
    image = Render();
    EXPECT_EQ(image.pixel(192, 200), CellColor(2, 0, 1));
}

TEST_F(ScrollPaintTest, GripSitsInTheMiddleOfTheThumb) {
    ASSERT_TRUE(bar.LoadSprite(MakeSprite()));
    bar.SetGripImage(MakeGrip());
    // The grip's top is 13 + (137 - 13) / 2 = 75.
    SetValues(0, 1000, 500, 0);  // thumb 13..149: grip top 75, drawn at (188, 76) 11 x 13
    QImage image = Render();
    const QRgb grip0 = qRgb(250, 250, 50);
    EXPECT_EQ(image.pixel(188, 76), grip0);
    EXPECT_EQ(image.pixel(198, 88), grip0);
    EXPECT_EQ(image.pixel(193, 82), grip0);
    // These four points lie one pixel outside the grip on each side and must still show the
    // thumb's middle slice.
    EXPECT_EQ(image.pixel(187, 82), CellColor(2, 0, 1));
    EXPECT_EQ(image.pixel(199, 82), CellColor(2, 0, 1));
    EXPECT_EQ(image.pixel(193, 75), CellColor(2, 0, 1));
    EXPECT_EQ(image.pixel(193, 89), CellColor(2, 0, 1));

    bar.OnMouseMove(MK_LBUTTON, QPoint(kBarX, 20));  // pressed look
    image = Render();
    // 50 + 80 * 2 = 210, the third picture. The grip follows the thumb's look, and a move with the
    // button flag is enough for that, without a press.
    EXPECT_EQ(image.pixel(193, 82), qRgb(250, 250, 210));
}

// The bar draws its tall parts in pieces; a clip the caller set still holds, and inside it the
// bar looks as it does unclipped, smoothly scaled as the list draws it.
TEST_F(ScrollPaintTest, ACallersClipHoldsAndInsideItTheBarIsUnchanged) {
    ASSERT_TRUE(bar.LoadSprite(130u));
    SetValues(0, 1000, 100, 300);
    // A null clip gives the reference picture. Both kinds are otherwise painted with identical
    // settings, so any difference comes from the clip.
    const auto render = [&](const QRect* clip) {
        QImage image(200, 300, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (clip)
            painter.setClipRect(*clip);
        bar.Paint(painter);
        return image;
    };
    const QImage whole = render(nullptr);
    // The first clip crosses the bar's left edge and takes in the whole thumb, y 95..121, with
    // track on both sides. The second is a narrow strip through all parts, and the third a single
    // row of the track.
    const QRect clips[] = {{150, 40, 50, 150}, {190, 0, 5, 300}, {0, 250, 200, 1}};
    for (const QRect& clip : clips) {
        const QImage clipped = render(&clip);
        for (int y = 0; y < 300; ++y) {
            for (int x = 180; x < 200; ++x) {
                // Checks both halves of the rule: inside, the pixel must equal the unclipped one,
                // so pieces may not be rescaled to fit the clip; outside, the white must be
                // untouched, so a piece's own clip may not replace the caller's.
                const QRgb expected = clip.contains(x, y) ? whole.pixel(x, y) : qRgb(255, 255, 255);
                ASSERT_EQ(clipped.pixel(x, y), expected) << x << "," << y;
            }
        }
    }
}

}  // namespace
