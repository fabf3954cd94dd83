// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/color_edit.hpp"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QTest>
#include <QWidget>

namespace {

const QColor kFrame(168, 199, 221);
const QColor kParent(40, 50, 60);

QWidget* MakeParent() {
    auto* parent = new QWidget;
    parent->resize(100, 60);
    parent->setAutoFillBackground(true);
    QPalette pal = parent->palette();
    pal.setColor(QPalette::Window, kParent);
    parent->setPalette(pal);
    return parent;
}

// A key as a person presses it in the box: a key with modifiers, or text typed.
struct Press {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* typed;  // typed instead of `key` when not null
};

void PressIn(CColorEdit* edit, const Press& press) {
    if (press.typed)
        QTest::keyClicks(edit, QString::fromUtf8(press.typed));
    else
        QTest::keyClick(edit, press.key, press.modifiers);
}

bool PopupShown(const CColorEdit* edit) {
    return edit->HistoryPopup() && edit->HistoryPopup()->isVisible();
}

QStringList PopupTexts(const CColorEdit* edit) {
    QStringList texts;
    for (int i = 0; edit->HistoryPopup() && i < edit->HistoryPopup()->count(); ++i)
        texts << edit->HistoryPopup()->item(i)->text();
    return texts;
}

}  // namespace

TEST(CColorEdit, DrawsItsFrameOnePixelOutsideItsArea) {
    std::unique_ptr<QWidget> parent(MakeParent());
    auto* edit = new CColorEdit(parent.get());
    edit->setGeometry(10, 20, 50, 16);
    parent->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(parent.get()));

    EXPECT_FALSE(edit->hasFrame());
    EXPECT_EQ(edit->GetFrameColor(), MakeColorRef(168, 199, 221));
    const QImage shot = parent->grab().toImage();
    // The ring around (10, 20, 50, 16): x 9 and 60, y 19 and 36.
    for (QPoint p : {QPoint(9, 19), QPoint(60, 19), QPoint(9, 36), QPoint(60, 36), QPoint(30, 19),
                     QPoint(30, 36), QPoint(9, 28), QPoint(60, 28)}) {
        EXPECT_EQ(shot.pixelColor(p), kFrame) << p.x() << "," << p.y();
    }
    // Neither inside the edit nor two pixels out.
    for (QPoint p : {QPoint(10, 20), QPoint(59, 35), QPoint(8, 18), QPoint(61, 37)}) {
        EXPECT_NE(shot.pixelColor(p), kFrame) << p.x() << "," << p.y();
    }
    EXPECT_EQ(shot.pixelColor(8, 18), kParent);
}

TEST(CColorEdit, FrameFollowsMovesAndHiding) {
    std::unique_ptr<QWidget> parent(MakeParent());
    auto* edit = new CColorEdit(parent.get());
    edit->setGeometry(10, 20, 50, 16);
    parent->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(parent.get()));

    edit->move(30, 5);
    QImage shot = parent->grab().toImage();
    EXPECT_EQ(shot.pixelColor(29, 4), kFrame);
    EXPECT_EQ(shot.pixelColor(9, 19), kParent);

    edit->hide();
    shot = parent->grab().toImage();
    EXPECT_EQ(shot.pixelColor(29, 4), kParent);

    edit->show();
    shot = parent->grab().toImage();
    EXPECT_EQ(shot.pixelColor(29, 4), kFrame);

    // Deleting the edit takes its frame with it.
    delete edit;
    shot = parent->grab().toImage();
    EXPECT_EQ(shot.pixelColor(29, 4), kParent);
}

// Up walks to older keywords, Down back to newer ones and then to what the user had typed;
// neither goes past either end, and editing makes the edited text the user's own.
TEST(CColorEdit, UpAndDownWalkTheHistoryAndRestoreTheTypedText) {
    std::unique_ptr<QWidget> parent(MakeParent());
    auto* edit = new CColorEdit(parent.get());
    edit->setGeometry(10, 20, 80, 20);
    parent->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(parent.get()));
    edit->SetHistory({"newest", "middle", "oldest"});
    edit->setText("typed");

    const struct {
        Press press;
        const char* text;  // the box's text after it
    } steps[] = {
        {{Qt::Key_Up, {}, nullptr}, "newest"},
        {{Qt::Key_Up, {}, nullptr}, "middle"},
        {{Qt::Key_Up, {}, nullptr}, "oldest"},
        {{Qt::Key_Up, {}, nullptr}, "oldest"},
        {{Qt::Key_Down, {}, nullptr}, "middle"},
        {{Qt::Key_Down, {}, nullptr}, "newest"},
        {{Qt::Key_Down, {}, nullptr}, "typed"},
        {{Qt::Key_Down, {}, nullptr}, "typed"},
        {{Qt::Key_Up, {}, nullptr}, "newest"},
        {{Qt::Key_Up, {}, nullptr}, "middle"},
        {{Qt::Key_unknown, {}, "X"}, "middleX"},
        {{Qt::Key_Down, {}, nullptr}, "middleX"},
        {{Qt::Key_Up, {}, nullptr}, "newest"},
        {{Qt::Key_Down, {}, nullptr}, "middleX"},
    };
    int i = 0;
    for (const auto& step : steps) {
        PressIn(edit, step.press);
        EXPECT_EQ(edit->text().toStdString(), step.text) << "step " << i;
        EXPECT_FALSE(PopupShown(edit)) << "step " << i;
        ++i;
    }

    // A new history (after a search) ends the walk: Down has nowhere to go.
    edit->SetHistory({"middleX", "newest", "middle", "oldest"});
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(edit->text(), "middleX");
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->text(), "middleX");
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->text(), "newest");
}

// The drop-down lists the history, most recent first; Enter or a click puts the chosen entry in
// the box, Esc changes nothing. Without a history no key opens it or changes the box.
TEST(CColorEdit, TheDropDownListsTheHistoryAndPutsTheChosenEntryInTheBox) {
    std::unique_ptr<QWidget> parent(MakeParent());
    auto* edit = new CColorEdit(parent.get());
    edit->setGeometry(10, 20, 80, 20);
    parent->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(parent.get()));

    const Press noHistoryKeys[] = {{Qt::Key_Up, {}, nullptr},
                                   {Qt::Key_Down, {}, nullptr},
                                   {Qt::Key_Down, Qt::AltModifier, nullptr},
                                   {Qt::Key_F4, {}, nullptr}};
    for (const Press& press : noHistoryKeys) {
        PressIn(edit, press);
        EXPECT_EQ(edit->text(), "") << press.key;
        EXPECT_EQ(edit->HistoryPopup(), nullptr) << press.key;
    }

    edit->SetHistory({QStringLiteral("星球 大战"), "film", "matrix"});
    const struct {
        const char* name;
        const char* before;  // the box's text
        Press open;
        bool opens;
    } openers[] = {
        {"Down in an empty box", "", {Qt::Key_Down, {}, nullptr}, true},
        {"Alt+Down", "abc", {Qt::Key_Down, Qt::AltModifier, nullptr}, true},
        {"F4", "abc", {Qt::Key_F4, {}, nullptr}, true},
        {"Down in a box with text walks instead", "abc", {Qt::Key_Down, {}, nullptr}, false},
    };
    for (const auto& c : openers) {
        edit->SetHistory(edit->History());
        edit->setText(c.before);
        PressIn(edit, c.open);
        ASSERT_EQ(PopupShown(edit), c.opens) << c.name;
        EXPECT_EQ(edit->text(), c.before) << c.name;
        if (!c.opens)
            continue;
        EXPECT_EQ(PopupTexts(edit), QStringList({QStringLiteral("星球 大战"), "film", "matrix"}))
            << c.name;
        EXPECT_EQ(edit->HistoryPopup()->currentRow(), 0) << c.name;
        // Below the box, as wide as its frame.
        EXPECT_EQ(edit->HistoryPopup()->geometry().topLeft(), edit->mapToGlobal(QPoint(-1, 21)))
            << c.name;
        EXPECT_EQ(edit->HistoryPopup()->width(), 82) << c.name;
        QTest::keyClick(edit->HistoryPopup(), Qt::Key_Escape);
        EXPECT_FALSE(PopupShown(edit)) << c.name;
        EXPECT_EQ(edit->text(), c.before) << c.name;
    }

    // Enter on the second entry.
    edit->setText("");
    QTest::keyClick(edit, Qt::Key_F4);
    ASSERT_TRUE(PopupShown(edit));
    QTest::keyClick(edit->HistoryPopup(), Qt::Key_Down);
    QTest::keyClick(edit->HistoryPopup(), Qt::Key_Return);
    EXPECT_FALSE(PopupShown(edit));
    EXPECT_EQ(edit->text(), "film");

    // A click on the third.
    QTest::keyClick(edit, Qt::Key_F4);
    ASSERT_TRUE(PopupShown(edit));
    QListWidget* popup = edit->HistoryPopup();
    QTest::mouseClick(popup->viewport(), Qt::LeftButton, {},
                      popup->visualItemRect(popup->item(2)).center());
    EXPECT_FALSE(PopupShown(edit));
    EXPECT_EQ(edit->text(), "matrix");
}
