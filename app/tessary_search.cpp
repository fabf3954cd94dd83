// SPDX-License-Identifier: GPL-3.0-or-later
// The search command, the hot-word command, the engine tabs and sorting.
#include <cstdlib>
#include <ctime>

#include "app/app_settings.hpp"
#include "app/keyword_history.hpp"
#include "app/search_refusal.hpp"
#include "app/tessary_dlg.hpp"
#include "resultlist/list_wnd.hpp"
#include "search/hot_keywords.hpp"
#include "search/search_engine.hpp"
#include "sites/engine_table.hpp"
#include "sites/explorer.hpp"
#include "sites/site_urls.hpp"
#include "widgets/color_edit.hpp"
#include "widgets/message_box.hpp"
#include "widgets/skinned_buttons.hpp"

namespace {

const QString kInfoCaption = QStringLiteral("信息提示");

// Copies `text` into `buffer`, cut at `maxChars`, always terminated.
void StoreInKeywordBuffer(char16_t (&buffer)[KEYWORD_BUFFER_CHARS], const QString& text,
                          int maxChars) {
    const int n = std::min<int>(text.size(), maxChars);
    for (int i = 0; i < n; ++i)
        buffer[i] = text.at(i).unicode();
    buffer[n] = u'\0';
}

}  // namespace

// The engine hears of it too: rows still on their way belong to the old list, and the new
// one may take MAX_RESULT_ROWS again.
void CTessaryDlg::ClearResultList() {
    if (m_resultList)
        m_resultList->DeleteAllItems();
    m_rowsBlockedHere = 0;
    m_engine.ResultListCleared();
}

QString CTessaryDlg::ReadKeywordBox() const {
    return m_keywordEdit->text().left(KEYWORD_MAX_CHARS);
}

void CTessaryDlg::OnSearch() {
    SearchFromBox(true);
}

void CTessaryDlg::SearchFromBox(bool remember) {
    const QString keyword = ReadKeywordBox();
    StoreInKeywordBuffer(keywordBuffer, keyword, KEYWORD_MAX_CHARS);
    if (keyword.isEmpty())
        return;

    // What was wrong with blocklist.txt has been on show since the last search; a hand edit
    // of the file counts from this search on.
    m_blocklistProblem.clear();
    ReloadBlocklistIfChanged();

    searchActive = 1;
    ClearResultList();

    const int engine = m_engine.CurrentEngine();
    if (engine != ENGINE_EMULE) {
        if (NavigateToKeyword(engine, keyword) && remember)
            RememberKeyword(keyword);
        return;
    }
    if (m_engine.ServerState() == SERVER_STATE_CONNECTING) {
        m_services.messageBox(this, kInfoCaption,
                              QStringLiteral("正在连接Emule服务器，请3秒后再试..."), BOX_OK);
        searchActive = 0;
        return;
    }
    const SearchSendResult sent = m_engine.SendEd2kSearch(keywordBuffer);
    if (!sent.sent) {
        // Nothing went out; the keyword stays in the box to be corrected.
        searchActive = 0;
        m_services.messageBox(this, kInfoCaption, RefusalMessage(sent.errorName), BOX_OK);
        return;
    }
    if (remember)
        RememberKeyword(keyword);
}

// The keyword exactly as searched: the box's text cut at KEYWORD_MAX_CHARS.
void CTessaryDlg::RememberKeyword(const QString& keyword) {
    QStringList history = m_keywordEdit->History();
    AddToKeywordHistory(history, keyword);
    m_keywordEdit->SetHistory(history);
    SaveKeywordHistory(history, SettingsFilePath());
}

// The hot word is the program's choice, not the user's: it stays out of the history.
void CTessaryDlg::OnRandomKeyword() {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    const int k = std::rand() % HOT_KEYWORD_COUNT;
    m_keywordEdit->setText(QString::fromLocal8Bit(HotKeywordTable[k]));
    SearchFromBox(false);
}

bool CTessaryDlg::NavigateToKeyword(int engine, const QString& keyword) {
    const SiteUrl url = FormatQueryUrl(engine, keyword, m_sites);
    if (!url.ok) {
        m_services.messageBox(this, kInfoCaption, url.error, BOX_OK);
        return false;
    }
    StoreInKeywordBuffer(keywordBuffer, url.url, KEYWORD_BUFFER_CHARS - 1);
    m_browser->Navigate(url.url);
    return true;
}

void CTessaryDlg::ShowTabSelected(int tabIndex) {
    for (int i = 0; i < 4; ++i)
        m_tabButtons[i]->SetSelected(i == tabIndex);
}

// A tab command: a site tab shows the browser on the site's page for the keyword (or its home
// page) and keeps the rows; the eMule tab shows the list, emptied.
void CTessaryDlg::OnTab(const EngineInfo& tab) {
    if (tab.IsSite()) {
        if (m_resultList)
            m_resultList->hide();
        m_browser->show();
        m_browser->raise();  // over the column captions' sort buttons, which it covers
        const QString keyword = ReadKeywordBox();
        if (!keyword.isEmpty()) {
            NavigateToKeyword(tab.engine, keyword);
        } else {
            const SiteUrl home = HomePageUrl(tab.engine, m_sites);
            if (home.ok)
                m_browser->Navigate(home.url);
        }
    } else {
        m_browser->hide();
        if (m_resultList)
            m_resultList->show();
    }
    ShowTabSelected(tab.tabPosition - 1);
    m_engine.SetCurrentEngine(tab.engine);
    if (!tab.IsSite()) {
        searchActive = 0;
        ClearResultList();
    }
    update();
}

void CTessaryDlg::OnTabSite1() {
    OnTab(*EngineByIndex(ENGINE_SITE_TAB1));
}
void CTessaryDlg::OnTabEmule() {
    OnTab(*EngineByIndex(ENGINE_EMULE));
}
void CTessaryDlg::OnTabSite3() {
    OnTab(*EngineByIndex(ENGINE_SITE_TAB3));
}
void CTessaryDlg::OnTabSite4() {
    OnTab(*EngineByIndex(ENGINE_SITE_TAB4));
}

void CTessaryDlg::SortBy(SortColumn column) {
    if (m_resultList)
        SortByColumn(m_resultList->Rows(), m_sortToggles, column);
}

void CTessaryDlg::OnSortByName() {
    SortBy(SortColumn::Name);
}
void CTessaryDlg::OnSortBySize() {
    SortBy(SortColumn::Size);
}
void CTessaryDlg::OnSortBySources() {
    SortBy(SortColumn::Sources);
}
