// SPDX-License-Identifier: GPL-3.0-or-later
// Quillon: search eD2k servers for download links, and three torrent sites beside them.
#include <unistd.h>
#include <QApplication>
#include <QGuiApplication>
#include <cstdio>

#include "app/tessary_dlg.hpp"
#include "widgets/skin_fonts.hpp"

namespace {

// Without a display Qt would abort with a message about plugins; say what is wrong instead.
bool HaveDisplay() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty())
        return true;
    return !qgetenv("DISPLAY").isEmpty() || !qgetenv("WAYLAND_DISPLAY").isEmpty();
}

}  // namespace

int main(int argc, char** argv) {
    if (!HaveDisplay()) {
        std::fprintf(stderr,
                     "quillon: no graphical display found (DISPLAY and WAYLAND_DISPLAY are not "
                     "set).\nStart Quillon from a desktop session, or search from a terminal "
                     "with quillon-search KEYWORD.\n");
        return 1;
    }
    // Wayland sessions run us through XWayland: the boss key and window embedding are X11.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qgetenv("DISPLAY").isEmpty())
        qputenv("QT_QPA_PLATFORM", "xcb");

    // Nothing of the web browser is set up here: it is loaded, and the web engine prepared,
    // when a site is first shown (sites/browser_module.hpp).
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    QApplication::setApplicationVersion(QStringLiteral("3.3"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quillon.Quillon"));
    // The window closes by ending the process; hiding it to the tray must not end the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    InstallSkinFontSubstitutes();

    // The window lives as long as the process; every way out ends the process directly.
    // The engine and the window live as long as the process.
    SearchEngine engine;
    auto* window = new CTessaryDlg(engine);
    const int code = window->DoModal();
    // The search workers never stop; ending without running destructors is how every exit
    // of the window ends the program too.
    ::_exit(code);
}
