// SPDX-License-Identifier: GPL-3.0-or-later
// A program without a QCoreApplication, as the command-line tool is: downloads argv[1] to
// argv[2], prints the result's message and exits 0 when it was saved, 1 when not.
#include <cstdio>

#include "platform/list_download.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: list_download_probe <url> <target>\n");
        return 2;
    }
    ListDownloadRules rules;
    rules.target_path = QString::fromLocal8Bit(argv[2]);
    rules.validate = [](const QByteArray& body) {
        return body.startsWith("LIST") ? QString() : QStringLiteral("no LIST at the start");
    };
    const ListDownloadResult result =
        DownloadListAndWait(QUrl(QString::fromLocal8Bit(argv[1])), rules);
    std::printf("%s\n", result.message.toLocal8Bit().constData());
    return result.ok ? 0 : 1;
}
