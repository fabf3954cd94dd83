// SPDX-License-Identifier: GPL-3.0-or-later
// A link for another application, followed on a site page: the question first, the handler only
// after OK, and a clear refusal when there is nothing to open it with.
#include "sites/outside_link.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "tests/sites/qstring_printer.hpp"
#include "widgets/message_box.hpp"

namespace {

const QString kMagnet = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef&dn=a b");

struct Box {
    QString caption;
    QString text;
    int kind;
};

struct Start {
    QString program;
    QStringList args;
};

// Stand-ins that record what was asked of them; the boxes answer `answer`.
struct Recorder {
    int answer = DLG_RESULT_OK;
    std::optional<DesktopEntry> handler;
    bool startWorks = true;
    std::vector<Box> boxes;
    QStringList asked;  // the MIME types whose handler was looked up
    std::vector<Start> starts;

    OutsideLinkServices Services() {
        OutsideLinkServices s;
        s.handoff.messageBox = [this](QWidget*, const QString& caption, const QString& text, int kind) {
            boxes.push_back({caption, text, kind});
            return answer;
        };
        s.handlerFor = [this](const QString& type) {
            asked << type;
            return handler;
        };
        s.handoff.startProcess = [this](const QString& program, const QStringList& args) {
            starts.push_back({program, args});
            return startWorks;
        };
        return s;
    }
};

// An installed handler whose program is this test program.
DesktopEntry Handler(const QString& exec) {
    DesktopEntry entry;
    entry.id = QStringLiteral("torrent.desktop");
    entry.name = QStringLiteral("Torrent");
    entry.exec = exec;
    return entry;
}

TEST(OutsideLink, AsksFirstAndOpensWithTheHandlerOnlyOnOk) {
    const QString program = QCoreApplication::applicationFilePath();
    for (const int answer : {DLG_RESULT_OK, DLG_RESULT_CANCEL}) {
        SCOPED_TRACE(answer);
        Recorder r;
        r.answer = answer;
        r.handler = Handler(u'"' + program + QStringLiteral("\" --open %u"));
        OpenOutsideLink(QStringLiteral("MAGNET"), kMagnet, nullptr, r.Services());

        EXPECT_EQ(r.asked, QStringList{QStringLiteral("x-scheme-handler/magnet")});
        ASSERT_EQ(r.boxes.size(), 1u);
        EXPECT_EQ(r.boxes[0].caption, QStringLiteral("提示"));
        EXPECT_EQ(r.boxes[0].text, QStringLiteral("是否用“Torrent”打开网页上的magnet链接?"));
        EXPECT_EQ(r.boxes[0].kind, BOX_OKCANCEL);
        if (answer == DLG_RESULT_OK) {
            ASSERT_EQ(r.starts.size(), 1u);
            EXPECT_EQ(r.starts[0].program, program);
            EXPECT_EQ(r.starts[0].args, (QStringList{QStringLiteral("--open"), kMagnet}));
        } else {
            EXPECT_TRUE(r.starts.empty());
        }
    }
}

// Every way it can end without opening anything, and what the user is told.
TEST(OutsideLink, SaysWhyNothingWasOpened) {
    const QString program = QCoreApplication::applicationFilePath();
    struct Case {
        const char* what;
        QString scheme;
        QString link;
        std::optional<DesktopEntry> handler;
        bool startWorks;
        QString text;  // of the last box
        bool asked;    // whether the question came first
        bool started;  // whether a start was tried
    };
    const Case cases[] = {
        {"no handler", QStringLiteral("quillon-none"), QStringLiteral("quillon-none:x"),
         std::nullopt, true, QStringLiteral("没有可以打开quillon-none链接的程序，链接未打开!"),
         false, false},
        {"link not readable", QStringLiteral("ed2k"), QString(), Handler(program), true,
         QStringLiteral("无法读取网页上的ed2k链接，链接未打开!"), false, false},
        {"unclosed quote", QStringLiteral("magnet"), kMagnet, Handler(QStringLiteral("\"a %u")),
         true, QStringLiteral("错误: magnet链接的处理程序“Torrent”的启动命令无效，无法启动!"), true,
         false},
        {"program not installed", QStringLiteral("magnet"), kMagnet,
         Handler(QStringLiteral("quillon-no-such-program %u")), true,
         QStringLiteral(
             "错误: 找不到magnet链接的处理程序“Torrent”的程序“quillon-no-such-program”，无法启动!"),
         true, false},
        {"start fails", QStringLiteral("magnet"), kMagnet, Handler(program + " %u"), false,
         QStringLiteral("错误: magnet链接的处理程序“Torrent”的程序“") +
             QCoreApplication::applicationFilePath().section(u'/', -1) +
             QStringLiteral("”无法启动!"),
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder r;
        r.handler = c.handler;
        r.startWorks = c.startWorks;
        OpenOutsideLink(c.scheme, c.link, nullptr, r.Services());
        ASSERT_EQ(r.boxes.size(), c.asked ? 2u : 1u);
        EXPECT_EQ(r.boxes.back().caption, QStringLiteral("提示"));
        EXPECT_EQ(r.boxes.back().text, c.text);
        EXPECT_EQ(r.boxes.back().kind, BOX_OK);
        EXPECT_EQ(r.starts.size(), c.started ? 1u : 0u);
    }
}

}  // namespace
