// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/register_dialog.hpp"

#include <QDesktopServices>
#include <utility>

namespace {

void OpenWithDesktop(const QUrl& url) {
    // Nothing is reported when the desktop cannot open the address.
    QDesktopServices::openUrl(url);
}

}  // namespace

CRegisterDialog::CRegisterDialog(const QString& siteAddress, QWidget* owner)
    : CSkinDialog(owner, QStringLiteral("Register.png"), QSize(396, 300)),
      m_siteAddress(siteAddress),
      m_opener(&OpenWithDesktop) {}

void CRegisterDialog::SetSiteOpener(SiteOpener opener) {
    // m_opener is never left empty, which lets OnCommand call it without a check; calling an empty
    // std::function would throw.
    m_opener = opener ? std::move(opener) : SiteOpener(&OpenWithDesktop);
}

void CRegisterDialog::OnInitDialog() {
    // Must come first: it loads the picture and sets the dialog's size before the buttons are
    // placed on it.
    CSkinDialog::OnInitDialog();
    CreateCloseButton(m_closeButton, 360, 1);
    CreateTextButton(m_siteButton, 18, 260, 100, 26, ID_REG_SITE, QStringLiteral("网站下载"));
    CreateTextButton(m_quitButton, 280, 260, 100, 26, ID_REG_QUIT, QStringLiteral("关闭"));
}

void CRegisterDialog::OnCommand(int id) {
    switch (id) {
        case ID_REG_SITE:
            m_opener(QUrl::fromUserInput(m_siteAddress));
            break;
        case CMD_ESCAPE:
        case ID_DLG_CLOSE:
        case ID_REG_QUIT:
            done(DLG_RESULT_CANCEL);
            break;
        default:
            break;  // Enter (CMD_ENTER) does nothing here
    }
}
