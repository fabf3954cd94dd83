// SPDX-License-Identifier: GPL-3.0-or-later
#include "handoff/desktop_handler.hpp"

#include <QFileInfo>
#include <QStringList>
#include <optional>

#include "platform/desktop_entry.hpp"
#include "widgets/message_box.hpp"

namespace {

// Turns a desktop entry and a link into a running program. The entry's command line becomes a list
// of arguments, its first item is resolved to an executable file, and the rest go to the start
// service. Each step that fails shows its own box and ends with false.
const QString kCaption = QStringLiteral("提示");
const QString kBadCommandText =
    QStringLiteral("错误: %1链接的处理程序“%2”的启动命令无效，无法启动!");
const QString kNoProgramText =
    QStringLiteral("错误: 找不到%1链接的处理程序“%2”的程序“%3”，无法启动!");
const QString kStartFailedText = QStringLiteral("错误: %1链接的处理程序“%2”的程序“%3”无法启动!");

}  // namespace

bool StartLinkHandler(const QString& scheme, const DesktopEntry& handler, const QString& link,
                      QWidget* owner, const HandoffServices& services) {
    const QString shownScheme = ShortenedForBox(scheme);
    const QString name = ShortenedForBox(handler.name);
    const std::optional<QStringList> command = DesktopEntryCommand(handler, link);
    if (!command) {
        // The arg() overload with several values fills the markers in one pass, so a %1 inside a
        // handler's name is not replaced in turn.
        services.messageBox(owner, kCaption, kBadCommandText.arg(shownScheme, name), BOX_OK);
        return false;
    }
    // front() is valid because DesktopEntryCommand returns no empty list.
    const QString program = ProgramFile(command->front());
    const QString programName = ShortenedForBox(QFileInfo(command->front()).fileName());
    if (program.isEmpty()) {
        services.messageBox(owner, kCaption, kNoProgramText.arg(shownScheme, name, programName), BOX_OK);
        return false;
    }
    if (!services.startProcess(program, command->mid(1))) {
        services.messageBox(owner, kCaption, kStartFailedText.arg(shownScheme, name, programName), BOX_OK);
        return false;
    }
    return true;
}
