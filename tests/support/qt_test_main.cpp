// SPDX-License-Identifier: GPL-3.0-or-later
// main() of the widget tests: a QApplication must exist before any widget.
#include <gtest/gtest.h>

#include <QApplication>

#include "widgets/skin_fonts.hpp"

int main(int argc, char** argv) {
    // Headless unless a test run asks for a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InstallSkinFontSubstitutes();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
