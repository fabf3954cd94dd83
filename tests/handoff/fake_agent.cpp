// SPDX-License-Identifier: GPL-3.0-or-later
#include "fake_agent.hpp"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QFile>
#include <QJsonDocument>

#include "desktop_session.hpp"
#include "handoff/thunder.hpp"

namespace quillon::testing {

namespace {
// The connection through which a test watches a desktop's bus.
const QString kWatchConnection = QStringLiteral("fake-agent-watch");
}  // namespace

// Asks the bus daemon itself, so the owner may be any process. A connection that is down has no
// daemon interface, and a failed query gives an invalid reply; both count as "not taken", so false
// does not prove that the name is free.
bool AgentNameTaken(const QDBusConnection& bus) {
    const QDBusConnectionInterface* daemon = bus.interface();
    if (!daemon)
        return false;
    const QDBusReply<bool> taken = daemon->isServiceRegistered(kThunderAgentService);
    return taken.isValid() && taken.value();
}

// Nothing is thrown on failure: each early return leaves m_running false with the reason in
// m_error, so a test checks IsRunning() before it relies on the agent. With a desktop, a
// separately named connection watches that desktop's bus.
FakeAgent::FakeAgent(const QStringList& options, const DesktopSession* desktop)
    : m_bus(desktop ? QDBusConnection::connectToBus(desktop->DbusAddress(), kWatchConnection)
                    : QDBusConnection::sessionBus()) {
    if (!m_bus.isConnected()) {
        m_error = QStringLiteral("cannot reach the session bus: ") + m_bus.lastError().message();
        return;
    }
    // Without this check the wait below would be satisfied at once by the other owner of the name,
    // and calls would land in a record this object does not read.
    if (AgentNameTaken(m_bus)) {
        m_error = QStringLiteral("another agent is still on the bus");
        return;
    }
    if (desktop)
        m_process.setProcessEnvironment(desktop->Environment());
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    KillWithParent(m_process);
    m_process.start(QStringLiteral(FAKE_AGENT_PATH),
                    QStringList{m_dir.filePath(QStringLiteral("calls.jsonl"))} + options);
    if (!m_process.waitForStarted(20000)) {
        m_error = m_process.errorString();
        return;
    }
    // The wait ends on either event, so an agent that exits early does not cost the full 60
    // seconds. The second AgentNameTaken() then tells which of the two happened.
    m_running = WaitUntil(
                    [this] {
                        return AgentNameTaken(m_bus) ||
                               m_process.state() == QProcess::NotRunning;
                    },
                    std::chrono::seconds(60)) &&
                AgentNameTaken(m_bus);
    if (!m_running)
        m_error = QStringLiteral("the agent did not take its name on the bus");
}

FakeAgent::~FakeAgent() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(20000)) {
            m_process.kill();
            m_process.waitForFinished(20000);
        }
    }
    // The next test must find the name free, or taken by its own agent only.
    if (m_bus.isConnected())
        WaitUntil([this] { return !AgentNameTaken(m_bus); });
    // Qt closes a named connection only when no QDBusConnection object refers to it any more, so
    // m_bus lets go first. The shared session bus is left open.
    if (m_bus.name() == kWatchConnection) {
        m_bus = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(kWatchConnection);
    }
}

// The file is read afresh each time, so later calls show up in a later result. No file yet means
// no calls, and the piece after the last newline is empty and skipped.
QList<QJsonObject> FakeAgent::Calls() const {
    QList<QJsonObject> calls;
    QFile file(m_dir.filePath(QStringLiteral("calls.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
        return calls;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            calls.append(QJsonDocument::fromJson(line).object());
    }
    return calls;
}

QByteArray ThunderInstalledRegistry(const QString& playerPath) {
    return "[HKEY_LOCAL_MACHINE\\Software\\Thunder Network\\Xmp]\n"
           "Path=" +
           playerPath.toUtf8() +
           "\n"
           "[HKEY_LOCAL_MACHINE\\Software\\Thunder Network\\ThunderOem\\Thunder_backwnd]\n"
           "Version=7.9.44.5056\n";
}

}  // namespace quillon::testing
