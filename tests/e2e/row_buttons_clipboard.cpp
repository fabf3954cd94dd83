// SPDX-License-Identifier: GPL-3.0-or-later
// Prints the text on the clipboard of the X display in $DISPLAY to standard output, as UTF-8 and
// byte for byte: nothing added, nothing trimmed. The test process draws off screen and has no
// clipboard of that display; this program, started on the display, asks its owner the way any
// other program would.
#include <QClipboard>
#include <QGuiApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return 2;
    const QByteArray text = clipboard->text().toUtf8();
    if (std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout) !=
        static_cast<std::size_t>(text.size()))
        return 3;
    return std::fflush(stdout) == 0 ? 0 : 3;
}
