// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's construction and initialisation.
#include "app/tessary_dlg.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <span>
#include <string_view>

#include <QApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSystemTrayIcon>

#include "app/app_settings.hpp"
#include "app/keyword_history.hpp"
#include "app/nodes_dat_download.hpp"
#include "app/server_list_download.hpp"
#include "platform/app_folders.hpp"
#include "platform/embed_window.hpp"
#include "platform/global_hot_key.hpp"
#include "platform/helper_library.hpp"
#include "platform/res_folder.hpp"
#include "platform/single_instance.hpp"
#include "platform/tick_count.hpp"
#include "resultlist/list_wnd.hpp"
#include "search/kad_sources.hpp"
#include "search/row_builder.hpp"
#include "search/search_engine.hpp"
#include "search/server_list_choice.hpp"
#include "search/text_safety.hpp"
#include "sites/explorer.hpp"
#include "widgets/color_edit.hpp"
#include "widgets/message_box.hpp"
#include "widgets/skinned_buttons.hpp"

namespace {

const QString kProductName = QStringLiteral("Quillon");
// The lock has its own name, apart from the title shown to the user, so a new kProductName would
// not change which running copies exclude each other.
const QString kInstanceLockName = QStringLiteral("Dorvik");

// The name is appended without a separator, so ResFolder() has to end with one.
QString SkinPath(const QString& name) {
    return ResFolder() + name;
}

// exec() runs a nested event loop: timers, queued calls and new rows go on being handled while the
// box is open, so a caller must not hold on to list items across this call.
int ShowSkinnedBox(QWidget* owner, const QString& caption, const QString& text, int kind) {
    CMessageBox box(owner);
    box.SetContent(caption, text, kind);
    return box.exec();
}

}  // namespace

// frameClock is not set here; an empty one stands for the monotonic clock.
MainWindowServices MainWindowServices::Real() {
    MainWindowServices s;
    s.messageBox = ShowSkinnedBox;
    s.systemMessage = [](const QString& caption, const QString& text) {
        QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok);
        box.exec();
    };
    s.openUrl = [](const QString& address) {
        // An empty address is dropped here, so callers may pass a site setting without checking
        // it.
        if (!address.isEmpty())
            QDesktopServices::openUrl(QUrl::fromUserInput(address));
    };
    // _exit runs no destructors or exit handlers and flushes no stdio buffers, so whatever has to
    // survive must be saved before this is called.
    s.terminate = [](int code) { ::_exit(code); };
    s.acquireInstance = [] { return AcquireInstanceLock(kInstanceLockName); };
    s.loadHelper = [] { return LoadHelperLibrary(); };
    s.startWorkers = [](SearchEngine& engine) { engine.StartSearchWorkers(); };
    s.tickCount = GetTickCount;
    s.handoff = HandoffServices::Real();
    return s;
}

CTessaryDlg::CTessaryDlg(SearchEngine& engine, MainWindowServices services)
    : m_engine(engine), m_services(std::move(services)) {
    // The list gets this same clock in CreateResultList, so rows and repaints are paced alike and
    // a test clock drives both.
    m_rowPacer.SetClock(m_services.frameClock);
    // Borderless: the skin paints its own caption band and buttons.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint);
    setAttribute(Qt::WA_OpaquePaintEvent);  // every paint covers the whole client area
    setWindowIcon(QIcon(QStringLiteral(":/res/icon.png")));

    // The keyword box, the site link and the browser are the dialog's own controls.
    m_siteLink = new CXHyperLink(kProductName, this);
    m_keywordEdit = new CColorEdit(this);
    m_browser = new CExplorer1(this);
}

CTessaryDlg::~CTessaryDlg() {
    // qApp is null once the application object is gone. While it exists, the filter is taken off
    // before the members that eventFilter reads are destroyed.
    if (qApp)
        qApp->removeEventFilter(this);
}

// Returns 0 when initialisation refuses to go on, else the exit code of the application's loop.
int CTessaryDlg::DoModal() {
    if (!OnInitDialog())
        return 0;
    // The application's loop, not QDialog::exec(): a dialog's own loop ends whenever it is
    // hidden, and this window hides to the tray and by the boss key.
    show();
    return QApplication::exec();
}

// The order of the steps matters. CreateTray loads the merge setting that ConnectSearchEngine
// passes on; the result list exists before any reader can deliver rows; ConnectSearchEngine
// configures the engine before the workers start, and sets m_serverListTarget before the server
// list download is given it.
bool CTessaryDlg::OnInitDialog() {
    // Only one Quillon at a time; a second start says so and ends.
    if (!m_services.acquireInstance()) {
        m_services.messageBox(nullptr, QStringLiteral("信息提示"),
                              QStringLiteral("您已经打过了本软件，不能重复打开"), BOX_OK);
        // The real terminate does not return; the line after it serves a replacement that does,
        // and makes DoModal stop.
        m_services.terminate(0);
        return false;
    }

    // The icon is created but not shown; OnMinimizeToTray shows it when the window goes to the
    // tray.
    CreateTray();
    setWindowTitle(kProductName);

    CSkinUtil::LoadImageFromResource(139, QStringLiteral("png"), m_logoImage);
    CSkinUtil::LoadImageFromFile(SkinPath(QStringLiteral("homepage.png")), m_homeImage);
    // Index 0 takes head1.png and index 3 takes head4.png.
    for (int i = 0; i < 4; ++i)
        CSkinUtil::LoadImageFromFile(SkinPath(QStringLiteral("head%1.png").arg(i + 1)),
                                     m_headerImages[i]);

    m_sites = LoadSiteSettings(SettingsFilePath());
    m_siteLink->setGeometry(815, 778, 150, 30);
    m_siteLink->SetBackgroundColor(kSkinBackColor);
    m_siteLink->SetURL(m_sites.SiteAddress);
    // The opener ignores the URL it is handed and goes through OnOpenHomePage, so the link, the
    // tray menu and the about box all open the address through m_services.openUrl.
    m_siteLink->SetOpener([this](const QUrl&) { OnOpenHomePage(); });

    CreateCaptionButtons();
    CreateTextButtons();
    CreateTabs();

    m_keywordEdit->setGeometry(13, 50, 300, 30);
    QFont editFont(QStringLiteral("宋体"));
    editFont.setPixelSize(16);
    editFont.setWeight(QFont::Normal);
    m_keywordEdit->setFont(editFont);
    m_keywordEdit->setTextMargins(5, 6, 0, 0);
    m_keywordEdit->setMaxLength(32767);

    CreateResultList();
    m_browser->hide();
    connect(m_browser, &CExplorer1::ed2kLinkClicked, this, &CTessaryDlg::OnPageEd2kLink);

    // The saved mode is only remembered here; it is applied further down, once the normal size and
    // position are known.
    fullScreen = LoadSettings();
    m_keywordEdit->SetHistory(LoadKeywordHistory(SettingsFilePath(), KEYWORD_MAX_CHARS));
    ConnectSearchEngine();
    m_services.startWorkers(m_engine);
    StartNodesDatDownload(this, m_engine, LoadNodesDatUrl(),
                          QString::fromStdString(SettingsFile("nodes.dat")));
    StartServerListDownload(this, m_engine, LoadServerListUrl(), m_serverListTarget);

    resize(MAIN_WINDOW_WIDTH, MAIN_WINDOW_HEIGHT);
    const QRect screen = QGuiApplication::primaryScreen()
                             ? QGuiApplication::primaryScreen()->availableGeometry()
                             : QRect(0, 0, MAIN_WINDOW_WIDTH, MAIN_WINDOW_HEIGHT);
    // On a 1920 by 1040 work area starting at 0, 0 this gives x = (1920 - 1280) / 2 = 320 and y =
    // (1040 - 800) / 2 = 120. On an area smaller than the window the offsets turn negative and the
    // window overhangs evenly on both sides.
    move(screen.x() + (screen.width() - MAIN_WINDOW_WIDTH) / 2,
         screen.y() + (screen.height() - MAIN_WINDOW_HEIGHT) / 2);
    // Recorded before the saved full-screen mode is applied, so it holds the centred window and
    // not the maximised one.
    m_normalRect = QRect(pos(), size());

    if (fullScreen == 1)
        OnSysCommand(SC_MAXIMIZE_CODE);

    activateWindow();
    raise();
    OnTabSite1();

    m_hotKey = new CGlobalHotKey(this);
    // 0x41 is the letter A, so the key is Alt+A, as the tray menu's first entry says; the two must
    // be changed together.
    m_hotKey->RegisterHotKey(ID_HOTKEY_BOSS, MOD_ALT, 0x41);
    connect(m_hotKey, &CGlobalHotKey::hotKey, this, [this](int) { OnBossHotKey(); });

    m_embedFilter = std::make_unique<CEmbedRequestFilter>(
        winId(), [this](WId guest, WId host) { OnEmbedWindow(guest, host); });
    // The application does not take ownership of a native filter; m_embedFilter keeps it alive for
    // as long as it is installed.
    qApp->installNativeEventFilter(m_embedFilter.get());

    // Enter anywhere in the window starts a search, before the keyword box sees it.
    qApp->installEventFilter(this);

    // The first site tab has been opened by now, and the eMule tab follows only when the helper
    // loads. On failure the user gets a message, the window stays as OnTabSite1 left it, and
    // initialisation still counts as successful.
    if (m_services.loadHelper()) {
        OnTabEmule();
    } else {
        const QString text = QStringLiteral("核心文件被删除，无法运行，请检查杀毒软件");
        m_services.systemMessage(text, text);
    }
    return true;
}

void CTessaryDlg::CreateResultList() {
    m_resultList = new CListCtrlWnd();
    m_resultList->SetMetrics(ListMetrics{55, 55});
    m_resultList->LoadSkin();
    m_resultList->Create(rect(), this, IDC_RESULT_LIST);
    m_resultList->SetBkColor(255, 228, 241, 247);
    m_resultList->SetFrameClock(m_services.frameClock);
    m_resultList->show();
    // The list reports its events through this one signal. For a button click iItem is the row and
    // iSubItem the button's number; a right click passes on only the row, and OnRowMenu shows
    // nothing when no row is there.
    connect(m_resultList, &CListCtrlWnd::notify, this, [this](const NMLISTVIEW& n) {
        if (n.hdr.idFrom == IDC_RESULT_LIST && n.hdr.code == ROW_BUTTON_CLICKED)
            OnRowButton(n.iItem, n.iSubItem);
        else if (n.hdr.idFrom == IDC_RESULT_LIST && n.hdr.code == NM_RCLICK)
            OnRowMenu(n.iItem);
    });
    CreateRowMenu();

    // The server and Kad states are polled rather than signalled. UpdateStatusLine repaints only
    // when the line differs from the last one, so an idle window is not redrawn every 300 ms.
    connect(&m_statusTimer, &QTimer::timeout, this, [this] {
        if (m_resultList)
            UpdateStatusLine();
    });
    m_statusTimer.start(STATUS_INTERVAL_MS);
    m_firstRepaintTimer.setSingleShot(true);
    connect(&m_firstRepaintTimer, &QTimer::timeout, this, [this] { OnFirstRepaint(); });
    m_firstRepaintTimer.start(FIRST_REPAINT_MS);
}

void CTessaryDlg::CreateCaptionButtons() {
    // `member` points at the window's own pointer field, so one loop can create each button and
    // store it in the right place.
    struct Caption {
        PNGButton** member;
        int id;
        const char* name;
    };
    const Caption captions[] = {
        {&m_btnClose, ID_BTN_CLOSE, "btn_sys_close"},
        {&m_btnMinimize, ID_BTN_MINIMIZE, "btn_sys_minimize"},
        {&m_btnRestore, ID_BTN_RESTORE, "btn_sys_restore"},
        {&m_btnMaximize, ID_BTN_MAXIMIZE, "btn_sys_maximize"},
    };
    for (const Caption& c : captions) {
        auto* button = new PNGButton();
        const QString base = SkinPath(QString::fromLatin1(c.name));
        // The first image serves as the fourth look too: the close button uses
        // btn_sys_close_01.png, _02, _03 and then _01 again.
        button->CreateButton(0, 0, this, c.id, base + "_01.png", base + "_02.png", base + "_03.png",
                             base + "_01.png");
        connect(button, &CSkinButton::command, this, &CTessaryDlg::OnCommand);
        *c.member = button;
    }
}

void CTessaryDlg::CreateTextButtons() {
    struct Text {
        TextButton** member;
        int id;
        int width, height;
        ColorRef background;
        QString caption;
    };
    // The three sort buttons share this caption; only their ids tell OnCommand which column is
    // meant.
    const QString sort = QStringLiteral("排");
    const Text texts[] = {
        {&m_btnSortName, ID_SORT_NAME, 40, 20, kTextButtonNormalFace, sort},
        {&m_btnSortSize, ID_SORT_SIZE, 40, 20, kTextButtonNormalFace, sort},
        {&m_btnSortSources, ID_SORT_SOURCES, 40, 20, kTextButtonNormalFace, sort},
        {&m_btnSearch, ID_BTN_SEARCH, 80, 30, kSkinBackColor, QStringLiteral("开始搜索")},
        {&m_btnHotWords, ID_BTN_HOT_WORDS, 80, 30, kSkinBackColor, QStringLiteral("热词搜索")},
    };
    for (const Text& t : texts) {
        auto* button = new TextButton();
        button->CreateButton(0, 0, t.width, t.height, this, t.id, kTextButtonNormalFace,
                             kTextButtonHoverFace, kTextButtonPressedFace, kTextButtonDisabledFace,
                             t.background, t.caption, kTextButtonFontSize);
        connect(button, &CSkinButton::command, this, &CTessaryDlg::OnCommand);
        *t.member = button;
    }
}

void CTessaryDlg::CreateTabs() {
    for (const EngineInfo& engine : EngineTable) {
        auto* tab = new TabButton();
        const QString normal = TabImagePath(engine, TabLook::Normal);
        tab->CreateButton(0, 0, this, engine.commandId, normal,
                          TabImagePath(engine, TabLook::Hover),
                          TabImagePath(engine, TabLook::Pushed), normal);
        connect(tab, &CSkinButton::command, this, &CTessaryDlg::OnCommand);
        // tabPosition counts from 1, so position 4 goes to index 3. Each table entry needs its own
        // position from 1 to 4: a repeated one would replace another tab's pointer, and one
        // outside the range would write past the array.
        m_tabButtons[engine.tabPosition - 1] = tab;
    }
}

void CTessaryDlg::CreateTray() {
    m_trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/res/icon.png")), this);
    m_trayIcon->setToolTip(kProductName);
    connect(m_trayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Trigger is the plain click and Context the request for a menu; other reasons,
                // such as a double click, are ignored.
                if (reason == QSystemTrayIcon::Trigger)
                    OnTrayNotify(TRAY_ICON_ID, TrayClick::Left);
                else if (reason == QSystemTrayIcon::Context)
                    OnTrayNotify(TRAY_ICON_ID, TrayClick::Right);
            });

    m_trayMenu = new QMenu(this);
    const struct {
        int id;
        QString text;
    } items[] = {{ID_TRAY_BOSS_KEY, QStringLiteral("老板键(Alt+A)")},
                 {ID_TRAY_HOME_PAGE, QStringLiteral("Tavrin软件主页")},
                 {ID_TRAY_MERGE_DUPLICATES, QStringLiteral("合并相同文件")},
                 {ID_TRAY_EXIT, QStringLiteral("关闭本软件")}};
    // Read before the menu is filled, so that the check mark starts out matching the setting.
    m_mergeDuplicates = LoadMergeDuplicates();
    for (const auto& item : items) {
        QAction* action = m_trayMenu->addAction(item.text);
        action->setData(item.id);
        if (item.id == ID_TRAY_MERGE_DUPLICATES) {
            action->setCheckable(true);
            action->setChecked(m_mergeDuplicates);
            m_mergeAction = action;
        }
        // The lambda outlives this function and its local table, so it captures a copy of the id
        // and not the loop's reference.
        const int id = item.id;
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    }
}

// Gathers the servers, rules, Kad nodes and row sink into one configuration and hands it over in a
// single move at the end. Problems in the user's files go to stderr and do not stop the start.
void CTessaryDlg::ConnectSearchEngine() {
    SearchEngineConfig config;
    // The settings folder's server.met, else the built-in table. The list is saved back, with
    // what was learnt of each server, to the file it came from; a damaged file is left alone.
    const std::string serverMet = SettingsFile("server.met");
    const ServerListChoice servers = ChooseServerList(serverMet);
    if (!servers.problem.empty())
        std::fprintf(stderr, "quillon: %s\n", SafeToShow(servers.problem).c_str());
    ApplyServerList(servers, config);
    m_serverListTarget = servers.problem.empty() ? QString::fromStdString(serverMet) : QString();
    // The user's blocklist.txt: its files never reach the list.
    ReloadBlocklist();
    // This is the very object ReloadBlocklist has just stored. AppendRows compares pointers, not
    // contents, to see whether an answer was already matched against the current rules.
    config.blocklist = m_blocklist;
    config.baseListenPort = LoadListenPort();
    config.rowSink = MakeRowSink();
    // Answers are read the moment a session has them; the fixed cadence only backs that up.
    config.readAlertsAtOnce = true;
    config.alertPollPeriod = std::chrono::seconds(LoadAlertPollSeconds());
    m_engine.SetMergeDuplicates(m_mergeDuplicates);
    // Kad starts from the settings folder's nodes.dat, then aMule's own (read only), then the
    // bootstrap nodes the settings name; the nodes that answer are saved to the settings folder.
    const KadNodeList nodes = LoadKadNodes({SettingsFile("nodes.dat"), AmuleNodesDatPath()});
    for (const std::string& problem : nodes.problems)
        std::fprintf(stderr, "quillon: %s\n", SafeToShow(problem).c_str());
    config.kad.contacts = nodes.contacts;
    for (const QString& node : LoadKadBootstrap())
        config.kad.bootstrapNodes.push_back(node.toStdString());
    config.kad.nodesDatPath = SettingsFile("nodes.dat");
    // Kad is on when there is some way to a first node. With no saved contacts and no bootstrap
    // nodes, a nodes.dat address alone is enough, since the download started later can supply
    // them; with all three missing it stays off.
    config.kad.enabled = !config.kad.contacts.empty() || !config.kad.bootstrapNodes.empty() ||
                         !LoadNodesDatUrl().isEmpty();
    m_engine.Configure(std::move(config));
}

ResultRowSink CTessaryDlg::MakeRowSink() {
    // At most one queued call on its way at any time, and the window takes what waits at most
    // once a frame: twelve servers answering together never pile up calls on its thread.
    return [this](ResultRows&& answer) {
        // The flag is tested and set under the same lock as the push. If three answers arrive
        // before the window's thread runs, the first one queues the call and the other two only
        // join the buffer.
        bool queue = false;
        {
            std::lock_guard lock(m_waitingRowsMutex);
            m_waitingRows.push_back(std::move(answer));
            queue = !m_takeQueued;
            m_takeQueued = true;
        }
        // Queued onto the window's thread, because the pacer and the list belong there; the lock
        // is already released, so posting the call holds up no other reader.
        if (queue)
            QMetaObject::invokeMethod(
                this, [this] { m_rowPacer.Request(); }, Qt::QueuedConnection);
    };
}

// The swap keeps the lock short: readers can go on storing answers while these rows are added. The
// flag is cleared in the same locked section, so an answer arriving afterwards queues a new call;
// cleared later, such an answer could be left waiting with no call on its way.
void CTessaryDlg::TakeWaitingRows() {
    std::vector<ResultRows> answers;
    {
        std::lock_guard lock(m_waitingRowsMutex);
        answers.swap(m_waitingRows);
        m_takeQueued = false;
    }
    TakeAnswers(answers);
}

void CTessaryDlg::AddRows(const ResultRows& answer) {
    // A span of one over the caller's answer: nothing is copied, and it is used up before the call
    // returns.
    TakeAnswers({&answer, 1});
}

void CTessaryDlg::TakeAnswers(std::span<const ResultRows> answers) {
    // Every row first, then the sources of all the updates in one walk: a file's last update
    // holds its latest sum.
    std::map<ed2k::md4_hash, std::int32_t> sources;
    for (const ResultRows& answer : answers) {
        // An answer for an emptied list loses its source updates along with its rows. A full list
        // does not count as a refusal, so updates for rows already shown still get through.
        if (!AppendRows(answer))
            continue;
        // Assignment lets a later answer win: 12 sources followed by 15 for the same hash leaves
        // 15.
        for (const SourceUpdate& update : answer.sourceUpdates)
            sources[update.hash] = update.sources;
    }
    if (!m_resultList || sources.empty())
        return;
    // One pass looks each row up in the map, however many updates came in; -1 stands for a row
    // that no update names.
    m_resultList->Rows().SetSources([&sources](const _ResultRow_Info& row) -> std::int32_t {
        const auto it = sources.find(RowLinkHash(row));
        return it == sources.end() ? -1 : it->second;
    });
}

// The result tells whether the answer belongs to the current list, not whether all its rows
// fitted.
bool CTessaryDlg::AppendRows(const ResultRows& answer) {
    // Rows made before the list was last emptied belong to what was emptied.
    if (answer.generation != m_engine.ResultListGeneration())
        return false;
    // Rows the engine matched against these very rules are not matched again; rows made before
    // the last block (or hand edit) reached the engine are held to the rules here.
    const Blocklist* rules = answer.blocklist == m_blocklist ? nullptr : m_blocklist.get();
    for (std::size_t i = 0; i < answer.rows.size(); ++i) {
        // With no rules in force the pointer is null and nothing is matched. strnlen stops at the
        // size of the array, so a name that fills the whole field is read no further.
        if (rules && i < answer.origins.size() &&
            Blocks(*rules, answer.origins[i].hash,
                   std::string_view(
                       answer.rows[i].szFileName,
                       strnlen(answer.rows[i].szFileName, sizeof answer.rows[i].szFileName)))) {
            // UpdateStatusLine adds this to the engine's own count of hidden rows, so rows held
            // back here are reported too.
            ++m_rowsBlockedHere;
            continue;
        }
        // False means the list takes no more, so the rest of this answer's rows are dropped.
        if (!AddRow(answer.rows[i], answer.origins[i].size))
            break;
    }
    return true;
}

bool CTessaryDlg::AddRow(const _ResultRow_Info& row, std::uint64_t fileSize) {
    // m_resultList becomes null by itself when the list is destroyed; the caller then sees the
    // same false as for a full list.
    return m_resultList && AddResultRow(m_resultList->Rows(), row, fileSize);
}
