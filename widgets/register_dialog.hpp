// SPDX-License-Identifier: GPL-3.0-or-later
// The about dialog: a picture with a button that opens the maker's web site and one that closes.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>

#include "widgets/message_box.hpp"

constexpr int ID_REG_SITE = 15005;
constexpr int ID_REG_QUIT = 15006;

class CRegisterDialog : public CSkinDialog {
    Q_OBJECT

  public:
    // Asked to open the web site; the default hands the address to the desktop's browser.
    using SiteOpener = std::function<void(const QUrl&)>;

    explicit CRegisterDialog(const QString& siteAddress, QWidget* owner = nullptr);

    const QString& GetSiteAddress() const { return m_siteAddress; }
    // Replaces how the site is opened; an empty function restores the default.
    void SetSiteOpener(SiteOpener opener);

    void OnCommand(int id) override;

  protected:
    void OnInitDialog() override;

  private:
    TextButton m_siteButton;
    TextButton m_quitButton;
    PNGButton m_closeButton;
    QString m_siteAddress;
    SiteOpener m_opener;
};
