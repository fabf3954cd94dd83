// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: a borderless skinned dialog with the keyword box, the search buttons, the
// four engine tabs, the caption buttons and, below the top band, either the result list (the
// eMule engine) or the embedded browser (a web-site engine). It lives until the process ends.
//
// Its handlers keep the names of the commands they serve; every skinned button reports its
// click as a command with its id, and OnCommand dispatches the ids in one table.
#pragma once

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/status_line.hpp"
#include "handoff/thunder.hpp"
#include "resultlist/frame_pacer.hpp"
#include "resultlist/list_notify.hpp"
#include "resultlist/list_wnd.hpp"
#include "resultlist/row_commands.hpp"
#include "search/blocklist.hpp"
#include "search/search_engine.hpp"
#include "sites/engine_table.hpp"
#include "sites/site_settings.hpp"
#include "widgets/hyper_link.hpp"

class CColorEdit;
class CExplorer1;
class CGlobalHotKey;
class CEmbedRequestFilter;
class PNGButton;
class QAction;
class QMenu;
class QSystemTrayIcon;
class TabButton;
class TextButton;

// Control and command ids of the main window.
constexpr int IDOK_COMMAND = 1;
constexpr int IDCANCEL_COMMAND = 2;
constexpr int IDC_RESULT_LIST = 16000;
constexpr int ID_BTN_CLOSE = 15000;
constexpr int ID_BTN_MAXIMIZE = 15001;
constexpr int ID_BTN_MINIMIZE = 15002;
constexpr int ID_BTN_RESTORE = 15004;
constexpr int ID_ABOUT = 15012;
constexpr int ID_BTN_SEARCH = 15015;
constexpr int ID_BTN_HOT_WORDS = 15016;
constexpr int ID_HOTKEY_BOSS = 15055;
constexpr int ID_SORT_NAME = 15056;
constexpr int ID_SORT_SIZE = 15057;
constexpr int ID_SORT_SOURCES = 15058;
constexpr int ID_TRAY_HOME_PAGE = 1026;
constexpr int ID_TRAY_EXIT = 1027;
constexpr int ID_TRAY_SHOW = 1028;
constexpr int ID_TRAY_BOSS_KEY = 1124;
constexpr int ID_TRAY_MERGE_DUPLICATES = 1125;

constexpr int TRAY_ICON_ID = 128;
// What the tray icon reports: a left click shows the window, a right click opens the menu.
enum class TrayClick { Left, Right, Other };
constexpr int SC_MAXIMIZE_CODE = 0xF030;
constexpr int SC_RESTORE_CODE = 0xF120;

constexpr int STATUS_INTERVAL_MS = 300;
constexpr int FIRST_REPAINT_MS = 1000;
constexpr int MAIN_WINDOW_WIDTH = 1280;
constexpr int MAIN_WINDOW_HEIGHT = 800;
constexpr int KEYWORD_MAX_CHARS = 999;
constexpr int KEYWORD_BUFFER_CHARS = 1024;

// How the window talks to the outside world; the program uses the real thing, tests replace
// pieces to watch them.
struct MainWindowServices {
    // Shows a skinned message box and returns its result (1 OK, 2 Cancel).
    std::function<int(QWidget* owner, const QString& caption, const QString& text, int kind)>
        messageBox;
    // Shows a plain system message box without owner.
    std::function<void(const QString& caption, const QString& text)> systemMessage;
    // Opens an address in the user's browser.
    std::function<void(const QString& address)> openUrl;
    // Ends the process at once with this exit code.
    std::function<void(int code)> terminate;
    // Takes the single-instance lock; false when another Quillon holds it.
    std::function<bool()> acquireInstance;
    // Loads the helper library; true when it loaded.
    std::function<bool()> loadHelper;
    // Starts the search workers.
    std::function<void(SearchEngine&)> startWorkers;
    // The millisecond tick count the Enter key's repeat guard reads.
    std::function<std::uint32_t()> tickCount;
    // What the row buttons use to copy, play and hand over a link.
    HandoffServices handoff;
    // The clock rows and repaints are paced by, once a frame; empty: the monotonic clock.
    FrameClock frameClock;

    static MainWindowServices Real();
};

class CTessaryDlg : public QDialog {
    Q_OBJECT
  public:
    // The window is handed the engine it searches with; the engine outlives it.
    explicit CTessaryDlg(SearchEngine& engine,
                         MainWindowServices services = MainWindowServices::Real());
    ~CTessaryDlg() override;

    // Initialises the window (single instance, skin, controls, settings, workers, size, hot
    // key, start tab) and runs it modally.
    int DoModal();
    bool OnInitDialog();

    // Every command id, from the buttons, the tray menu and the keys, goes through here.
    void OnCommand(int id);

    // Commands.
    void OnSearch();
    void OnRandomKeyword();
    void OnTabSite1();
    void OnTabEmule();
    void OnTabSite3();
    void OnTabSite4();
    void OnCloseButton();
    // Saves the Kad nodes and the server list now: the program is about to end without destructors.
    void SaveStateFiles();
    void OnMinimizeToTray();
    void OnMaximizeButton();
    void OnRestoreButton();
    void OnBossHotKey();
    void OnShowFromTray();
    void OnOpenHomePage();
    void OnTrayExit();
    // The tray menu's "合并相同文件": switches merging, saves the setting, and the engine merges
    // from the next list on.
    void OnToggleMergeDuplicates();
    void OnAbout();
    void OnSortByName();
    void OnSortBySize();
    void OnSortBySources();
    int OnTrayNotify(int iconId, TrayClick click);
    int OnEmbedWindow(quintptr guest, quintptr host);
    void OnSysCommand(int code);
    void OnRowButton(int row, int button);
    // An ed2k file link clicked on a site page: downloaded as a row's download button would.
    void OnPageEd2kLink(const QString& link);

    // The row menu's commands, on the row the menu was opened for: copy its link, block its
    // file by hash, or ask for a word and block every name that contains it.
    void OnRowMenu(int row);
    void OnCopyMenuRow();
    void OnBlockMenuRowHash();
    void OnBlockNameWord();
    // Appends the rule to blocklist.txt, hands the engine the reloaded rules and removes the rows
    // they hold; a rule that cannot be written is explained and changes nothing. False then.
    bool BlockRows(const BlockRule& rule);

    // Timers and the status line.
    void UpdateStatusLine();
    void OnFirstRepaint();

    // Paints the skin, texts and button looks for the current size into `p`.
    void PaintSkin(QPainter& p);

    // Appends a row that a search worker produced; runs on the window's thread. False when the
    // list is full.
    bool AddRow(const _ResultRow_Info& row, std::uint64_t fileSize);
    // Appends one answer's rows and sets the sources its updates name, unless the list was
    // emptied since they were made.
    void AddRows(const ResultRows& answer);
    // What the search readers call with each answer's rows, on their threads: the rows wait in
    // a buffer, in order, and reach the list on this window's thread at most once a frame. The
    // reader never waits for the window.
    ResultRowSink MakeRowSink();

    // For tests and tools.
    const StatusLine& GetStatusLine() const { return m_statusLine; }
    const QRect& GetNormalRect() const { return m_normalRect; }
    CColorEdit* KeywordEdit() const { return m_keywordEdit; }
    CExplorer1* Browser() const { return m_browser; }
    CListCtrlWnd* ResultList() const { return m_resultList; }
    const char16_t* KeywordBuffer() const { return keywordBuffer; }
    int SearchActive() const { return searchActive; }
    int FullScreen() const { return fullScreen; }
    bool MergeDuplicates() const { return m_mergeDuplicates; }
    CXHyperLink* SiteLink() const { return m_siteLink; }
    TabButton* Tab(int index) const { return m_tabButtons[index]; }
    PNGButton* MaximizeButton() const { return m_btnMaximize; }
    PNGButton* RestoreButton() const { return m_btnRestore; }
    QSystemTrayIcon* TrayIcon() const { return m_trayIcon; }
    QMenu* TrayMenu() const { return m_trayMenu; }
    QMenu* RowMenu() const { return m_rowMenu; }
    // The text that names what is wrong with blocklist.txt, shown in the status line until
    // the next search; empty when nothing new is wrong.
    const QString& BlocklistNotice() const { return m_blocklistProblem; }
    // The rules in force, as last read and handed to the engine; null when there are none.
    const std::shared_ptr<const Blocklist>& BlocklistInForce() const { return m_blocklist; }
    const SiteSettings& Sites() const { return m_sites; }
    // The screen area the full-screen mode covers.
    QRect WorkArea() const;

  protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void accept() override;
    void reject() override;

  private:
    void CreateResultList();
    void CreateCaptionButtons();
    void CreateTextButtons();
    void CreateTabs();
    void CreateTray();
    void ConnectSearchEngine();
    void ApplyLayout();
    void ShowTabSelected(int tabIndex);
    // The user's switch of window mode: move, buttons, setting.
    void SwitchMode(bool toFullScreen);
    void OnTab(const EngineInfo& engine);
    bool NavigateToKeyword(int engine, const QString& keyword);
    QString ReadKeywordBox() const;
    // The search command's work; `remember` puts a keyword that was searched into the history.
    void SearchFromBox(bool remember);
    // Puts a searched keyword at the top of the history, in the box and in the settings file.
    void RememberKeyword(const QString& keyword);
    void ClearResultList();
    void SortBy(SortColumn column);
    void DeleteTrayIcon();
    // Moves every answer that waits in the buffer into the list; on the window's thread.
    void TakeWaitingRows();
    // Appends the answer's rows when it is for the current list; false when it is not.
    bool AppendRows(const ResultRows& answer);
    // Appends the rows of the answers for the current list, then gives the rows of files that
    // other servers reported again their new sources, in one walk over the list.
    void TakeAnswers(std::span<const ResultRows> answers);
    bool InCaptionBand(QPoint p) const;
    void CreateRowMenu();
    // Reads blocklist.txt again and hands its rules to the engine; new problems are named once.
    void ReloadBlocklist();
    // The same, when the file changed since it was last read.
    void ReloadBlocklistIfChanged();

    SearchEngine& m_engine;
    MainWindowServices m_services;

    // The keyword last read from the keyword box, or for a web site the query URL made from it.
    char16_t keywordBuffer[KEYWORD_BUFFER_CHARS] = {};
    // 1 from a search command until the eMule tab is chosen again or the connecting guard fires.
    int searchActive = 0;
    // 1 while the window covers the work area; saved in the settings file at every switch.
    int fullScreen = 0;
    // Whether lists merge the rows of one file; saved in the settings file at every switch.
    bool m_mergeDuplicates = false;
    QAction* m_mergeAction = nullptr;
    // The tick count of the last search started by Enter; 0 at start.
    std::uint32_t lastEnterTick = 0;
    // The one result list: a child of the window, so it goes when the window goes.
    QPointer<CListCtrlWnd> m_resultList;

    CColorEdit* m_keywordEdit = nullptr;
    CXHyperLink* m_siteLink = nullptr;
    CExplorer1* m_browser = nullptr;
    std::unique_ptr<QImage> m_logoImage;
    std::unique_ptr<QImage> m_homeImage;
    std::array<std::unique_ptr<QImage>, 4> m_headerImages;
    PNGButton* m_btnClose = nullptr;
    PNGButton* m_btnMaximize = nullptr;
    PNGButton* m_btnMinimize = nullptr;
    PNGButton* m_btnRestore = nullptr;
    TextButton* m_btnSortName = nullptr;
    TextButton* m_btnSortSize = nullptr;
    TextButton* m_btnSortSources = nullptr;
    TextButton* m_btnSearch = nullptr;
    TextButton* m_btnHotWords = nullptr;
    std::array<TabButton*, 4> m_tabButtons{};
    QSystemTrayIcon* m_trayIcon = nullptr;
    QMenu* m_trayMenu = nullptr;
    CGlobalHotKey* m_hotKey = nullptr;
    std::unique_ptr<CEmbedRequestFilter> m_embedFilter;
    QTimer m_statusTimer;
    QTimer m_firstRepaintTimer;
    QRect m_normalRect;
    StatusLine m_statusLine;
    SortToggles m_sortToggles;
    SiteSettings m_sites;
    // Where a downloaded server.met is saved: the settings folder's, unless that one is damaged
    // (then empty: it is never overwritten, so nothing is downloaded).
    QString m_serverListTarget;
    // Answers handed over by the readers and not yet in the list, and whether a call to take
    // them is on its way to the window's thread.
    std::mutex m_waitingRowsMutex;
    std::vector<ResultRows> m_waitingRows;
    bool m_takeQueued = false;
    FramePacer m_rowPacer{[this] { TakeWaitingRows(); }};
    // The user's blocklist as last read, what identified the file then, the problems already
    // named, the one on show, and the rows a block removed from the current list.
    std::shared_ptr<const Blocklist> m_blocklist;
    std::string m_blocklistStamp;
    std::set<std::string> m_namedBlocklistProblems;
    QString m_blocklistProblem;
    int m_rowsBlockedHere = 0;
    QMenu* m_rowMenu = nullptr;
    // The row the menu was opened for, copied: the list may change while the menu is open.
    _ResultRow_Info m_menuRow{};
    bool m_movingBySystemCommand = false;
    bool m_bandPressed = false;
    QPoint m_bandPressPos;
};
