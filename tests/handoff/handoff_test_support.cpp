// SPDX-License-Identifier: GPL-3.0-or-later
#include "handoff_test_support.hpp"

#include <cstring>

#include "desktop_session.hpp"

namespace quillon::testing {

// Builds the set of callbacks through which the tested operations show boxes, open addresses and
// start programs, and has each callback note its use in this object. The callbacks hold a pointer
// to the object, so it must outlive them. System messages go into the same list as skinned boxes
// with kind -1, which keeps the overall order and lets the two filters below separate them by
// sign.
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
        // Noted before the start is tried, so a program that fails to start is listed too.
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

std::unique_ptr<_ResultRow_Info> MakeRow(const QByteArray& link, const QByteArray& fileName) {
    auto row = std::make_unique<_ResultRow_Info>();
    std::memset(row.get(), 0, sizeof(_ResultRow_Info));
    // Copies at most one byte less than the field holds; the zeroed record then supplies the
    // terminator, and a longer link is cut.
    std::memcpy(row->szLink, link.constData(),
                std::min<std::size_t>(link.size(), sizeof(row->szLink) - 1));
    std::memcpy(row->szFileName, fileName.constData(),
                std::min<std::size_t>(fileName.size(), sizeof(row->szFileName) - 1));
    return row;
}

}  // namespace quillon::testing
