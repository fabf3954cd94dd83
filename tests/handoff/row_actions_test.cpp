// SPDX-License-Identifier: GPL-3.0-or-later
// The copy button and buttons that do nothing; playing and downloading have tests of their own.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QWidget>
#include <cstring>

#include "handoff/row_actions.hpp"
#include "handoff_test_support.hpp"
#include "registry_folders.hpp"
#include "widgets/message_box.hpp"

namespace {

using namespace quillon::testing;

// Presses row buttons through DoRowButton and checks what reaches the clipboard, the message
// boxes, the opened URLs and the started programs. Boxes, URLs and program starts are read back
// from m_recorder, whose services are passed into the call, while the clipboard is the
// application's own and is shared by the tests. Copying is checked as soon as the call returns.
// The last test also needs a running agent, whose answer arrives later through the event loop.
const QString kPage = QStringLiteral("https://thunder.example/get");
const QString kCopiedText =
    QStringLiteral("下载链接已经复制好，请用迅雷等工具下载或播放，5秒后关闭");

class RowActions : public ::testing::Test {
  protected:
    // The clipboard outlives a single test, so a known text replaces whatever the previous one
    // left. That makes "emptied" and "not touched" two different results.
    void SetUp() override { Clipboard()->setText(QStringLiteral("before")); }

    static QClipboard* Clipboard() { return QGuiApplication::clipboard(); }

    // The size assertion comes first because boxes[0] does not exist in an empty list. A failed
    // ASSERT leaves only this helper, and the calling test goes on after it.
    void ExpectOnlyTheCopiedBox() const {
        ASSERT_EQ(m_recorder.boxes.size(), 1u);
        EXPECT_EQ(m_recorder.boxes[0].owner, m_owner);
        EXPECT_EQ(m_recorder.boxes[0].caption, QStringLiteral("信息提示"));
        EXPECT_EQ(m_recorder.boxes[0].text, kCopiedText);
        EXPECT_EQ(m_recorder.boxes[0].kind, BOX_COPIED_COUNTDOWN);
        EXPECT_TRUE(m_recorder.openedUrls.isEmpty());
        EXPECT_TRUE(m_recorder.started.empty());
    }

    RegistryFolders m_registry;
    RecordingServices m_recorder;
    QWidget m_window;
    QWidget* const m_owner = &m_window;
};

TEST_F(RowActions, CopyPutsExactlyTheLinkOnTheClipboard) {
    // Quotes, an ampersand, a blank and non-ASCII text would each show escaping, trimming or a
    // wrong decoding.
    const QByteArray link =
        "ed2k://|file|中文 \"名字\" & 'x'.mkv|734003200|0123456789ABCDEF0123456789ABCDEF|/";
    const auto row = MakeRow(link, "other name.mkv");
    DoRowButton(ROW_BUTTON_COPY, *row, kPage, m_owner, m_recorder.Services());
    EXPECT_EQ(Clipboard()->text(), QString::fromUtf8(link));
    ExpectOnlyTheCopiedBox();
}

TEST_F(RowActions, AnEmptyLinkLeavesAnEmptyClipboard) {
    const auto row = MakeRow("", "name.mkv");
    DoRowButton(ROW_BUTTON_COPY, *row, kPage, m_owner, m_recorder.Services());
    // The copy must replace "before" even when there is nothing to copy; Qt compares a null and an
    // empty string as equal.
    EXPECT_EQ(Clipboard()->text(), QString());
    ExpectOnlyTheCopiedBox();
}

TEST_F(RowActions, ALinkFillingItsWholeArrayIsCopiedWithoutReadingPastIt) {
    // On the heap with nothing after the link's array, so reading past it is caught.
    auto row = MakeRow("", "");
    // This overwrites the terminator as well, so the length can only come from the array's size:
    // 1024 bytes in, 1024 characters out.
    std::memset(row->szLink, 'e', sizeof(row->szLink));
    DoRowButton(ROW_BUTTON_COPY, *row, kPage, m_owner, m_recorder.Services());
    EXPECT_EQ(Clipboard()->text(), QString(1024, u'e'));
    ExpectOnlyTheCopiedBox();
}

TEST_F(RowActions, OtherButtonsDoNothing) {
    // Everything installed and reachable, so any action would show.
    m_registry.WriteUser(ThunderInstalledRegistry(QStringLiteral("/opt/xmp")));
    FakeAgent agent;
    ASSERT_TRUE(agent.IsRunning()) << agent.Error().toStdString();
    const auto row = MakeRow("ed2k://|file|a.mkv|1|0123456789ABCDEF0123456789ABCDEF|/", "a.mkv");
    for (const int button : {3, -1, 100}) {
        DoRowButton(button, *row, kPage, m_owner, m_recorder.Services());
    }
    // The agent answers later: a download after them, once its box is shown, shows whether
    // they started one too.
    DoRowButton(ROW_BUTTON_DOWNLOAD, *row, kPage, m_owner, m_recorder.Services());
    ASSERT_TRUE(WaitUntil([&] { return !m_recorder.boxes.empty(); })) << "nothing shown";
    ASSERT_EQ(m_recorder.boxes.size(), 1u);
    EXPECT_EQ(m_recorder.boxes[0].kind, BOX_SUBMITTED_COUNTDOWN);
    EXPECT_TRUE(m_recorder.openedUrls.isEmpty());
    EXPECT_TRUE(m_recorder.started.empty());
    EXPECT_EQ(Clipboard()->text(), QStringLiteral("before"));
    // One hand-off makes two calls, an add and a commit. If one of the three buttons above had
    // started a hand-off too, there would be more.
    EXPECT_EQ(agent.Calls().size(), 2);
}

}  // namespace
