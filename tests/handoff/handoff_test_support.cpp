#include "handoff_test_support.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QFile>
#include <QJsonDocument>
#include <QThread>
#include <cstring>

#include "desktop_session.hpp"

namespace quillon::testing {

HandoffServices RecordingServices::Services() {
    HandoffServices s;
    s.messageBox = [this](QWidget* owner, const QString& caption, const QString& text, int kind) {
        boxes.push_back({owner, caption, text, kind});
        return boxAnswer;
    };
    s.systemMessage = [this](QWidget* owner, const QString& caption, const QString& text) {
        boxes.push_back({owner, caption, text, -1});
    };
    s.openUrl = [this](const QString& address) { openedUrls.append(address); };
    const auto real = HandoffServices::Real().startProcess;
    s.startProcess = [this, real](const QString& program, const QStringList& args) {
        started.push_back({program, args});
        return reallyStart ? real(program, args) : true;
    };
    return s;
}

std::vector<ShownBox> RecordingServices::SkinnedBoxes() const {
    std::vector<ShownBox> out;
    for (const ShownBox& box : boxes) {
        if (box.kind >= 0)
            out.push_back(box);
    }
    return out;
}

std::vector<ShownBox> RecordingServices::SystemMessages() const {
    std::vector<ShownBox> out;
    for (const ShownBox& box : boxes) {
        if (box.kind < 0)
            out.push_back(box);
    }
    return out;
}

bool AgentNameTaken() {
    QDBusConnectionInterface* daemon = QDBusConnection::sessionBus().interface();
    if (!daemon)
        return false;
    const QDBusReply<bool> taken = daemon->isServiceRegistered(kThunderAgentService);
    return taken.isValid() && taken.value();
}

FakeAgent::FakeAgent(const QStringList& options) {
    if (AgentNameTaken()) {
        m_error = QStringLiteral("another agent is still on the bus");
        return;
    }
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    KillWithParent(m_process);
    m_process.start(QStringLiteral(FAKE_AGENT_PATH),
                    QStringList{m_dir.filePath(QStringLiteral("calls.jsonl"))} + options);
    if (!m_process.waitForStarted(20000)) {
        m_error = m_process.errorString();
        return;
    }
    m_running = WaitUntil([this] {
                    return AgentNameTaken() || m_process.state() == QProcess::NotRunning;
                }) &&
                AgentNameTaken();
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
    WaitUntil([] { return !AgentNameTaken(); });
}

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

std::unique_ptr<_ResultRow_Info> MakeRow(const QByteArray& link, const QByteArray& fileName) {
    auto row = std::make_unique<_ResultRow_Info>();
    std::memset(row.get(), 0, sizeof(_ResultRow_Info));
    std::memcpy(row->szLink, link.constData(),
                std::min<std::size_t>(link.size(), sizeof(row->szLink) - 1));
    std::memcpy(row->szFileName, fileName.constData(),
                std::min<std::size_t>(fileName.size(), sizeof(row->szFileName) - 1));
    return row;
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
