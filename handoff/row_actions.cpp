// SPDX-License-Identifier: GPL-3.0-or-later
#include "handoff/row_actions.hpp"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <cstring>

#include "widgets/message_box.hpp"

namespace {

// Maps a result row's button to its action. The row's fixed character arrays are first cut to byte
// strings; copy then writes to the clipboard here, while play and download pass them on to the
// Thunder functions. Copy confirms at once, download only through a callback.
const QString kInfoCaption = QStringLiteral("信息提示");
const QString kCopiedText =
    QStringLiteral("下载链接已经复制好，请用迅雷等工具下载或播放，5秒后关闭");
const QString kSubmittedText = QStringLiteral("已经提交给迅雷进行下载了，请稍后...  5秒后关闭");

// A record string: up to its terminator, or the whole array when a record lacks one.
template <std::size_t N>
QByteArray RecordString(const char (&text)[N]) {
    // strnlen stops at N, so an array without a terminator gives exactly N bytes, and "abc" in a
    // char[8] gives 3.
    return QByteArray(text, static_cast<qsizetype>(strnlen(text, N)));
}

bool CopyToClipboard(const QByteArray& link) {
    // Without a GUI application there is no clipboard to put anything on.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    // The link's bytes are decoded as UTF-8, as they are for a download.
    clipboard->setText(QString::fromUtf8(link));
    return true;
}

}  // namespace

void DoRowButton(int button, const _ResultRow_Info& row, const QString& thunderDownloadPage,
                 QWidget* owner, const HandoffServices& services) {
    switch (button) {
        case ROW_BUTTON_COPY:
            // The box appears only when the text was handed to the clipboard; otherwise the button
            // stays silent.
            if (CopyToClipboard(RecordString(row.szLink)))
                services.messageBox(owner, kInfoCaption, kCopiedText, BOX_COPIED_COUNTDOWN);
            break;
        case ROW_BUTTON_PLAY:
            PlayWithThunderPlayer(RecordString(row.szLink), RecordString(row.szFileName),
                                  thunderDownloadPage, owner, services);
            break;
        case ROW_BUTTON_DOWNLOAD:
            DownloadLink(QString::fromUtf8(RecordString(row.szLink)), thunderDownloadPage, owner,
                         services);
            break;
        default:
            break;
    }
}

void DownloadLink(const QString& link, const QString& thunderDownloadPage, QWidget* owner,
                  const HandoffServices& services) {
    // The callback may run after this function has returned, so it holds its own copy of services;
    // a reference could dangle by then.
    DownloadWithThunder(link, thunderDownloadPage, owner, services, [owner, services] {
        services.messageBox(owner, kInfoCaption, kSubmittedText, BOX_SUBMITTED_COUNTDOWN);
    });
}
