// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDesktopServices>
#include <QMessageBox>
#include <QProcess>
#include <QUrl>

#include "handoff/thunder.hpp"
#include "widgets/message_box.hpp"

// Fills the service table with lambdas that capture nothing, so the returned struct can be copied
// and outlive this call. Both boxes run their own event loop and return only once closed; the
// skinned one passes on exec()'s result as the answer. An empty address is ignored.
HandoffServices HandoffServices::Real() {
    HandoffServices s;
    s.messageBox = [](QWidget* owner, const QString& caption, const QString& text, int kind) {
        CMessageBox box(owner);
        box.SetContent(caption, text, kind);
        return box.exec();
    };
    s.systemMessage = [](QWidget* owner, const QString& caption, const QString& text) {
        QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
        box.exec();
    };
    s.openUrl = [](const QString& address) {
        if (!address.isEmpty())
            QDesktopServices::openUrl(QUrl::fromUserInput(address));
    };
    s.startProcess = [](const QString& program, const QStringList& args) {
        return QProcess::startDetached(program, args);
    };
    return s;
}
