// SPDX-License-Identifier: GPL-3.0-or-later
#include "sites/outside_link.hpp"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "platform/mime_apps.hpp"
#include "widgets/message_box.hpp"

namespace {

const QString kCaption = QStringLiteral("提示");
const QString kAskText = QStringLiteral("是否用“%1”打开网页上的%2链接?");
const QString kNoHandlerText = QStringLiteral("没有可以打开%1链接的程序，链接未打开!");
const QString kUnreadableText = QStringLiteral("无法读取网页上的%1链接，链接未打开!");
const QString kBadCommandText =
    QStringLiteral("错误: %1链接的处理程序“%2”的启动命令无效，无法启动!");
const QString kNoProgramText =
    QStringLiteral("错误: 找不到%1链接的处理程序“%2”的程序“%3”，无法启动!");
const QString kStartFailedText = QStringLiteral("错误: %1链接的处理程序“%2”的程序“%3”无法启动!");

// Names come from pages and from files anyone may have written; the box has room for a few
// words only.
QString Shown(const QString& text) {
    constexpr qsizetype kMaxShown = 40;
    return text.size() <= kMaxShown ? text : text.left(kMaxShown - 1) + QChar(0x2026);
}

// The program's file: as given when it is a path, else found on PATH; empty when there is no
// such program or it cannot be run.
QString ProgramFile(const QString& program) {
    if (program.contains(u'/')) {
        const QFileInfo info(program);
        return info.isAbsolute() && info.isFile() && info.isExecutable() ? program : QString();
    }
    return QStandardPaths::findExecutable(program);
}

}  // namespace

OutsideLinkServices OutsideLinkServices::Real() {
    OutsideLinkServices s;
    s.messageBox = [](QWidget* owner, const QString& caption, const QString& text, int kind) {
        CMessageBox box(owner);
        box.SetContent(caption, text, kind);
        return box.exec();
    };
    s.handlerFor = [](const QString& mimeType) { return DefaultApplicationFor(mimeType); };
    s.startProcess = [](const QString& program, const QStringList& args) {
        return QProcess::startDetached(program, args);
    };
    return s;
}

void OpenOutsideLink(const QString& scheme, const QString& link, QWidget* owner,
                     const OutsideLinkServices& services) {
    const QString shownScheme = Shown(scheme.toLower());
    if (scheme.isEmpty() || link.isEmpty()) {
        services.messageBox(owner, kCaption, kUnreadableText.arg(shownScheme), BOX_OK);
        return;
    }
    const std::optional<DesktopEntry> handler =
        services.handlerFor(QStringLiteral("x-scheme-handler/") + scheme.toLower());
    if (!handler) {
        services.messageBox(owner, kCaption, kNoHandlerText.arg(shownScheme), BOX_OK);
        return;
    }
    const QString name = Shown(handler->name);
    if (services.messageBox(owner, kCaption, kAskText.arg(name, shownScheme), BOX_OKCANCEL) !=
        DLG_RESULT_OK)
        return;
    const std::optional<QStringList> command = DesktopEntryCommand(*handler, link);
    if (!command) {
        services.messageBox(owner, kCaption, kBadCommandText.arg(shownScheme, name), BOX_OK);
        return;
    }
    const QString program = ProgramFile(command->front());
    const QString programName = Shown(QFileInfo(command->front()).fileName());
    if (program.isEmpty()) {
        services.messageBox(owner, kCaption, kNoProgramText.arg(shownScheme, name, programName),
                            BOX_OK);
        return;
    }
    if (!services.startProcess(program, command->mid(1)))
        services.messageBox(owner, kCaption, kStartFailedText.arg(shownScheme, name, programName),
                            BOX_OK);
}
