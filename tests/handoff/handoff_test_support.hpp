// SPDX-License-Identifier: GPL-3.0-or-later
// What the hand-off tests share: services that record what the operations show and start,
// and result rows.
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
#include "fake_agent.hpp"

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

// A result row with these strings; the rest of the record is zero.
std::unique_ptr<_ResultRow_Info> MakeRow(const QByteArray& link, const QByteArray& fileName);

}  // namespace quillon::testing
