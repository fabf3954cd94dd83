// SPDX-License-Identifier: GPL-3.0-or-later
// Blocking files from the result list: the row menu, the user's blocklist.txt as the window
// keeps it, and what a new rule does to the list on show.
#include <sys/stat.h>

#include <QCursor>
#include <QDir>
#include <QMenu>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "app/tessary_dlg.hpp"
#include "handoff/row_actions.hpp"
#include "platform/app_folders.hpp"
#include "resultlist/list_wnd.hpp"
#include "search/blocklist.hpp"
#include "search/row_builder.hpp"
#include "search/text_safety.hpp"
#include "widgets/block_word_box.hpp"
#include "widgets/message_box.hpp"

namespace {

const char* const kBlocklistName = "blocklist.txt";

// The menu looks like the list: the rows' blue band, white bold Arial, the separator's colour
// under the mouse.
const QString kRowMenuStyle = QStringLiteral(
    "QMenu { background-color: rgb(33, 158, 244); color: white; font-family: Arial;"
    " font-weight: bold; font-size: 14px; border: 1px solid rgb(104, 158, 195); }"
    "QMenu::item { padding: 6px 24px 6px 16px; background-color: transparent; }"
    "QMenu::item:selected { background-color: rgb(104, 158, 195); }");

std::string_view Field(const char* text, std::size_t capacity) {
    return {text, strnlen(text, capacity)};
}

std::string_view RowName(const _ResultRow_Info& row) {
    return Field(row.szFileName, sizeof row.szFileName);
}

// What tells a changed file from the one read: its identity, size and modification time. A
// missing file is "".
std::string FileStamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
           std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
           std::to_string(st.st_mtim.tv_nsec);
}

// The reason at the end of AppendBlockRule's error ("Cannot add ... to blocklist.txt: why.").
QString FailureReason(const std::string& error) {
    const std::size_t colon = error.rfind(": ");
    return QString::fromStdString(colon == std::string::npos ? error : error.substr(colon + 2));
}

}  // namespace

void CTessaryDlg::CreateRowMenu() {
    m_rowMenu = new QMenu(this);
    m_rowMenu->setStyleSheet(kRowMenuStyle);
    // Named for the window system, so that assistive tools can tell the menu apart.
    m_rowMenu->setWindowTitle(QStringLiteral("文件操作"));
    const struct {
        QString text;
        void (CTessaryDlg::*handler)();
    } items[] = {{QStringLiteral("复制链接"), &CTessaryDlg::OnCopyMenuRow},
                 {QStringLiteral("屏蔽此文件"), &CTessaryDlg::OnBlockMenuRowHash},
                 {QStringLiteral("屏蔽文件名含…"), &CTessaryDlg::OnBlockNameWord}};
    for (const auto& item : items) {
        QAction* action = m_rowMenu->addAction(item.text);
        const auto handler = item.handler;
        // Queued: the menu closes before a box opens or the list changes under it.
        connect(
            action, &QAction::triggered, this, [this, handler] { (this->*handler)(); },
            Qt::QueuedConnection);
    }
}

void CTessaryDlg::OnRowMenu(int row) {
    if (!m_resultList || !m_rowMenu)
        return;
    const _ListWnd_Info* item = m_resultList->GetItem(row);
    if (!item)
        return;  // outside every row: no menu
    m_menuRow = item->row;
    m_rowMenu->popup(QCursor::pos());
}

void CTessaryDlg::OnCopyMenuRow() {
    const _ResultRow_Info info = m_menuRow;
    DoRowButton(0, info, m_sites.ThunderDownloadPage, this, m_services.handoff);
}

void CTessaryDlg::OnBlockMenuRowHash() {
    const ed2k::md4_hash hash = RowLinkHash(m_menuRow);
    if (hash.is_zero())
        return;  // not a link the program made: nothing to name the file by
    BlockRows(BlockRule::ForHash(hash));
}

void CTessaryDlg::OnBlockNameWord() {
    CBlockWordBox box(this);
    if (box.exec() != DLG_RESULT_OK)
        return;
    const QString word = box.Word();
    if (word.isEmpty())
        return;
    BlockRows(BlockRule::ForName(word.toStdString()));
}

bool CTessaryDlg::BlockRows(const BlockRule& rule) {
    const std::string path = SettingsFile(kBlocklistName);
    std::string error = "there is no settings folder";
    bool written = false;
    if (!path.empty()) {
        QDir().mkpath(QString::fromStdString(SettingsFolder()));
        written = AppendBlockRule(path, rule, &error) != AppendOutcome::Failed;
    }
    if (!written) {
        std::fprintf(stderr, "quillon: %s\n", SafeToShow(error).c_str());
        m_services.messageBox(
            this, QStringLiteral("信息提示"),
            QStringLiteral("无法写入屏蔽列表 blocklist.txt（%1），未屏蔽任何文件。")
                .arg(ShortenedForBox(FailureReason(error))),
            BOX_OK);
        return false;
    }
    ReloadBlocklist();
    if (m_resultList && m_blocklist) {
        const Blocklist& rules = *m_blocklist;
        m_rowsBlockedHere += m_resultList->RemoveItemsIf([&rules](const _ListWnd_Info& item) {
            return Blocks(rules, RowLinkHash(item.row), RowName(item.row));
        });
    }
    UpdateStatusLine();
    return true;
}

void CTessaryDlg::ReloadBlocklist() {
    const std::string path = SettingsFile(kBlocklistName);
    if (path.empty())
        return;
    m_blocklistStamp = FileStamp(path);
    BlocklistFile file = LoadBlocklist(path);
    int fresh = 0;
    QString first;
    for (const BlocklistProblem& problem : file.problems) {
        const std::string text = SafeToShow(DescribeProblem(kBlocklistName, problem));
        if (!m_namedBlocklistProblems.insert(text).second)
            continue;  // named before: once is enough
        std::fprintf(stderr, "quillon: %s\n", text.c_str());
        if (fresh++ == 0)
            first = QString::fromStdString(text);
    }
    if (fresh == 1)
        m_blocklistProblem = first;
    else if (fresh > 1)
        m_blocklistProblem = QStringLiteral("%1（另有%2处问题）").arg(first).arg(fresh - 1);
    m_blocklist =
        file.rules.Empty() ? nullptr : std::make_shared<const Blocklist>(std::move(file.rules));
    m_engine.SetBlocklist(m_blocklist);
}

void CTessaryDlg::ReloadBlocklistIfChanged() {
    const std::string path = SettingsFile(kBlocklistName);
    if (!path.empty() && FileStamp(path) != m_blocklistStamp)
        ReloadBlocklist();
}
