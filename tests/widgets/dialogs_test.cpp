// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "widgets/message_box.hpp"
#include "widgets/register_dialog.hpp"

namespace {

// Missing skin files are shown in a box by default; these tests keep a list instead.
std::vector<QString> g_fileErrors;
// Keeps the path and drops the second argument, so tests can count which files were missed but not
// why.
void RecordFileError(const QString& path, const QString&) {
    g_fileErrors.push_back(path);
}

// Swaps the skin code's error reporter for the recording one around each test. SetUp keeps the
// reporter that was in force and TearDown puts it back, so code that runs after the test sees the
// reporting it had before.
class DialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The list is a global that outlives the fixture, so without this the errors of an earlier
        // test would be counted in the next.
        g_fileErrors.clear();
        m_previousReporter = CSkinUtil::SetFileErrorReporter(&RecordFileError);
    }
    void TearDown() override { CSkinUtil::SetFileErrorReporter(m_previousReporter); }

  private:
    CSkinUtil::FileErrorReporter m_previousReporter = nullptr;
};

// A message box whose timers the tests drive themselves.
class TestBox : public CMessageBox {
  public:
    using CMessageBox::OnTimer;
};

// Dialogs that look for their skin in an empty folder.
template <class Base>
class SkinlessDialog : public Base {
  public:
    using Base::Base;
    // A folder lookup made inside Base's constructor would reach Base's own SkinFolder, as m_empty
    // and this override are not in place until Base is built. The slash at the end lets a file
    // name be appended directly, which the checks for "/MessageBox.png" and "/Register.png" count
    // on.
    QString SkinFolder() const override { return m_empty.path() + QStringLiteral("/"); }

  private:
    // Belongs to the dialog, so each skinless dialog has a folder of its own that goes away with
    // it.
    QTemporaryDir m_empty;
};

// Sends just the press, with no release, straight to the widget whatever has the focus. sendEvent
// runs the handlers before it returns, so the event can live on the stack and the effect can be
// checked on the next line.
void SendKey(QWidget* w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

// The caller gives both positions, and nothing checks that they agree. `button` is the one that
// changed and `buttons` those held after the event: a left press passes Left and Left, a move
// while dragging NoButton and Left, a release Left and NoButton.
void SendMouse(QWidget* w, QEvent::Type type, QPoint local, QPoint global, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(local), QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Searches children at any depth and takes the first match, hidden buttons included, so a caller
// that cares must check visibility itself. Gives null when no button has the id.
CSkinButton* FindButton(QWidget* dialog, int id) {
    for (CSkinButton* b : dialog->findChildren<CSkinButton*>()) {
        if (b->GetId() == id)
            return b;
    }
    return nullptr;
}

// A left click in the middle of the dialog's button with this id.
void Click(QWidget* dialog, int id) {
    CSkinButton* b = FindButton(dialog, id);
    // A failed ASSERT leaves this function alone and the caller carries on. Inside RunModal the
    // dialog then stays open and is ended with -1.
    ASSERT_NE(b, nullptr) << "no button " << id;
    const QPoint c(b->width() / 2, b->height() / 2);
    // Worked out before the press, so both events carry the same global point even if the press
    // changes something. For a 70 by 26 button the local point is (35, 13).
    const QPoint g = b->mapToGlobal(c);
    SendMouse(b, QEvent::MouseButtonPress, c, g, Qt::LeftButton, Qt::LeftButton);
    SendMouse(b, QEvent::MouseButtonRelease, c, g, Qt::LeftButton, Qt::NoButton);
}

// Shows the dialog modally and, once its loop runs, does `act` on it; the modal result. An act
// that fails to end the dialog gives -1 rather than a test that never returns.
int RunModal(QDialog& dialog, const std::function<void()>& act) {
    // The zero timer is queued before exec() and fires once the modal loop turns. Capturing by
    // reference is sound because exec() does not return until the dialog has ended, and the dialog
    // as context object cancels the call should it be destroyed first.
    QTimer::singleShot(0, &dialog, [&] {
        act();
        // A dialog that `act` has ended is already hidden, so its own result is kept. The -1
        // matches neither 1 nor 2, the results these tests expect, so a dialog left open shows up
        // as a failed comparison.
        if (dialog.isVisible())
            dialog.done(-1);
    });
    return dialog.exec();
}

enum class Action { Enter, Escape, Close, Ok, Cancel };

// Keys go to the dialog itself, while the other three actions click a child button and so need it
// to exist: Ok on a kind without an OK button fails in Click.
void Do(QWidget* dialog, Action a) {
    switch (a) {
        case Action::Enter:
            SendKey(dialog, Qt::Key_Return);
            break;
        case Action::Escape:
            SendKey(dialog, Qt::Key_Escape);
            break;
        case Action::Close:
            Click(dialog, ID_DLG_CLOSE);
            break;
        case Action::Ok:
            Click(dialog, ID_BOX_OK);
            break;
        case Action::Cancel:
            Click(dialog, ID_BOX_CANCEL);
            break;
    }
}

// `kind` is a plain int so that a value outside the known kinds, such as 7, can be tried. A result
// of 1 stands for OK and 2 for cancel.
struct ResultCase {
    const char* name;
    int kind;
    Action action;
    int result;
};

// Texts expected after a tick, with %1 replaced by the seconds left. They are compared whole, so
// the spaces before the number count as well.
const QString kCopiedTick =
    QStringLiteral("下载链接已经复制好，请用迅雷等工具下载或播放.   %1秒后关闭");
const QString kSubmittedTick = QStringLiteral("已经提交给迅雷进行下载了，请稍后...  %1秒后关闭");

}  // namespace

// ---- results -----------------------------------------------------------------------------------

TEST_F(DialogTest, EveryWayOfEndingABoxGivesItsResult) {
    // The rows with kind 7 show that Enter, Escape and the close button give their results even on
    // a box that has neither an OK nor a Cancel button.
    const ResultCase cases[] = {
        {"ok-cancel Enter", BOX_OKCANCEL, Action::Enter, 1},
        {"ok-cancel Escape", BOX_OKCANCEL, Action::Escape, 2},
        {"ok-cancel close button", BOX_OKCANCEL, Action::Close, 2},
        {"ok-cancel OK", BOX_OKCANCEL, Action::Ok, 1},
        {"ok-cancel Cancel", BOX_OKCANCEL, Action::Cancel, 2},
        {"ok OK", BOX_OK, Action::Ok, 1},
        {"ok Escape", BOX_OK, Action::Escape, 2},
        {"unknown kind Enter", 7, Action::Enter, 1},
        {"unknown kind Escape", 7, Action::Escape, 2},
        {"unknown kind close button", 7, Action::Close, 2},
    };
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new box for each row, so a result or a hidden state left by the row before cannot
        // satisfy the checks.
        CMessageBox box;
        box.SetContent(QStringLiteral("信息提示"), QStringLiteral("您确定要关闭本软件?"), c.kind);
        EXPECT_EQ(RunModal(box, [&] { Do(&box, c.action); }), c.result);
        EXPECT_FALSE(box.isVisible());
    }
}

// Goes through QWidget::close() and QDialog::accept() instead of keys and buttons. Qt's own value
// for a rejected dialog is 0, so the 2 shows that the box supplies its own cancel result.
TEST_F(DialogTest, ClosingTheWindowCancelsAndAcceptingIsOk) {
    CMessageBox closed;
    EXPECT_EQ(RunModal(closed, [&] { closed.close(); }), 2);
    CMessageBox accepted;
    EXPECT_EQ(RunModal(accepted, [&] { accepted.accept(); }), 1);
}

// ---- layout ------------------------------------------------------------------------------------

struct ExpectedButton {
    int id;
    // For the image button just the top left corner is compared, so its width and height of 0 are
    // placeholders.
    QRect geometry;
    const char* text;  // nullptr for the image button
};

TEST_F(DialogTest, EachKindHasItsButtons) {
    const ExpectedButton close{ID_DLG_CLOSE, QRect(320, 1, 0, 0), nullptr};
    // On the 356 pixel wide box OK spans x 190 to 259 and Cancel 270 to 339, a gap of 10. Without
    // a Cancel button OK takes the right-hand place, as in okRight.
    const ExpectedButton okLeft{ID_BOX_OK, QRect(190, 100, 70, 26), "确定"};
    const ExpectedButton okRight{ID_BOX_OK, QRect(270, 100, 70, 26), "确定"};
    const ExpectedButton cancel{ID_BOX_CANCEL, QRect(270, 100, 70, 26), "取消"};
    const struct {
        int kind;
        std::vector<ExpectedButton> buttons;
    } cases[] = {
        {BOX_OKCANCEL, {close, okLeft, cancel}},
        {BOX_OK, {close, okRight}},
        {BOX_COPIED_COUNTDOWN, {close, okRight}},
        {BOX_SUBMITTED_COUNTDOWN, {close, okRight}},
        {-1, {close}},
        {7, {close}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        CMessageBox box;
        box.SetContent(QStringLiteral("提示"), QStringLiteral("text"), c.kind);
        // A child of a hidden window does not count as visible, so the box must be shown before
        // its buttons are counted.
        box.show();
        EXPECT_EQ(box.size(), QSize(356, 140));
        EXPECT_EQ(box.windowTitle(), QStringLiteral("提示"));
        const auto all = box.findChildren<CSkinButton*>();
        int shown = 0;
        for (CSkinButton* b : all)
            shown += b->isVisible() ? 1 : 0;
        // Comparing the number of visible buttons catches a surplus one, which the loop over the
        // wanted buttons below would miss. For kind 7 that number is 1, the close button.
        EXPECT_EQ(shown, static_cast<int>(c.buttons.size()));
        for (const ExpectedButton& want : c.buttons) {
            CSkinButton* b = FindButton(&box, want.id);
            ASSERT_NE(b, nullptr) << want.id;
            EXPECT_TRUE(b->isVisible());
            if (want.text == nullptr) {
                EXPECT_EQ(b->pos(), want.geometry.topLeft());
                // The table gives no size for the image button, so it is enough that it has one.
                EXPECT_FALSE(b->size().isEmpty());
                continue;
            }
            EXPECT_EQ(b->geometry(), want.geometry);
            // Gives null when the button with this id is not a TextButton, which the ASSERT turns
            // into a failure before the text is read.
            auto* text = qobject_cast<TextButton*>(b);
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text->GetText(), QString::fromUtf8(want.text));
            EXPECT_EQ(text->GetFontSize(), 13);
        }
        box.done(2);
    }
    // Checked after the whole table: showing these kinds must not have reported a missing skin
    // file.
    EXPECT_TRUE(g_fileErrors.empty());
}

// SetContent is not called here, so this pins the title and the empty message a box starts with.
TEST_F(DialogTest, BoxWithoutContentIsCalledMessageBox) {
    CMessageBox box;
    box.show();
    EXPECT_EQ(box.windowTitle(), QStringLiteral("MessageBox"));
    EXPECT_TRUE(box.GetMessage().isEmpty());
    box.done(2);
}

// ---- countdown ---------------------------------------------------------------------------------

TEST_F(DialogTest, SelfClosingBoxCountsDownAndEndsWithOk) {
    // Ties each self-closing kind to the timer that drives it and the text it shows while
    // counting. Both start from the same first message, which must stay until the first tick.
    const struct {
        int kind;
        int timer;
        QString format;
    } cases[] = {
        {BOX_COPIED_COUNTDOWN, TIMER_COPIED_COUNTDOWN, kCopiedTick},
        {BOX_SUBMITTED_COUNTDOWN, TIMER_SUBMITTED_COUNTDOWN, kSubmittedTick},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        TestBox box;
        const QString first =
            QStringLiteral("下载链接已经复制好，请用迅雷等工具下载或播放，5秒后关闭");
        box.SetContent(QStringLiteral("信息提示"), first, c.kind);
        std::vector<QString> seen;
        bool visibleAfterFourTicks = false;
        bool endedByFifthTick = false;
        // The ticks are sent by hand within one callback, so the event loop gets no turn between
        // them and no real timer event can add a tick of its own.
        const int result = RunModal(box, [&] {
            EXPECT_TRUE(box.IsCountingDown());
            seen.push_back(box.GetMessage());
            // The other box's timer is not running and changes nothing.
            box.OnTimer(c.timer == 1 ? 2 : 1);
            // Four ticks leave 4, 3, 2 and 1 seconds in the message. The fifth tick is sent apart
            // because it must end the box instead of showing a 0.
            for (int tick = 1; tick <= 4; ++tick) {
                box.OnTimer(c.timer);
                seen.push_back(box.GetMessage());
            }
            // Taken here because the box is hidden by the time RunModal returns, when it would be
            // too late to tell which tick closed it.
            visibleAfterFourTicks = box.isVisible();
            box.OnTimer(c.timer);
            endedByFifthTick = !box.isVisible();
        });
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(visibleAfterFourTicks);
        EXPECT_TRUE(endedByFifthTick);
        // Five entries: the untouched first message and then one for each of the four ticks. This
        // also shows that the foreign tick sent before them did not use up a second.
        EXPECT_EQ(seen, (std::vector<QString>{first, c.format.arg(4), c.format.arg(3),
                                              c.format.arg(2), c.format.arg(1)}));
        EXPECT_FALSE(box.IsCountingDown());
    }
}

// Two ticks take the count from 5 to 3 before the box is ended by hand. The count, message and
// result must then stay put, so a tick still on its way cannot turn a cancel into an OK.
TEST_F(DialogTest, SelfClosingBoxEndedEarlyStopsCounting) {
    const struct {
        const char* name;
        Action action;
        int result;
    } cases[] = {{"OK", Action::Ok, 1}, {"Enter", Action::Enter, 1}, {"Escape", Action::Escape, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestBox box;
        box.SetContent(QStringLiteral("信息提示"), QStringLiteral("已经提交给迅雷进行下载了"),
                       BOX_SUBMITTED_COUNTDOWN);
        EXPECT_EQ(RunModal(box,
                           [&] {
                               box.OnTimer(TIMER_SUBMITTED_COUNTDOWN);
                               box.OnTimer(TIMER_SUBMITTED_COUNTDOWN);
                               Do(&box, c.action);
                           }),
                  c.result);
        EXPECT_FALSE(box.IsCountingDown());
        // A late tick finds the timer stopped and leaves the box as it was.
        box.OnTimer(TIMER_SUBMITTED_COUNTDOWN);
        EXPECT_EQ(box.GetCountdown(), 3);
        EXPECT_EQ(box.GetMessage(), kSubmittedTick.arg(3));
        // Escape gave 2, and a tick that still counted could replace it with the 1 of a finished
        // countdown.
        EXPECT_EQ(box.result(), c.result);
    }
}

// Sends the ticks of both countdowns to kinds that have none. The message must stay "msg" and the
// box open, so a timer id alone is not enough to start counting.
TEST_F(DialogTest, OnlySelfClosingKindsCount) {
    for (int kind : {BOX_OKCANCEL, BOX_OK, 7}) {
        SCOPED_TRACE(kind);
        TestBox box;
        box.SetContent(QStringLiteral("提示"), QStringLiteral("msg"), kind);
        box.show();
        EXPECT_FALSE(box.IsCountingDown());
        box.OnTimer(TIMER_COPIED_COUNTDOWN);
        box.OnTimer(TIMER_SUBMITTED_COUNTDOWN);
        EXPECT_EQ(box.GetMessage(), QStringLiteral("msg"));
        EXPECT_TRUE(box.isVisible());
        box.done(2);
    }
}

// ---- caption drag ------------------------------------------------------------------------------

TEST_F(DialogTest, PressInTheTopBandDragsTheDialog) {
    // The band is the top 35 rows: y 34 is the last that drags and y 35 the first that does not.
    const struct {
        int y;
        bool drags;
    } cases[] = {{0, true}, {34, true}, {35, false}, {80, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.y);
        CMessageBox box;
        box.SetContent(QStringLiteral("提示"), QString(), 7);
        box.show();
        const QPoint origin = box.pos();
        const QPoint at(150, c.y);
        // pos() is the corner of the window frame, so adding the local point to it treats the box
        // as having no frame around its content.
        const QPoint globalAt = origin + at;
        SendMouse(&box, QEvent::MouseButtonPress, at, globalAt, Qt::LeftButton, Qt::LeftButton);
        EXPECT_EQ(box.GetCaptionDragCount(), c.drags ? 1 : 0);
        SendMouse(&box, QEvent::MouseMove, at + QPoint(30, 20), globalAt + QPoint(30, 20),
                  Qt::NoButton, Qt::LeftButton);
        // The box follows the pointer by the same offset: pressed at (150, 34) and moved by (30,
        // 20), it ends up 30 to the right and 20 down. A press at y 35 leaves it at its origin.
        EXPECT_EQ(box.pos(), c.drags ? origin + QPoint(30, 20) : origin);
        // After a drag the box has moved along with the pointer, so the local point is the pressed
        // one again while the global point keeps the offset.
        SendMouse(&box, QEvent::MouseButtonRelease, at, globalAt + QPoint(30, 20), Qt::LeftButton,
                  Qt::NoButton);
        EXPECT_FALSE(box.IsCaptionDragging());
        box.done(2);
    }
}

// The left press at the same point is the control: its count of 1 proves that the point lies in
// the band, so the 0 before it is due to the button and not the place.
TEST_F(DialogTest, RightPressInTheBandDoesNotDrag) {
    CRegisterDialog about(QStringLiteral("https://quillon.example/"));
    about.show();
    SendMouse(&about, QEvent::MouseButtonPress, QPoint(100, 10), about.pos() + QPoint(100, 10),
              Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(about.GetCaptionDragCount(), 0);
    SendMouse(&about, QEvent::MouseButtonPress, QPoint(100, 10), about.pos() + QPoint(100, 10),
              Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(about.GetCaptionDragCount(), 1);
    about.done(2);
}

// ---- about dialog ------------------------------------------------------------------------------

TEST_F(DialogTest, AboutDialogOpensTheSiteEachTimeAndStaysOpen) {
    CRegisterDialog about(QStringLiteral("https://quillon.example/download"));
    std::vector<QUrl> opened;
    // Stands in for whatever would open the address, so the clicks below are recorded as URLs in a
    // list.
    about.SetSiteOpener([&](const QUrl& url) { opened.push_back(url); });
    bool openAfterEnter = false;
    bool openAfterSite = false;
    const int result = RunModal(about, [&] {
        // Return and Enter are separate key codes in Qt, the main key and the keypad one. Neither
        // may close this dialog, unlike the message box, where Return gives 1.
        SendKey(&about, Qt::Key_Return);
        SendKey(&about, Qt::Key_Enter);
        openAfterEnter = about.isVisible();
        for (int i = 0; i < 3; ++i)
            Click(&about, ID_REG_SITE);
        openAfterSite = about.isVisible();
        // Needed to end the dialog with its own result of 2, since nothing before it may close it
        // and RunModal would otherwise give -1.
        SendKey(&about, Qt::Key_Escape);
    });
    EXPECT_EQ(result, 2);
    EXPECT_TRUE(openAfterEnter);
    EXPECT_TRUE(openAfterSite);
    // Compares the whole list, so a site opened by the two Enter keys would show up as a fourth
    // entry.
    EXPECT_EQ(opened,
              std::vector<QUrl>(3, QUrl(QStringLiteral("https://quillon.example/download"))));
}

TEST_F(DialogTest, AboutDialogLayoutAndWaysToClose) {
    const struct {
        const char* name;
        std::function<void(CRegisterDialog&)> act;
    } cases[] = {
        {"Escape", [](CRegisterDialog& d) { SendKey(&d, Qt::Key_Escape); }},
        {"close button", [](CRegisterDialog& d) { Click(&d, ID_DLG_CLOSE); }},
        {"quit button", [](CRegisterDialog& d) { Click(&d, ID_REG_QUIT); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRegisterDialog about(QStringLiteral("quillon.example"));
        // Counts calls of the opener; it must stay 0, as none of the three ways to close may open
        // the site.
        int opened = 0;
        about.SetSiteOpener([&](const QUrl&) { ++opened; });
        const int result = RunModal(about, [&] {
            EXPECT_EQ(about.size(), QSize(396, 300));
            CSkinButton* close = FindButton(&about, ID_DLG_CLOSE);
            // Returns from the lambda alone, before the closing action has run. RunModal then ends
            // the dialog with -1, so the check of the result fails too.
            ASSERT_NE(close, nullptr);
            EXPECT_EQ(close->pos(), QPoint(360, 1));
            auto* site = qobject_cast<TextButton*>(FindButton(&about, ID_REG_SITE));
            auto* quit = qobject_cast<TextButton*>(FindButton(&about, ID_REG_QUIT));
            ASSERT_NE(site, nullptr);
            ASSERT_NE(quit, nullptr);
            EXPECT_EQ(site->geometry(), QRect(18, 260, 100, 26));
            EXPECT_EQ(site->GetText(), QStringLiteral("网站下载"));
            EXPECT_EQ(quit->geometry(), QRect(280, 260, 100, 26));
            EXPECT_EQ(quit->GetText(), QStringLiteral("关闭"));
            c.act(about);
        });
        EXPECT_EQ(result, 2);
        EXPECT_EQ(opened, 0);
    }
}

// ---- painting ----------------------------------------------------------------------------------

TEST_F(DialogTest, MagentaCornersOfTheSkinAreCutAway) {
    CMessageBox box;
    box.SetContent(QStringLiteral("提示"), QStringLiteral("msg"), BOX_OK);
    CRegisterDialog about(QStringLiteral("quillon.example"));
    // Going through the common base lets both dialogs meet the same checks, with the corners taken
    // from each one's own size.
    for (CSkinDialog* d : std::vector<CSkinDialog*>{&box, &about}) {
        d->show();
        d->grab();  // paints, and so shapes the window
        const QImage* skin = d->GetBackground();
        ASSERT_NE(skin, nullptr);
        const int w = d->width();
        const int h = d->height();
        const QRegion mask = d->mask();
        for (QPoint corner :
             {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)}) {
            // Makes sure the skin is magenta at this corner in the first place; with another
            // colour there, a missing corner in the mask would prove nothing about the colour key.
            ASSERT_EQ(skin->pixelColor(corner), QColor(255, 0, 255))
                << corner.x() << "," << corner.y();
            EXPECT_FALSE(mask.contains(corner)) << corner.x() << "," << corner.y();
        }
        // An empty region contains no point, so the corner checks would pass on a window that had
        // no mask at all. The centre and the middle of the top edge must be inside to rule that
        // out.
        EXPECT_TRUE(mask.contains(QPoint(w / 2, h / 2)));
        EXPECT_TRUE(mask.contains(QPoint(w / 2, 0)));
        d->done(2);
    }
}

TEST_F(DialogTest, MessageIsDrawnWhiteInsideItsRectangleOnly) {
    // Both pictures share title and kind and differ in the message alone, so a pixel that differs
    // between them comes from the message text.
    auto render = [](const QString& message) {
        CMessageBox box;
        box.SetContent(QStringLiteral("不应画出的标题"), message, 7);
        box.show();
        // With one known 32-bit format pixel() gives opaque values, which can be compared directly
        // with each other and with qRgb().
        QImage image = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
        box.done(2);
        return image;
    };
    const QImage empty = render(QString());
    const QImage text = render(QStringLiteral(
        "需要迅雷进行下载，或您复制链接后自行处理，是否访问迅雷主页来下载迅雷? This line is long "
        "enough to wrap several times inside the message rectangle of the box, and then some "
        "more words, and more, and more, until it cannot fit at all any more in five lines."));
    ASSERT_EQ(empty.size(), text.size());
    // Covers x 80 to 349 and y 45 to 159. The box is 140 high, so downwards its own edge at y 139
    // is the nearer limit.
    const QRect allowed(80, 45, 270, 115);
    int changed = 0;
    int white = 0;
    int rowsWithText = 0;
    for (int y = 0; y < text.height(); ++y) {
        bool rowChanged = false;
        for (int x = 0; x < text.width(); ++x) {
            if (text.pixel(x, y) == empty.pixel(x, y))
                continue;
            ++changed;
            rowChanged = true;
            EXPECT_TRUE(allowed.contains(x, y)) << x << "," << y;
            // Counts pure white alone. Smoothed glyph edges come out as blends with the
            // background, which is why the check below asks for some white and not for all changed
            // pixels to be white.
            white += text.pixel(x, y) == qRgb(255, 255, 255) ? 1 : 0;
        }
        // A row counts once however many of its pixels changed, so this measures the height of the
        // text. The limit of 3 * 14 asks for more than 42 such rows.
        rowsWithText += rowChanged ? 1 : 0;
    }
    EXPECT_GT(changed, 0);
    EXPECT_GT(white, 0);
    EXPECT_GT(rowsWithText, 3 * 14);  // wrapped onto several lines
}

// ---- placement ---------------------------------------------------------------------------------

TEST_F(DialogTest, BoxIsCentredOverItsOwnerOrTheWorkArea) {
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget owner;
    // Placed near the corner of the work area, so that on a larger screen the owner's centre
    // differs from the work area's and the cases below can be told apart.
    owner.setGeometry(work.x() + 20, work.y() + 30, 500, 400);
    {
        SCOPED_TRACE("owner shown");
        owner.show();
        CMessageBox box(&owner);
        box.show();
        EXPECT_EQ(box.geometry().center(), owner.frameGeometry().center());
        // The box has a parent and must still be a window of its own, not a child drawn inside the
        // owner.
        EXPECT_TRUE(box.isWindow());
        box.done(2);
    }
    {
        SCOPED_TRACE("owner hidden");
        // The owner keeps its geometry while hidden, so the box must look at its visibility to
        // fall back to the work area.
        owner.hide();
        CMessageBox box(&owner);
        box.show();
        EXPECT_EQ(box.geometry().center(), work.center());
        box.done(2);
    }
    {
        SCOPED_TRACE("no owner");
        CMessageBox box;
        box.show();
        EXPECT_EQ(box.geometry().center(), work.center());
        box.done(2);
    }
}

// ---- missing skin ------------------------------------------------------------------------------

TEST_F(DialogTest, MissingSkinIsReportedAndTheDialogStillWorks) {
    {
        SCOPED_TRACE("message box");
        SkinlessDialog<CMessageBox> box;
        box.SetContent(QStringLiteral("提示"), QStringLiteral("msg"), BOX_OKCANCEL);
        const int result = RunModal(box, [&] {
            // The size is the same as with a skin, so it cannot come from the image.
            EXPECT_EQ(box.size(), QSize(356, 140));
            EXPECT_EQ(box.GetBackground(), nullptr);
            // Forces a paint while there is no background image, which the box must survive before
            // its button is clicked.
            box.grab();
            Click(&box, ID_BOX_OK);
        });
        EXPECT_EQ(result, 1);
        const auto skinErrors = std::count_if(
            g_fileErrors.begin(), g_fileErrors.end(),
            [](const QString& p) { return p.endsWith(QStringLiteral("/MessageBox.png")); });
        // Other missing files may be in the list too, hence the filter by name. Exactly one entry
        // means that showing and painting the box did not report its skin a second time.
        EXPECT_EQ(skinErrors, 1);
    }
    g_fileErrors.clear();
    {
        SCOPED_TRACE("about dialog");
        SkinlessDialog<CRegisterDialog> about(QStringLiteral("quillon.example"));
        int opened = 0;
        about.SetSiteOpener([&](const QUrl&) { ++opened; });
        const int result = RunModal(about, [&] {
            EXPECT_EQ(about.size(), QSize(396, 300));
            about.grab();
            Click(&about, ID_REG_SITE);
            Click(&about, ID_REG_QUIT);
        });
        // The site click must leave the dialog open, and the quit click then ends it with 2.
        // Together with the one recorded opening this shows that both buttons work without their
        // skin.
        EXPECT_EQ(result, 2);
        EXPECT_EQ(opened, 1);
        const auto skinErrors = std::count_if(
            g_fileErrors.begin(), g_fileErrors.end(),
            [](const QString& p) { return p.endsWith(QStringLiteral("/Register.png")); });
        EXPECT_EQ(skinErrors, 1);
    }
}
