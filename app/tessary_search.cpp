// SPDX-License-Identifier: GPL-3.0-or-later
// The search command, the hot-word command, the engine tabs and sorting.
#include <cstdlib>
#include <ctime>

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

// Copies `text` into the keyword buffer, cut at `maxChars`, always terminated.
void StoreInKeywordBuffer(const QString& text, int maxChars) {
    const int n = std::min<int>(text.size(), maxChars);
    for (int i = 0; i < n; ++i)
        keywordBuffer[i] = text.at(i).unicode();
    keywordBuffer[n] = u'\0';
}

// Tab positions, left to right, of the engines.
constexpr int TAB_SITE1 = 0;
constexpr int TAB_EMULE = 1;
constexpr int TAB_SITE3 = 2;
constexpr int TAB_SITE4 = 3;

}  // namespace

QString CTessaryDlg::ReadKeywordBox() const {
    return m_keywordEdit->text().left(KEYWORD_MAX_CHARS);
}

void CTessaryDlg::OnSearch() {
    const QString keyword = ReadKeywordBox();
    StoreInKeywordBuffer(keyword, KEYWORD_MAX_CHARS);
    if (keyword.isEmpty())
        return;

    searchActive = 1;
    if (g_resultList)
        g_resultList->DeleteAllItems();

    const int engine = currentEngine.load();
    if (engine != ENGINE_EMULE) {
        NavigateToKeyword(engine, keyword);
        return;
    }
    if (serverState.load() == SERVER_STATE_CONNECTING) {
        m_services.messageBox(this, kInfoCaption,
                              QStringLiteral("正在连接Emule服务器，请3秒后再试..."), BOX_OK);
        searchActive = 0;
        return;
    }
    const SearchSendResult sent = SendEd2kSearch(keywordBuffer);
    if (!sent.sent) {
        // Nothing went out; the keyword stays in the box to be corrected.
        searchActive = 0;
        m_services.messageBox(this, kInfoCaption, RefusalMessage(sent.errorName), BOX_OK);
    }
}

void CTessaryDlg::OnRandomKeyword() {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    const int k = std::rand() % HOT_KEYWORD_COUNT;
    m_keywordEdit->setText(QString::fromLocal8Bit(HotKeywordTable[k]));
    OnSearch();
}

bool CTessaryDlg::NavigateToKeyword(int engine, const QString& keyword) {
    const SiteUrl url = FormatQueryUrl(engine, keyword, m_sites);
    if (!url.ok) {
        m_services.messageBox(this, kInfoCaption, url.error, BOX_OK);
        return false;
    }
    StoreInKeywordBuffer(url.url, KEYWORD_BUFFER_CHARS - 1);
    m_browser->Navigate(url.url);
    return true;
}

void CTessaryDlg::ShowTabSelected(int tabIndex) {
    for (int i = 0; i < 4; ++i)
        m_tabButtons[i]->SetSelected(i == tabIndex);
}

void CTessaryDlg::OnTabSite(int engine, int tabIndex) {
    if (g_resultList)
        g_resultList->hide();
    m_browser->show();
    m_browser->raise();  // over the column captions' sort buttons, which it covers
    const QString keyword = ReadKeywordBox();
    if (!keyword.isEmpty()) {
        NavigateToKeyword(engine, keyword);
    } else {
        const SiteUrl home = HomePageUrl(engine, m_sites);
        if (home.ok)
            m_browser->Navigate(home.url);
    }
    ShowTabSelected(tabIndex);
    currentEngine = engine;
    update();
}

void CTessaryDlg::OnTabSite1() { OnTabSite(ENGINE_SITE_TAB1, TAB_SITE1); }
void CTessaryDlg::OnTabSite3() { OnTabSite(ENGINE_SITE_TAB3, TAB_SITE3); }
void CTessaryDlg::OnTabSite4() { OnTabSite(ENGINE_SITE_TAB4, TAB_SITE4); }

void CTessaryDlg::OnTabEmule() {
    m_browser->hide();
    if (g_resultList)
        g_resultList->show();
    ShowTabSelected(TAB_EMULE);
    currentEngine = ENGINE_EMULE;
    searchActive = 0;
    if (g_resultList)
        g_resultList->DeleteAllItems();
    update();
}

void CTessaryDlg::SortBy(SortColumn column) {
    if (g_resultList)
        SortByColumn(g_resultList->Rows(), m_sortToggles, column);
}

void CTessaryDlg::OnSortByName() { SortBy(SortColumn::Name); }
void CTessaryDlg::OnSortBySize() { SortBy(SortColumn::Size); }
void CTessaryDlg::OnSortBySources() { SortBy(SortColumn::Sources); }
