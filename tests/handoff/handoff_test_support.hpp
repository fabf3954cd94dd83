// What the hand-off tests share: services that record what the operations show and start, a
// fake download agent run as another process on the test desktop's session bus, result rows.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "handoff/thunder.hpp"
#include "search/result_row.hpp"
#include "desktop_session.hpp"

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace quillon::testing {

using namespace std::chrono_literals;


// One box the operations showed: a skinned box (kind >= 0) or a system message (kind -1).
struct ShownBox {
    QWidget* owner = nullptr;
    QString caption;
    QString text;
    int kind = -1;
};

struct StartedProcess {
    QString program;
    QStringList args;
};

// Services that record every use. Boxes answer `boxAnswer`; processes are only recorded unless
// `reallyStart` is set.
class RecordingServices {
  public:
    int boxAnswer = 2;  // Cancel
    bool reallyStart = false;

    std::vector<ShownBox> boxes;
    QStringList openedUrls;
    std::vector<StartedProcess> started;

    HandoffServices Services();
    // Skinned boxes and system messages, in the order shown.
    std::vector<ShownBox> SkinnedBoxes() const;
    std::vector<ShownBox> SystemMessages() const;
};

// The fake download agent, running on the session bus until destroyed. Options as the agent
// takes them ("--fail=2", "--reply=none").
class FakeAgent {
  public:
    explicit FakeAgent(const QStringList& options = {});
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
    QProcess m_process;
    bool m_running = false;
    QString m_error;
};

// True while some program owns the agent's name on the session bus.
bool AgentNameTaken();

// A result row with these strings; the rest of the record is zero.
std::unique_ptr<_ResultRow_Info> MakeRow(const QByteArray& link, const QByteArray& fileName);

// A registry file whose Thunder keys make both operations go ahead: the player at
// `playerPath`, the downloader with a version.
QByteArray ThunderInstalledRegistry(const QString& playerPath);

}  // namespace quillon::testing
