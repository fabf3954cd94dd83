// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/color_edit.hpp"

#include <gtest/gtest.h>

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
