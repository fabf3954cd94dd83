// SPDX-License-Identifier: GPL-3.0-or-later
// Playing a result with Thunder's media player: what the player is started with, and the offer
// of Thunder's download page when the player is not installed.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <cstring>

#include "handoff/row_actions.hpp"
#include "handoff/thunder.hpp"
#include "handoff_test_support.hpp"
#include "registry_folders.hpp"
#include "widgets/message_box.hpp"

namespace {

using namespace quillon::testing;

// Checks how a result is handed to the media player: which program is started, with which
// arguments, and what happens when the registry names no usable player. The path comes from the
// player's registry key, so each test writes that key before it calls DoRowButton or
// PlayWithThunderPlayer. Starts are recorded by the services, and a program really runs only when
// reallyStart is set. One test runs a fake player that writes its arguments to a file, which is
// then compared byte for byte.
const QString kPage = QStringLiteral("https://thunder.example/get");
const QByteArray kLink = "ed2k://|file|Some Film.mkv|734003200|0123456789ABCDEF0123456789ABCDEF|/";
const QString kNoPlayerText =
    QStringLiteral("需要迅雷影音来播放p2p视频，是否访问迅雷主页来下载迅雷影音?");
const QByteArray kPlayerKey = "[HKEY_LOCAL_MACHINE\\Software\\Thunder Network\\Xmp]\n";

class ThunderPlayer : public ::testing::Test {
  protected:
    // The environment belongs to the whole process. Clearing it here also covers a test that an
    // ASSERT ended early.
    void TearDown() override { qunsetenv("QUILLON_FAKE_PLAYER_OUT"); }

    RegistryFolders m_registry;
    RecordingServices m_recorder;
    QWidget m_window;
    QWidget* const m_owner = &m_window;
};

TEST_F(ThunderPlayer, ThePlayerGetsEachArgumentWholeAndNothingElse) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("argv"));
    // This has to be set before the start, since the child process takes its environment over at
    // that moment.
    qputenv("QUILLON_FAKE_PLAYER_OUT", QFile::encodeName(out));
    m_registry.WriteUser(ThunderInstalledRegistry(QStringLiteral(FAKE_PLAYER_PATH)));

    // A name a server could send to break out of a quoted command line.
    const QByteArray name = "Film \"2024\" | part\" /sopenfrom \"evil & $(touch x) 中文.mkv";
    const auto row = MakeRow(kLink, name);
    // Without this the start would only be recorded, and no output file would appear.
    m_recorder.reallyStart = true;
    DoRowButton(ROW_BUTTON_PLAY, *row, kPage, m_owner, m_recorder.Services());

    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(out); })) << "the player did not run";
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Splitting at NUL leaves one empty piece after the last terminator: "a\0b\0" gives "a", "b"
    // and "". That piece is checked and removed, so that empty arguments elsewhere in the list
    // would still be seen.
    QList<QByteArray> args = file.readAll().split('\0');
    ASSERT_TRUE(args.last().isEmpty());  // every argument ends with a NUL
    args.removeLast();
    // Seven arguments, without the program itself. The name contains quotes and its own "
    // /sopenfrom ", and must still arrive as the single third entry.
    const QList<QByteArray> expected = {kLink,      "/sname",     name,      "/sstartfrom",
                                        "korvitan", "/sopenfrom", "korvitan"};
    EXPECT_EQ(args, expected);
    EXPECT_TRUE(m_recorder.boxes.empty());
    EXPECT_TRUE(m_recorder.openedUrls.isEmpty());
}

TEST_F(ThunderPlayer, APlayerThatCannotStartShowsNothing) {
    m_registry.WriteUser(kPlayerKey + "Path=/nonexistent/quillon/xmp-player\n");
    m_recorder.reallyStart = true;
    PlayWithThunderPlayer(kLink, "a.mkv", kPage, m_owner, m_recorder.Services());
    // The attempt is recorded even though the program does not exist. The failed start brings
    // neither a box nor the download page.
    ASSERT_EQ(m_recorder.started.size(), 1u);
    EXPECT_EQ(m_recorder.started[0].program, QStringLiteral("/nonexistent/quillon/xmp-player"));
    EXPECT_TRUE(m_recorder.boxes.empty());
    EXPECT_TRUE(m_recorder.openedUrls.isEmpty());
}

TEST_F(ThunderPlayer, APathOf299BytesIsStillUsed) {
    // The slash and 298 letters make 299 bytes, the longest path accepted. The table below has the
    // neighbouring case, a slash and 299 letters, which is refused at 300.
    const QByteArray path = "/" + QByteArray(298, 'p');
    m_registry.WriteUser(kPlayerKey + "Path=" + path + "\n");
    PlayWithThunderPlayer(kLink, "a.mkv", kPage, m_owner, m_recorder.Services());
    ASSERT_EQ(m_recorder.started.size(), 1u);
    EXPECT_EQ(m_recorder.started[0].program.toUtf8(), path);
    EXPECT_TRUE(m_recorder.boxes.empty());
}

// A registry content with which the player counts as not installed.
struct MissingPlayerCase {
    const char* what;
    QByteArray registry;
};

void PrintTo(const MissingPlayerCase& c, std::ostream* os) {
    *os << c.what;
}

class MissingPlayer : public ThunderPlayer,
                      public ::testing::WithParamInterface<MissingPlayerCase> {};

// For every kind of missing path the same offer appears and nothing is started. A new recorder in
// each round keeps the two answers apart.
TEST_P(MissingPlayer, OffersTheDownloadPageAndOpensItOnlyOnOk) {
    m_registry.WriteUser(GetParam().registry);
    for (const int answer : {DLG_RESULT_CANCEL, DLG_RESULT_OK}) {
        SCOPED_TRACE(answer);
        RecordingServices recorder;
        recorder.boxAnswer = answer;
        PlayWithThunderPlayer(kLink, "a.mkv", kPage, m_owner, recorder.Services());

        ASSERT_EQ(recorder.boxes.size(), 1u);
        EXPECT_EQ(recorder.boxes[0].owner, m_owner);
        EXPECT_EQ(recorder.boxes[0].caption, QStringLiteral("提示"));
        EXPECT_EQ(recorder.boxes[0].text, kNoPlayerText);
        EXPECT_EQ(recorder.boxes[0].kind, BOX_OKCANCEL);
        EXPECT_TRUE(recorder.started.empty());
        EXPECT_EQ(recorder.openedUrls,
                  answer == DLG_RESULT_OK ? QStringList{kPage} : QStringList{});
    }
}

// The second case does have a Path, but under the downloader's key, so this shows that the value
// is read from the player's key alone. In the third the key exists without a Path, which also
// counts as missing.
INSTANTIATE_TEST_SUITE_P(
    Registry, MissingPlayer,
    ::testing::Values(
        MissingPlayerCase{"no registry file", ""},
        MissingPlayerCase{"another key only",
                          "[HKEY_LOCAL_MACHINE\\Software\\Thunder Network\\ThunderOem\\"
                          "Thunder_backwnd]\nVersion=1\nPath=/opt/thunder\n"},
        MissingPlayerCase{"no Path", kPlayerKey + "Version=1\n"},
        MissingPlayerCase{"a Path of 300 bytes", kPlayerKey + "Path=/" + QByteArray(299, 'p')}));

TEST_F(ThunderPlayer, RecordStringsAreReadUpToTheirArraysEndAtMost) {
    m_registry.WriteUser(kPlayerKey + "Path=/opt/xmp\n");
    // Filled to the last byte with no terminator: on the heap, so reading past is caught.
    auto row = MakeRow("", "");
    // Different letters in the two arrays would show one string running on into the other, besides
    // a wrong length.
    std::memset(row->szFileName, 'n', sizeof(row->szFileName));
    std::memset(row->szLink, 'l', sizeof(row->szLink));
    DoRowButton(ROW_BUTTON_PLAY, *row, kPage, m_owner, m_recorder.Services());
    ASSERT_EQ(m_recorder.started.size(), 1u);
    const QStringList& args = m_recorder.started[0].args;
    ASSERT_EQ(args.size(), 7);
    // The link is the first argument and the name the third, after "/sname". Each is exactly the
    // 1024 bytes of its array.
    EXPECT_EQ(args[0], QString(1024, u'l'));
    EXPECT_EQ(args[2], QString(1024, u'n'));
}

}  // namespace
