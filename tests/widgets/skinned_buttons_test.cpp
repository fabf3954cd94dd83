// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/skinned_buttons.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QChildEvent>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <vector>

namespace {

// Pure colours with no shared channels, so a single probed pixel tells which image of the button
// was drawn: red for normal, green for hover, blue for pressed.
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kBlue(0, 0, 255);
// The same colour as kSkinBackColor, 0x00C4CB80 read from the low byte up: 0x80 = 128, 0xCB = 203,
// 0xC4 = 196. It shows through where a button image is transparent.
const QColor kSkinBack(128, 203, 196);
const QColor kWhite(255, 255, 255);

// Text button faces by state. They differ from one another and from kBack, so one pixel is enough
// to tell state and face edge.
const ColorRef kFaceNormal = MakeColorRef(0, 146, 239);
const ColorRef kFaceHover = MakeColorRef(79, 165, 224);
const ColorRef kFacePressed = MakeColorRef(10, 60, 90);  // differs from hover, to tell them apart
const ColorRef kBack = MakeColorRef(200, 40, 40);

// Records each command of the buttons made its children, together with the sender's state at
// that moment.
class Parent : public QWidget {
  public:
    struct Command {
        int id;
        ButtonState stateDuringCommand;
    };
    std::vector<Command> commands;
    // The button whose state goes into each record. It is a plain pointer that OnCommand
    // dereferences, so a test that deletes the button has to clear it first. While it is null,
    // STATE_NORMAL is recorded whatever the sender's state.
    CSkinButton* watched = nullptr;
    std::function<void(int)> onCommand;

    // Stores the record before calling the test's hook, so the command still counts when the hook
    // deletes the sender.
    void OnCommand(int id) {
        commands.push_back({id, watched != nullptr ? watched->GetState() : STATE_NORMAL});
        if (onCommand)
            onCommand(id);
    }

  protected:
    // Connects a button at the moment it becomes a child. The cast works because the tests build
    // the button without a parent and pass the parent to CreateButton later. A child added from
    // its own base constructor would not yet be a CSkinButton and would stay unconnected. The
    // check on added() keeps a removal from connecting a second time.
    void childEvent(QChildEvent* e) override {
        if (auto* button = qobject_cast<CSkinButton*>(e->child()); button && e->added())
            connect(button, &CSkinButton::command, this, &Parent::OnCommand);
    }
};

// Delivers the event straight to the widget, past Qt's hit testing and mouse grab, so the position
// may lie outside the widget and the window need not be shown. sendEvent returns after the handler
// has run, so the caller can check the state on the next line.
void SendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
// Reports no held button, even when a test calls it between a press and a release.
void Move(QWidget* w, QPoint pos) {
    SendMouse(w, QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton);
}
void Press(QWidget* w, QPoint pos, Qt::MouseButton b = Qt::LeftButton) {
    SendMouse(w, QEvent::MouseButtonPress, pos, b, b);
}
// The released button is named as the cause but is no longer among the held ones, as in a real Qt
// release event.
void Release(QWidget* w, QPoint pos, Qt::MouseButton b = Qt::LeftButton) {
    SendMouse(w, QEvent::MouseButtonRelease, pos, b, Qt::NoButton);
}
void Leave(QWidget* w) {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}
// Waits, generously, for the hover timer to have fired.
bool RestUntilHover(CSkinButton* b) {
    // qWaitFor runs the event loop, which the timer needs in order to fire, and returns as soon as
    // the state changes. The 5000 ms are only an upper limit. Running out gives false, which the
    // caller has to assert.
    return QTest::qWaitFor([&] { return b->GetState() == STATE_HOVER; }, 5000);
}

QImage Solid(int w, int h, QColor c) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(c);
    return image;
}

// Skin files of an image button: normal red 20x10 with a transparent pixel, a larger green hover
// image, a blue pressed image.
class SkinFiles {
  public:
    // The sizes and the one clear pixel matter to the tests: 20x10 is the size the button takes,
    // the 30x15 hover image shows whether a larger image is held to it, and pixel (0, 0) shows
    // what lies behind the image.
    SkinFiles() {
        QImage normal = Solid(20, 10, kRed);
        normal.setPixelColor(0, 0, QColor(0, 0, 0, 0));
        Save("normal.png", normal);
        Save("hover.png", Solid(30, 15, kGreen));
        Save("pressed.png", Solid(20, 10, kBlue));
    }
    // Only builds the path and does not check it, so tests also use it for names that were never
    // saved, such as absent.png.
    QString Path(const char* name) const { return m_dir.filePath(name); }

  private:
    void Save(const char* name, const QImage& image) { image.save(m_dir.filePath(name)); }
    // Constructed before the constructor body saves into it. The folder and its images are deleted
    // together with this object.
    QTemporaryDir m_dir;
};

// A file error is shown in a box by default; these tests count them instead.
int g_fileErrors = 0;
// A free function has no fixture to write to, so the count is a global that SetUp resets for each
// test.
void CountFileError(const QString&, const QString&) {
    ++g_fileErrors;
}

// Gives each test a fresh parent widget, skin files and error count. The Make helpers allocate
// buttons with new and hand them to the parent, which deletes them, so tests do not free them.
class ButtonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The setter returns the reporter it replaces. TearDown puts that one back, so the counter
        // does not stay installed for other tests in the same program.
        m_previousReporter = CSkinUtil::SetFileErrorReporter(&CountFileError);
        g_fileErrors = 0;
        parent.resize(200, 100);
    }
    void TearDown() override { CSkinUtil::SetFileErrorReporter(m_previousReporter); }

    // The last path is the disabled image, which reuses normal.png. EXPECT is used because ASSERT
    // needs a function returning void, so after a failed creation the test goes on with the
    // returned button.
    template <class B>
    B* MakeImageButton(int id) {
        auto* b = new B;
        EXPECT_TRUE(b->CreateButton(5, 7, &parent, id, files.Path("normal.png"),
                                    files.Path("hover.png"), files.Path("pressed.png"),
                                    files.Path("normal.png")));
        parent.watched = b;
        return b;
    }
    // The caption is empty by default, so no text covers the pixels that the face tests probe.
    TextButton* MakeTextButton(int id, const QString& text = QString(), int w = 100, int h = 30) {
        auto* b = new TextButton;
        EXPECT_TRUE(b->CreateButton(5, 7, w, h, &parent, id, kFaceNormal, kFaceHover, kFacePressed,
                                    MakeColorRef(132, 130, 128), kBack, text, 13));
        parent.watched = b;
        return b;
    }

    // The marker for "a button's hover timer has had its time": a second button, visited after
    // the mouse was on the first, rests into its hover twice. Its timer waits as long, so a
    // timer of the first button that still ran has fired by then.
    bool HoverTimeHasPassed() {
        CSkinButton* watched = parent.watched;
        auto* marker = new TextButton;
        const bool made =
            marker->CreateButton(120, 60, 30, 20, &parent, 99, kFaceNormal, kFaceHover,
                                 kFacePressed, MakeColorRef(132, 130, 128), kBack, "m", 13);
        parent.watched = watched;
        // If the marker could not be created the loop is skipped and the result is false, so
        // callers assert it before trusting a state that did not change.
        bool rested = made;
        for (int i = 0; i < 2 && rested; ++i) {
            Move(marker, {3, 3});
            rested = RestUntilHover(marker);
            // Puts the marker back to normal. Without this the second RestUntilHover would find
            // the old hover state and return at once, without waiting for a new timer.
            Leave(marker);
        }
        delete marker;
        return rested;
    }

    Parent parent;
    SkinFiles files;

  private:
    CSkinUtil::FileErrorReporter m_previousReporter = nullptr;
};

}  // namespace

// ---- click buttons: the same behaviour for PNGButton and TextButton ----------------------------

struct ClickKind {
    // Becomes the last part of the test name, so it has to be unique and made of letters, digits
    // or underscores, as GoogleTest requires.
    const char* name;
    bool text;
};

// Runs each TEST_P below once per button class, through the common base class, so the expectations
// have to hold for both.
class ClickButtonTest : public ButtonTest, public ::testing::WithParamInterface<ClickKind> {
  protected:
    // The image button is 20x10 and the text button 100x30. Fixed positions meant to be inside,
    // such as (5, 5), therefore have to fit the smaller one.
    CSkinButton* Make(int id) {
        if (GetParam().text)
            return MakeTextButton(id);
        return MakeImageButton<PNGButton>(id);
    }
};

INSTANTIATE_TEST_SUITE_P(Kinds, ClickButtonTest,
                         ::testing::Values(ClickKind{"PNGButton", false},
                                           ClickKind{"TextButton", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ClickButtonTest, ReleaseInsideSendsOneCommandInTheHoverState) {
    CSkinButton* b = Make(15003);
    // A second listener beside Parent: the spy checks the signal's count and its id argument,
    // while Parent captures the button's state during the emission.
    QSignalSpy spy(b, &CSkinButton::command);
    Move(b, {4, 4});
    ASSERT_TRUE(RestUntilHover(b));
    Press(b, {4, 4});
    EXPECT_EQ(b->GetState(), STATE_PRESSED);
    EXPECT_TRUE(parent.commands.empty());

    // Released at another point than the press, as a click only needs the release to fall inside
    // the button. The state has already changed from pressed to hover when the command goes out.
    Release(b, {5, 5});
    ASSERT_EQ(parent.commands.size(), 1u);
    EXPECT_EQ(parent.commands[0].id, 15003);
    EXPECT_EQ(parent.commands[0].stateDuringCommand, STATE_HOVER);
    EXPECT_EQ(b->GetState(), STATE_HOVER);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 15003);
}

TEST_P(ClickButtonTest, ReleaseWithoutTrackingGoesBackToNormal) {
    // A press that arrives with no move before it (tracking still off).
    CSkinButton* b = Make(7);
    // With no move before it the button is not tracking the mouse, so the release falls back to
    // normal instead of hover.
    Press(b, {1, 1});
    Release(b, {1, 1});
    ASSERT_EQ(parent.commands.size(), 1u);
    EXPECT_EQ(parent.commands[0].stateDuringCommand, STATE_NORMAL);
    EXPECT_EQ(b->GetState(), STATE_NORMAL);
}

TEST_P(ClickButtonTest, ReleaseOutsideSendsNothing) {
    CSkinButton* b = Make(7);
    QSignalSpy spy(b, &CSkinButton::command);
    Move(b, {2, 2});
    Press(b, {2, 2});
    // Dragging out of the button while it is pressed keeps the pressed look; only the release
    // decides.
    Move(b, {b->width() + 5, 2});
    EXPECT_EQ(b->GetState(), STATE_PRESSED);
    // The nearest points beyond each edge. For the 20x10 image button these are (20, 2), (2, 10),
    // (-1, 2) and (2, -1): the last column is 19 and the last row 9, so width() and height() are
    // already outside.
    for (QPoint outside :
         {QPoint(b->width(), 2), QPoint(2, b->height()), QPoint(-1, 2), QPoint(2, -1)}) {
        Press(b, {2, 2});
        Release(b, outside);
        EXPECT_EQ(b->GetState(), STATE_HOVER);  // still tracking until the leave arrives
    }
    EXPECT_TRUE(parent.commands.empty());
    EXPECT_EQ(spy.count(), 0);
    Leave(b);
    EXPECT_EQ(b->GetState(), STATE_NORMAL);
}

TEST_P(ClickButtonTest, HoverAfterRestAndNormalAfterLeave) {
    CSkinButton* b = Make(7);
    EXPECT_EQ(b->GetState(), STATE_NORMAL);
    EXPECT_FALSE(b->IsTracking());
    // Tracking starts with the move itself, the hover look only with the timer. No event loop runs
    // between this move and the state check below, so the timer cannot have fired yet.
    Move(b, {3, 3});
    EXPECT_TRUE(b->IsTracking());
    EXPECT_EQ(b->GetState(), STATE_NORMAL);  // not before the mouse has rested
    ASSERT_TRUE(RestUntilHover(b));
    Leave(b);
    EXPECT_FALSE(b->IsTracking());
    EXPECT_EQ(b->GetState(), STATE_NORMAL);
}

TEST_P(ClickButtonTest, LeavingBeforeTheRestCancelsTheHover) {
    CSkinButton* b = Make(7);
    Move(b, {3, 3});
    Leave(b);
    // A hover that must not come cannot be waited for directly, so the test lets the same waiting
    // time pass on another button and then looks at this one.
    ASSERT_TRUE(HoverTimeHasPassed());
    EXPECT_EQ(b->GetState(), STATE_NORMAL);
    // The next visit tracks afresh.
    Move(b, {3, 3});
    EXPECT_TRUE(RestUntilHover(b));
}

TEST_P(ClickButtonTest, OnlyTheLeftButtonClicks) {
    CSkinButton* b = Make(7);
    Press(b, {2, 2}, Qt::RightButton);
    EXPECT_EQ(b->GetState(), STATE_NORMAL);
    Release(b, {2, 2}, Qt::RightButton);
    EXPECT_TRUE(parent.commands.empty());
}

TEST_P(ClickButtonTest, AHandlerMayDeleteTheButton) {
    // QPointer turns null when the button is destroyed, so the check at the end does not touch
    // freed memory.
    QPointer<CSkinButton> b = Make(9);
    parent.onCommand = [&](int) {
        parent.watched = nullptr;
        delete b.data();
    };
    Press(b, {1, 1});
    // The delete happens inside the button's own release handling, so that code must not use the
    // button's members once the signal has been emitted.
    Release(b, {1, 1});
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(parent.commands.size(), 1u);
}

TEST_P(ClickButtonTest, MoveToKeepsTheSize) {
    CSkinButton* b = Make(7);
    const QSize size = b->size();
    EXPECT_EQ(b->pos(), QPoint(5, 7));
    b->MoveTo(40, 50, true);
    EXPECT_EQ(b->pos(), QPoint(40, 50));
    EXPECT_EQ(b->GetX(), 40);
    EXPECT_EQ(b->GetY(), 50);
    EXPECT_EQ(b->size(), size);
}

// Through Qt's own event routing: the press grabs the mouse, so the release outside still reaches
// the button, which must not report it.
TEST_F(ButtonTest, RealPressMoveOutAndReleaseOutsideSendsNothing) {
    PNGButton* b = MakeImageButton<PNGButton>(15000);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    // The parent has a window handle only once its native window exists, hence the show and the
    // wait before this. Positions sent to this window are parent coordinates, the same ones
    // geometry() uses.
    QWindow* window = parent.windowHandle();
    const QPoint inside = b->geometry().center();
    // Still within the 200x100 parent but well off the button, which covers x 5 to 24 and y 7 to
    // 16.
    const QPoint outside(150, 80);
    QTest::mouseMove(window, inside);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_EQ(b->GetState(), STATE_PRESSED);
    QTest::mouseMove(window, outside);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, outside);
    EXPECT_TRUE(parent.commands.empty());
    // Only pressed is ruled out: normal or hover depends on whether the leave has been delivered
    // by now.
    EXPECT_NE(b->GetState(), STATE_PRESSED);

    // The same route with a release inside does give a command, which shows that the empty list
    // above is not due to events missing the button.
    QTest::mouseMove(window, inside);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, inside);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, inside);
    ASSERT_EQ(parent.commands.size(), 1u);
    EXPECT_EQ(parent.commands[0].id, 15000);
}

// ---- image buttons
// -------------------------------------------------------------------------------

TEST_F(ButtonTest, ImageButtonTakesItsSizeFromTheNormalImageAndDrawsEachState) {
    PNGButton* b = MakeImageButton<PNGButton>(1);
    EXPECT_EQ(b->size(), QSize(20, 10));
    EXPECT_EQ(g_fileErrors, 0);

    // grab() paints the widget into a pixmap, so the look can be checked without showing the
    // parent.
    QImage shot = b->grab().toImage();
    EXPECT_EQ(shot.pixelColor(10, 5), kRed);
    EXPECT_EQ(shot.pixelColor(0, 0), kSkinBack);  // transparent pixel: the skin background

    Move(b, {3, 3});
    ASSERT_TRUE(RestUntilHover(b));
    shot = b->grab().toImage();
    // The hover image is 30x15, yet the button stays 20x10 and is covered up to its last pixel
    // (19, 9).
    EXPECT_EQ(shot.size(), QSize(20, 10));
    EXPECT_EQ(shot.pixelColor(19, 9), kGreen);

    Press(b, {3, 3});
    EXPECT_EQ(b->grab().toImage().pixelColor(10, 5), kBlue);
}

TEST_F(ButtonTest, MissingNormalImageGivesAnEmptyButton) {
    auto* b = new PNGButton;
    // Creation succeeds although two of the four files are missing. absent.png is passed twice,
    // and each use is reported.
    EXPECT_TRUE(b->CreateButton(0, 0, &parent, 3, files.Path("absent.png"), files.Path("hover.png"),
                                files.Path("pressed.png"), files.Path("absent.png")));
    EXPECT_EQ(g_fileErrors, 2);  // normal and disabled
    EXPECT_EQ(b->size(), QSize(0, 0));
    EXPECT_EQ(b->GetImage(CImageButton::IMAGE_NORMAL), nullptr);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    b->repaint();
    Press(b, {0, 0});
    Release(b, {0, 0});
    EXPECT_TRUE(parent.commands.empty());  // nothing lies inside a 0x0 button
}

TEST_F(ButtonTest, ButtonsNeedAParent) {
    // On the stack on purpose: with no parent, nothing else would delete these buttons.
    PNGButton image;
    EXPECT_FALSE(image.CreateButton(0, 0, nullptr, 1, files.Path("normal.png"),
                                    files.Path("hover.png"), files.Path("pressed.png"),
                                    files.Path("normal.png")));
    TextButton text;
    EXPECT_FALSE(text.CreateButton(0, 0, 10, 10, nullptr, 1, 0, 0, 0, 0, 0, "x", 13));
}

// ---- tabs --------------------------------------------------------------------------------------

TEST_F(ButtonTest, TabReportsOnPressAndAgainWhenAlreadySelected) {
    // Unlike a click button, a tab sends its command on the press, already in the pressed state,
    // and stays pressed after the release.
    TabButton* tab = MakeImageButton<TabButton>(15040);
    Press(tab, {2, 2});
    ASSERT_EQ(parent.commands.size(), 1u);
    EXPECT_EQ(parent.commands[0].id, 15040);
    EXPECT_EQ(parent.commands[0].stateDuringCommand, STATE_PRESSED);
    Release(tab, {2, 2});
    EXPECT_EQ(parent.commands.size(), 1u);  // the release means nothing
    EXPECT_EQ(tab->GetState(), STATE_PRESSED);

    Press(tab, {2, 2});
    EXPECT_EQ(parent.commands.size(), 2u);
    // (50, 50) lies outside the 20x10 tab; a release there does not undo the selection either.
    Release(tab, {50, 50});
    EXPECT_EQ(tab->GetState(), STATE_PRESSED);
}

TEST_F(ButtonTest, HoverAndLeaveKeepASelectedTabsLook) {
    TabButton* tab = MakeImageButton<TabButton>(1);
    tab->SetSelected(true);
    EXPECT_EQ(tab->GetState(), STATE_PRESSED);
    Move(tab, {3, 3});
    // RestUntilHover would not do here, since a selected tab must not reach the hover state. The
    // wait on the marker gives the tab's timer its chance, and the look has to survive it.
    ASSERT_TRUE(HoverTimeHasPassed());
    EXPECT_EQ(tab->GetState(), STATE_PRESSED);
    EXPECT_EQ(tab->grab().toImage().pixelColor(10, 5), kBlue);
    Leave(tab);
    EXPECT_EQ(tab->GetState(), STATE_PRESSED);
    EXPECT_FALSE(tab->IsTracking());
    EXPECT_EQ(tab->grab().toImage().pixelColor(10, 5), kBlue);

    // Deselecting gives the tab back its normal look, and from then on resting and leaving change
    // it as on any other button.
    tab->SetSelected(false);
    EXPECT_EQ(tab->GetState(), STATE_NORMAL);
    Move(tab, {3, 3});
    ASSERT_TRUE(RestUntilHover(tab));
    Leave(tab);
    EXPECT_EQ(tab->GetState(), STATE_NORMAL);
}

TEST_F(ButtonTest, TabDrawToCutsTheImageToTheNormalSizeWithoutBackground) {
    TabButton* tab = MakeImageButton<TabButton>(1);
    Move(tab, {3, 3});
    ASSERT_TRUE(RestUntilHover(tab));
    QImage canvas(60, 40, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::black);
    {
        QPainter p(&canvas);
        tab->DrawTo(p, 7, 9);
    }
    EXPECT_EQ(canvas.pixelColor(7, 9), kGreen);
    // Drawn at (7, 9), a 20x10 area ends at 7 + 19 = 26 and 9 + 9 = 18. The 30x15 hover image
    // would reach further, so the two black probes after this show that it was cut.
    EXPECT_EQ(canvas.pixelColor(26, 18), kGreen);  // last pixel of 20x10
    EXPECT_EQ(canvas.pixelColor(27, 18), QColor(Qt::black));
    EXPECT_EQ(canvas.pixelColor(26, 19), QColor(Qt::black));

    tab->SetSelected(false);
    Leave(tab);
    canvas.fill(Qt::black);
    {
        QPainter p(&canvas);
        tab->DrawTo(p, 0, 0);
    }
    EXPECT_EQ(canvas.pixelColor(0, 0), QColor(Qt::black));  // the transparent pixel: no background
    EXPECT_EQ(canvas.pixelColor(1, 0), kRed);
}

// ---- text buttons
// --------------------------------------------------------------------------------

TEST_F(ButtonTest, TextButtonFacesByState) {
    TextButton* b = MakeTextButton(1);
    EXPECT_EQ(b->size(), QSize(100, 30));
    QImage shot = b->grab().toImage();
    EXPECT_EQ(shot.pixelColor(50, 15), ColorFromRef(kFaceNormal));
    EXPECT_EQ(shot.pixelColor(0, 0), ColorFromRef(kFaceNormal));
    EXPECT_EQ(shot.pixelColor(99, 29), ColorFromRef(kFaceNormal));

    Move(b, {3, 3});
    ASSERT_TRUE(RestUntilHover(b));
    EXPECT_EQ(b->grab().toImage().pixelColor(0, 0), ColorFromRef(kFaceHover));

    // Pressed: the face shrinks by 10 pixels left and right and 3 top and bottom.
    Press(b, {3, 3});
    shot = b->grab().toImage();
    struct Probe {
        int x, y;
        ColorRef expected;
    };
    // Pairs of neighbouring pixels on both sides of each edge. In a 100x30 button the pressed face
    // covers x 10 to 89 and y 3 to 26, so 9 and 90, 2 and 27 already show the back colour.
    const Probe probes[] = {
        {9, 15, kBack}, {10, 15, kFacePressed}, {89, 15, kFacePressed}, {90, 15, kBack},
        {50, 2, kBack}, {50, 3, kFacePressed},  {50, 26, kFacePressed}, {50, 27, kBack},
        {0, 0, kBack},  {99, 29, kBack},
    };
    for (const Probe& p : probes) {
        EXPECT_EQ(shot.pixelColor(p.x, p.y), ColorFromRef(p.expected)) << p.x << "," << p.y;
    }
}

TEST_F(ButtonTest, TextButtonDrawToLeavesTheLastRowAndColumnOfTheNormalFace) {
    TextButton* b = MakeTextButton(1, QString(), 40, 20);
    QImage canvas(60, 40, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::black);
    {
        QPainter p(&canvas);
        b->DrawTo(p, 5, 6);
    }
    EXPECT_EQ(canvas.pixelColor(5, 6), ColorFromRef(kFaceNormal));
    EXPECT_EQ(canvas.pixelColor(43, 24), ColorFromRef(kFaceNormal));
    // At (5, 6) a 40x20 button covers x 5 to 44 and y 6 to 25. The face ends at (43, 24), leaving
    // column 44 and row 25 in the back colour. The widget's own painting differs: in the test
    // above, its last pixel (99, 29) has the face colour.
    EXPECT_EQ(canvas.pixelColor(44, 24), ColorFromRef(kBack));
    EXPECT_EQ(canvas.pixelColor(43, 25), ColorFromRef(kBack));
    EXPECT_EQ(canvas.pixelColor(45, 25), QColor(Qt::black));
    EXPECT_EQ(canvas.pixelColor(4, 6), QColor(Qt::black));
}

namespace {

// The caption is white on a pure blue face: any red at all is caption, anti-aliased edges and a
// half-covered underline included.
bool IsCaption(QRgb pixel) {
    return qRed(pixel) > 40;
}

// Counts from fromRow down to the bottom. A fromRow equal to the height gives 0, so passing the
// row after the lowest caption row is fine.
int CountCaption(const QImage& image, int fromRow) {
    int n = 0;
    for (int y = fromRow; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += IsCaption(image.pixel(x, y)) ? 1 : 0;
    return n;
}

// Searches upwards from the bottom and returns -1 when there is no caption pixel.
int LowestCaptionRow(const QImage& image) {
    for (int y = image.height() - 1; y >= 0; --y)
        for (int x = 0; x < image.width(); ++x)
            if (IsCaption(image.pixel(x, y)))
                return y;
    return -1;
}

}  // namespace

TEST_F(ButtonTest, AmpersandUnderlinesTheNextCharacterInsteadOfBeingDrawn) {
    // Faces in pure blue so that white caption pixels stand out in the red channel.
    const ColorRef blue = MakeColorRef(0, 0, 255);
    auto make = [&](const QString& text) {
        auto* b = new TextButton;
        b->CreateButton(0, 0, 100, 30, &parent, 1, blue, blue, blue, blue, blue, text, 13);
        return b->grab().toImage();
    };
    // O and K have no descenders, so the underline falls below their lowest row. A letter such as
    // g would reach into the rows where only the underline is expected.
    const QImage plain = make("OK");
    const QImage hotKey = make("&OK");

    const int textBottom = LowestCaptionRow(plain);
    // Without a caption textBottom would be -1, the loops below would compare nothing, and the
    // images would pass as equal.
    ASSERT_GT(textBottom, 0) << "the caption draws nothing";
    // Everything that differs lies below the letters: the underline, not an ampersand.
    for (int y = 0; y <= textBottom; ++y)
        for (int x = 0; x < plain.width(); ++x)
            ASSERT_EQ(plain.pixel(x, y), hotKey.pixel(x, y)) << x << "," << y;
    // Shows that the underline is really drawn; the comparison above would also pass if the
    // ampersand were simply dropped.
    EXPECT_GT(CountCaption(hotKey, textBottom + 1), 0);
    EXPECT_EQ(CountCaption(plain, textBottom + 1), 0);
}

TEST_F(ButtonTest, PressedCaptionIsSmaller) {
    const ColorRef blue = MakeColorRef(0, 0, 255);
    auto* b = new TextButton;
    // Face and back are the same blue, so the shrinking face, 100x30 down to 80x24, adds nothing
    // to the count. Only a change in the caption can alter it.
    b->CreateButton(0, 0, 100, 30, &parent, 1, blue, blue, blue, blue, blue, "WWW", 13);
    const int normal = CountCaption(b->grab().toImage(), 0);
    Press(b, {50, 15});
    const int pressed = CountCaption(b->grab().toImage(), 0);
    EXPECT_GT(normal, 0);
    EXPECT_LT(pressed, normal);
}
