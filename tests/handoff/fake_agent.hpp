// SPDX-License-Identifier: GPL-3.0-or-later
// The fake download agent as the tests see it: started as another process on a session bus,
// read back through the file in which it records every call. The hand-off tests and the
// end-to-end test of the row buttons share it.
#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace quillon::testing {

class DesktopSession;

// True while some program owns the agent's name on `bus`.
bool AgentNameTaken(const QDBusConnection& bus = QDBusConnection::sessionBus());

// The fake download agent, running until destroyed. Options as the agent takes them
// ("--fail=2", "--reply=none"). Without `desktop` it runs on this process's session bus;
// with one, on that desktop's bus and in its environment.
class FakeAgent {
  public:
    explicit FakeAgent(const QStringList& options = {}, const DesktopSession* desktop = nullptr);
    ~FakeAgent();

    FakeAgent(const FakeAgent&) = delete;
    FakeAgent& operator=(const FakeAgent&) = delete;

    // True once its name is on the bus; Error() says why not.
    bool IsRunning() const { return m_running; }
    const QString& Error() const { return m_error; }

    // Every call it received so far, in order.
    QList<QJsonObject> Calls() const;

  private:
    QTemporaryDir m_dir;
    QDBusConnection m_bus;
    QProcess m_process;
    bool m_running = false;
    QString m_error;
};

// A registry file whose Thunder keys make both operations go ahead: the player at
// `playerPath`, the downloader with a version.
QByteArray ThunderInstalledRegistry(const QString& playerPath);

}  // namespace quillon::testing
