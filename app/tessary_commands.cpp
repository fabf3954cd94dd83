// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's commands and messages: the command table, closing, the tray icon and its
// menu, the boss key, the status line, window embedding and the Enter key.
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QSystemTrayIcon>
#include <cstdio>
#include <string>

#include "app/app_settings.hpp"
#include "app/enter_guard.hpp"
#include "app/tessary_dlg.hpp"
#include "handoff/row_actions.hpp"
#include "platform/embed_window.hpp"
#include "resultlist/list_wnd.hpp"
#include "search/search_engine.hpp"
#include "search/text_safety.hpp"
#include "widgets/message_box.hpp"
#include "widgets/register_dialog.hpp"

void CTessaryDlg::OnCommand(int id) {
    if (const EngineInfo* tab = EngineByCommand(id)) {
        OnTab(*tab);
        return;
    }
    switch (id) {
        case IDOK_COMMAND:
            break;  // Enter inside the dialog never closes it
        case IDCANCEL_COMMAND:
            // The program ends at once, without destructors: what must outlast it is saved now.
            SaveStateFiles();
            m_services.terminate(0);
            break;
        case ID_BTN_CLOSE:
            OnCloseButton();
            break;
        case ID_BTN_MINIMIZE:
            OnMinimizeToTray();
            break;
        case ID_BTN_MAXIMIZE:
            OnMaximizeButton();
            break;
        case ID_BTN_RESTORE:
            OnRestoreButton();
            break;
        case ID_ABOUT:
            OnAbout();
            break;
        case ID_SORT_NAME:
            OnSortByName();
            break;
        case ID_SORT_SIZE:
            OnSortBySize();
            break;
        case ID_SORT_SOURCES:
            OnSortBySources();
            break;
        case ID_BTN_SEARCH:
            OnSearch();
            break;
        case ID_BTN_HOT_WORDS:
            OnRandomKeyword();
            break;
        case ID_TRAY_SHOW:
            OnShowFromTray();
            break;
        case ID_TRAY_HOME_PAGE:
            OnOpenHomePage();
            break;
        case ID_TRAY_EXIT:
            OnTrayExit();
            break;
        case ID_TRAY_MERGE_DUPLICATES:
            OnToggleMergeDuplicates();
            break;
        default:
            break;  // the boss-key menu item only shows the key
    }
}

// Esc, the window manager's close and Alt+F4 end the program at once, without asking.
void CTessaryDlg::reject() {
    OnCommand(IDCANCEL_COMMAND);
}
void CTessaryDlg::accept() {
    OnCommand(IDOK_COMMAND);
}

void CTessaryDlg::closeEvent(QCloseEvent* e) {
    e->ignore();
    OnCommand(IDCANCEL_COMMAND);
}

void CTessaryDlg::SaveStateFiles() {
    m_engine.SaveKadNodes();
    std::string error;
    if (!m_engine.SaveServerListNow(&error))
        std::fprintf(stderr, "quillon: %s\n", SafeToShow(error).c_str());
}

void CTessaryDlg::OnCloseButton() {
    const int result = m_services.messageBox(this, QStringLiteral("信息提示"),
                                             QStringLiteral("您确定要关闭本软件?"), BOX_OKCANCEL);
    if (result != DLG_RESULT_OK)
        return;
    DeleteTrayIcon();
    SaveStateFiles();
    m_services.terminate(0);
}

void CTessaryDlg::OnTrayExit() {
    OnCloseButton();
}

void CTessaryDlg::OnToggleMergeDuplicates() {
    m_mergeDuplicates = !m_mergeDuplicates;
    // A click on the item has checked or unchecked it already; a command from elsewhere has not.
    if (m_mergeAction)
        m_mergeAction->setChecked(m_mergeDuplicates);
    SaveMergeDuplicates(m_mergeDuplicates);
    // The rows shown stay as they are; the next search merges, or does not.
    m_engine.SetMergeDuplicates(m_mergeDuplicates);
}

void CTessaryDlg::OnMinimizeToTray() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_trayIcon->show();
        hide();
        return;
    }
    // Without a notification area a hidden window could only come back by the boss key, so
    // the window goes to the taskbar instead.
    showMinimized();
}

void CTessaryDlg::DeleteTrayIcon() {
    if (m_trayIcon)
        m_trayIcon->hide();
}

int CTessaryDlg::OnTrayNotify(int iconId, TrayClick click) {
    if (iconId != TRAY_ICON_ID)
        return 1;
    if (click == TrayClick::Left) {
        show();
    } else if (click == TrayClick::Right) {
        m_trayMenu->exec(QCursor::pos());
    }
    return 0;
}

void CTessaryDlg::OnBossHotKey() {
    if (isVisible()) {
        hide();  // no tray icon: the window vanishes completely
        return;
    }
    show();
    if (windowState() & Qt::WindowMinimized)
        setWindowState(windowState() & ~Qt::WindowMinimized);
    DeleteTrayIcon();
}

void CTessaryDlg::OnShowFromTray() {
    show();
    DeleteTrayIcon();
}

void CTessaryDlg::OnOpenHomePage() {
    m_services.openUrl(m_sites.SiteAddress);
}

void CTessaryDlg::OnAbout() {
    CRegisterDialog dialog(m_sites.SiteAddress);
    dialog.SetSiteOpener([this](const QUrl&) { OnOpenHomePage(); });
    dialog.exec();
}

int CTessaryDlg::OnEmbedWindow(quintptr guest, quintptr host) {
    EmbedNativeWindow(static_cast<WId>(guest), static_cast<WId>(host));
    return 0;
}

void CTessaryDlg::UpdateStatusLine() {
    StatusLine line = BuildStatusLine(
        m_engine.CurrentEngine(), searchActive, m_resultList ? m_resultList->GetItemCount() : 0,
        m_engine.ServerState(), m_engine.NoServerReachable(), m_engine.KadLiveContacts(),
        m_engine.HiddenRowCount() + m_rowsBlockedHere);
    if (!line.results.isEmpty())
        line.blocklist = m_blocklistProblem;
    const bool changed = !(line == m_statusLine);
    m_statusLine = line;
    if (changed)
        update();
}

void CTessaryDlg::OnFirstRepaint() {
    if (!m_resultList)
        return;
    update();
}

bool CTessaryDlg::eventFilter(QObject* watched, QEvent* e) {
    // Presses only: the release of the Enter that closed a message box lands on this window
    // and must not start a search nobody asked for.
    if (e->type() != QEvent::KeyPress || !watched->isWidgetType())
        return QDialog::eventFilter(watched, e);
    const auto* keyEvent = static_cast<QKeyEvent*>(e);
    if (keyEvent->key() != Qt::Key_Return && keyEvent->key() != Qt::Key_Enter)
        return QDialog::eventFilter(watched, e);
    // Only what is typed into this window: a message box has its own Enter.
    auto* widget = static_cast<QWidget*>(watched);
    if (widget != this && !isAncestorOf(widget))
        return QDialog::eventFilter(watched, e);
    if (TakeEnterPress(m_services.tickCount(), lastEnterTick)) {
        OnSearch();
        return true;
    }
    return QDialog::eventFilter(watched, e);
}

// A row button was pressed and released: copy the link, play the file or hand it to the
// download manager.
void CTessaryDlg::OnRowButton(int row, int button) {
    if (!m_resultList)
        return;
    const _ListWnd_Info* item = m_resultList->GetItem(row);
    if (!item)
        return;
    // A copy: the handler may run a message box loop in which new rows arrive.
    const _ResultRow_Info info = item->row;
    DoRowButton(button, info, m_sites.ThunderDownloadPage, this, m_services.handoff);
}

void CTessaryDlg::OnPageEd2kLink(const QString& link) {
    DownloadLink(link, m_sites.ThunderDownloadPage, this, m_services.handoff);
}
