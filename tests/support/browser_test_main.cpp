// SPDX-License-Identifier: GPL-3.0-or-later
// main() of the tests that run the embedded browser (the browser itself, and the main window
// that holds one): Chromium is kept from reaching out to the network. Like the program, these
// tests prepare nothing of Qt WebEngine before the QApplication exists: the browser module is
// loaded, and the web engine set up, when the first page is shown.
#include <gtest/gtest.h>

#include <QApplication>

#include "widgets/skin_fonts.hpp"

#if defined(__SANITIZE_ADDRESS__)
// Chromium inside Qt WebEngine frees some objects through a sized delete of their base class and
// keeps allocations for the life of the process; the sanitizers would stop on either, though
// neither is our doing. Only the programs that run Chromium turn these off.
extern "C" __attribute__((used)) const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\n"
           "leak:libfontconfig.so\n"
           "leak:libudev.so\n";
}
#endif

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS")) {
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
                "--disable-gpu --no-sandbox --disable-background-networking "
                "--disable-component-update --disable-sync --no-first-run");
    }
    QApplication app(argc, argv);
    InstallSkinFontSubstitutes();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
