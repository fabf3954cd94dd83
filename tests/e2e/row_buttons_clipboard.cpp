// SPDX-License-Identifier: GPL-3.0-or-later
// Prints the text on the clipboard of the X display in $DISPLAY to standard output, as UTF-8 and
// byte for byte: nothing added, nothing trimmed. The test process draws off screen and has no
// clipboard of that display; this program, started on the display, asks its owner the way any
// other program would.
//
// With "--own TEXT" it puts TEXT on the clipboard instead, says "owned" on a line of its own and
// serves it until another program takes the clipboard (then it ends) or it is killed: an owner
// that is not the program under test, whose text stays only while nobody else copies.
#include <QClipboard>
#include <QGuiApplication>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return 2;
    if (argc == 3 && std::strcmp(argv[1], "--own") == 0) {
        clipboard->setText(QString::fromUtf8(argv[2]));
        QObject::connect(clipboard, &QClipboard::dataChanged, &app, [&] {
            if (!clipboard->ownsClipboard())
                app.exit(0);
        });
        std::printf("owned\n");
        std::fflush(stdout);
        return app.exec();
    }
    const QByteArray text = clipboard->text().toUtf8();
    if (std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout) !=
        static_cast<std::size_t>(text.size()))
        return 3;
    return std::fflush(stdout) == 0 ? 0 : 3;
}
