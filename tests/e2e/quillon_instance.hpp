// SPDX-License-Identifier: GPL-3.0-or-later
// The real program on a private desktop, in a private home: its own X server and session bus,
// its own settings, runtime and working folders, and twelve fake eD2k servers in this process
// named by the server.met in its settings folder, so it never reaches the internet. Helpers drive
// it the way a person would (xdotool) and look at it (screenshots).
#pragma once

#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_session.hpp"
#include "fake_ed2k_server.hpp"

namespace quillon::testing {

using namespace std::chrono_literals;

// A file hash the fake servers hand out: server and file number in its first bytes.
inline hash16 Hash(std::uint8_t server, std::uint8_t file) {
    hash16 h{};
    h[0] = 0xE2;
    h[1] = server;
    h[2] = file;
    return h;
}

// The program's answers take seconds on a loaded machine.
inline bool Eventually(const std::function<bool()>& ready,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return WaitUntil(ready, timeout);
}

// The status line's texts.
inline const QString kConnecting = QString::fromUtf8("状态: 连接Emule服务器中，请耐心等待...");
inline const QString kIdle = QString::fromUtf8("状态: 无");
inline const QString kSearching = QString::fromUtf8("状态: 搜索中...");
inline const QString kDone = QString::fromUtf8("状态: 搜索完成.");
inline const QString kUnreachable = QString::fromUtf8("状态: 无法连接Emule服务器，稍后自动重试...");
inline const QStringList kStatuses = {kConnecting, kIdle, kSearching, kDone, kUnreachable};

// Where the main window draws things, in client coordinates of a window of `size`.
inline QRect StatusArea(QSize size) {
    return QRect(178, size.height() - 20, 400, 20);  // the text's rectangle, cut at the edge
}
inline QRect FirstRowArea(QSize size) {
    return QRect(7, 180, size.width() - 16 - 30, 55);  // without the scroll bar at the right
}
inline QPoint KeywordBox(QSize size) {
    return QPoint(13 + (size.width() - 520) / 2, 50 + 15);
}

// Where a person clicks in the 1280×800 window: the middle of each control.
namespace place {
inline const QPoint kSearchButton(780 + 40, 50 + 15);    // "开始搜索"
inline const QPoint kHotWordsButton(880 + 40, 50 + 15);  // "热词搜索"
inline const QPoint kMinimize(1172 + 18, 15);
inline const QPoint kMaximizeOrRestore(1208 + 18, 15);
inline const QPoint kClose(1244 + 18, 15);
inline const QPoint kBareBand(700, 20);  // the top band where no control is
// The sort buttons "排" beside the name, size and sources captions.
inline const QPoint kSortName(160 + 20, 156 + 10);
inline const QPoint kSortSize(632 + 175 + 20, 156 + 10);
inline const QPoint kSortSources(821 + 160 + 20, 156 + 10);
inline const QPoint kSiteLink(1135 + 20, 777 + 10);  // "Quillon" at the bottom right
// The first to fourth tab; the second is the eD2k list.
inline QPoint Tab(int index) {
    return QPoint(10 + 140 * index + 65, 100 + 25);
}
// Button `button` (0 copy, 1 play, 2 download) on the row drawn `row`-th from the top of the
// list: rows are 55 px high from y 180, the 40×32 buttons sit 10 px below a row's top, 45 px
// apart from x 1090.
inline QPoint RowButton(int row, int button) {
    return QPoint(7 + 1083 + 45 * button + 20, 180 + 55 * row + 10 + 16);
}
inline QPoint RowText(int row) {
    return QPoint(300, 180 + 55 * row + 27);
}
// The scroll bar's down arrow at the bottom right of the list.
inline const QPoint kScrollDown(7 + 1264 - 8, 180 + 590 - 7);
}  // namespace place

// The message boxes' titles, and their buttons in box coordinates.
inline const QString kInfoTitle = QStringLiteral("^信息提示$");
inline const QString kPromptTitle = QStringLiteral("^提示$");
inline const QPoint kBoxOk(190 + 35, 100 + 13);  // in a box with OK and Cancel
inline const QPoint kBoxCancel(270 + 35, 100 + 13);

// The last `bytes` of a log file, for failure messages.
QString FileTail(const QString& path, qint64 bytes = 6000);

// What a screenshot of the main window's client area shows.
// The status: one of kStatuses, or a description of what was there.
QString StatusOn(const QImage& client);
// The number the status line gives for the rows on the page, when it is one of 0..`most`.
std::optional<int> RowCountOn(const QImage& client, int most);
// The share of the first row's pixels that are not the list's plain background.
double RowInk(const QImage& client);

// A top-level window as X sees it.
struct ShownWindow {
    QString id;
    QRect geometry;  // on the screen

    QPoint ToScreen(QPoint client) const { return geometry.topLeft() + client; }
};

class QuillonInstance {
  public:
    // Sets up the folders and the servers; `shapeServer` adjusts each server's options.
    explicit QuillonInstance(const std::function<void(int, server_options&)>& shapeServer = {});
    ~QuillonInstance();

    QuillonInstance(const QuillonInstance&) = delete;
    QuillonInstance& operator=(const QuillonInstance&) = delete;

    // Why the world could not be set up; empty when it is ready.
    QString Problem() const;

    DesktopSession& Desktop() { return m_desktop; }
    std::vector<std::unique_ptr<fake_ed2k_server>>& Servers() { return m_servers; }
    // Ends every fake server: the server list still names their ports, where nobody listens now.
    void CloseServers() { m_servers.clear(); }

    // The program's HOME and $XDG_CONFIG_HOME ($XDG_DATA_HOME is HOME/.local/share).
    QString HomeFolder() const;
    QString ConfigFolder() const;
    // $XDG_CONFIG_HOME/Lorvane
    QString SettingsFolder() const;
    // Writes config.ini: `configIni`, then "ListenPort=0" in [OPTIONS] unless it names a port.
    void WriteSettings(const QString& configIni);
    // The value of `key` in [section] of config.ini as the program left it.
    std::optional<QString> Setting(const QString& section, const QString& key) const;

    // Sets `name` in the environment of programs started from now on, over what Start() sets.
    void SetEnvironment(const QString& name, const QString& value);
    // The environment the program starts in: the private desktop's, with the private home and
    // folders, and what SetEnvironment added. Other programs of the same user session run in it.
    QProcessEnvironment Environment() const;

    // Starts the program once more, in the working folder; its output goes to a log of its own.
    // `program` is the built one unless a measurement compares another build.
    QProcess& Start(const QString& program = QUILLON_PATH);
    QProcess& Process(int index = 0) { return *m_processes.at(static_cast<std::size_t>(index)); }
    // Starts another program of the same user session (a notification area, a clipboard owner),
    // its output kept for the test to read; it is killed with the instance at the latest.
    QProcess& StartHelper(const QString& program, const QStringList& args);
    // The program's output so far (the end of it).
    QString Log(int index = 0) const;

    // Windows whose title matches the regular expression `name`.
    std::vector<ShownWindow> Windows(const QString& name, bool onlyVisible = true);
    std::optional<ShownWindow> WaitForWindow(const QString& name, QSize size = {},
                                             std::chrono::milliseconds timeout = 90s);
    // The program's main window: 1280×800, titled "Quillon".
    std::optional<ShownWindow> WaitForMainWindow(std::chrono::milliseconds timeout = 90s);
    std::optional<QRect> Geometry(const QString& id);
    bool IsViewable(const QString& id);

    // The window's pixels as they are on the screen now; null when no screenshot could be had.
    QImage Shot(const ShownWindow& window);
    void SaveArtefact(const QImage& image, const QString& name) const;

    // Input as from a person: the pointer moves there first, keys go to the focused window.
    // Button 1 is the left, 3 the right; 4 and 5 turn the wheel up and down.
    bool Click(const ShownWindow& window, QPoint client, int clicks = 1, int button = 1);
    // Moves the pointer to `at` on the screen and waits until it is there.
    bool MovePointer(QPoint at);
    bool Focus(const ShownWindow& window);
    // xdotool key names, several separated by spaces: "alt+a", "Return Return".
    bool Key(const QString& keys);
    bool Type(const QString& text);

  private:
    void WriteServerMet();

    DesktopSession m_desktop;
    QTemporaryDir m_root;
    QString m_problem;
    std::vector<std::unique_ptr<fake_ed2k_server>> m_servers;
    QProcessEnvironment m_extraEnvironment;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    std::vector<std::unique_ptr<QProcess>> m_helpers;
    QStringList m_logs;
};

// The texts a server was asked for, in order, as one text: "\"a\"|\"b\"".
std::string SearchTexts(fake_ed2k_server& server);

// True once every server of the instance has received at least `count` searches.
bool EveryServerSearched(QuillonInstance& instance, std::size_t count);

}  // namespace quillon::testing
