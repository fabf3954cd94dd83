// SPDX-License-Identifier: GPL-3.0-or-later
// Handing a search result to the Thunder (迅雷) download manager: playing the file at once with
// its media player, or giving the link to its download agent. Thunder is an outside product;
// the program only looks it up in the registry and talks to it, and offers its download page
// when a piece is missing. A desktop without Thunder may have another eD2k client that takes
// downloads.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

// Registry keys Thunder's installer writes: the media player's, with its "Path", and the
// download manager's, with its "Version".
inline const QString kThunderPlayerKey = QStringLiteral("Software\\Thunder Network\\Xmp\\");
inline const QString kThunderDownloaderKey =
    QStringLiteral("Software\\Thunder Network\\ThunderOem\\Thunder_backwnd\\");

// Thunder's download agent on the session bus.
inline const QString kThunderAgentService = QStringLiteral("THUNDERAGENT.Agent");
inline const QString kThunderAgentPath = QStringLiteral("/");
inline const QString kThunderAgentInterface = QStringLiteral("THUNDERAGENT.Agent");
inline const QString kThunderAgentMethod = QStringLiteral("Invoke");
// The agent's operations: take a link, then start the tasks taken.
constexpr int THUNDER_AGENT_ADD_TASK = 2;
constexpr int THUNDER_AGENT_COMMIT_TASKS = 9;
// An agent that has not answered by then is not going to.
constexpr int THUNDER_AGENT_TIMEOUT_MS = 10000;

// What the operations use from outside; tests replace pieces.
struct HandoffServices {
    // The skinned CMessageBox: 1 for OK, 2 for Cancel.
    std::function<int(QWidget* owner, const QString& caption, const QString& text, int kind)>
        messageBox;
    // A plain system message box with only OK.
    std::function<void(QWidget* owner, const QString& caption, const QString& text)> systemMessage;
    // Opens an address in the user's browser.
    std::function<void(const QString& address)> openUrl;
    // Starts a program that outlives this one; the arguments reach it as they are, never
    // through a shell. False when it could not be started.
    std::function<bool(const QString& program, const QStringList& args)> startProcess;

    static HandoffServices Real();
};

// Plays the file of `link` with Thunder's media player; `fileName` is the name the player
// shows. When the player is not installed, offers Thunder's download page instead. Nothing is
// shown after the player was started, nor when it could not be.
void PlayWithThunderPlayer(const QByteArray& link, const QByteArray& fileName,
                           const QString& thunderDownloadPage, QWidget* owner,
                           const HandoffServices& services);

// Hands `link` to Thunder's download agent. When Thunder is not installed, hands it to the
// desktop's handler of ed2k links instead, and only when there is none either offers Thunder's
// download page; when Thunder is installed but cannot be reached, says so. Returns at once:
// the agent's answers arrive later, and the window's thread keeps running meanwhile. Calls
// `submitted` (at once, or when the agent has answered) on every way that ends without a
// failed call to the agent or a handler that could not be started (after telling the user of
// those), so the caller claims the link was submitted only then. Nothing runs after `owner`
// is destroyed.
void DownloadWithThunder(const QString& link, const QString& thunderDownloadPage, QWidget* owner,
                         const HandoffServices& services, const std::function<void()>& submitted);
