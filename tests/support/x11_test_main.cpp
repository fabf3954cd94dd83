// SPDX-License-Identifier: GPL-3.0-or-later
// main() of the tests that need a real X server: one private desktop for the whole program, so
// its windows, grabs and bus names meet nobody else's, then a QApplication on it.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>

#include "desktop_session.hpp"
#include "widgets/skin_fonts.hpp"

int main(int argc, char** argv) {
    // Listing the tests needs no desktop, and CTest lists them often.
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    quillon::testing::DesktopSession desktop;
    if (!desktop.IsRunning()) {
        std::fprintf(stderr, "no private desktop: %s\n", qPrintable(desktop.Error()));
        return 1;
    }
    desktop.Apply();
    qputenv("QT_QPA_PLATFORM", "xcb");
    quillon::testing::SetX11TestSession(&desktop);

    int result = 0;
    {
        QApplication app(argc, argv);
        InstallSkinFontSubstitutes();
        result = RUN_ALL_TESTS();
    }
    quillon::testing::SetX11TestSession(nullptr);
    return result;
}
