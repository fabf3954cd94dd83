// main() of the main-window tests: headless, with the embedded browser prepared as the program
// prepares it, and Chromium kept off the network this machine does not have.
#include <gtest/gtest.h>

#include <QApplication>

#include "sites/explorer.hpp"
#include "widgets/skin_fonts.hpp"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            "--disable-gpu --no-sandbox --disable-background-networking "
            "--disable-component-update --disable-sync --no-first-run");
    PrepareWebEngine();
    QApplication app(argc, argv);
    InstallSkinFontSubstitutes();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
