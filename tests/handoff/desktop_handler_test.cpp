// SPDX-License-Identifier: GPL-3.0-or-later
// Downloading without Thunder: the link goes to the desktop's handler of ed2k links, a desktop
// entry registered in the private XDG folders whose program is a real other process that
// records its arguments (the media player stand-in). Thunder, where installed, still comes
// first; a handler that cannot be started is reported.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileDevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QWidget>
#include <optional>

#include "handoff/desktop_handler.hpp"
#include "handoff/row_actions.hpp"
#include "handoff/thunder.hpp"
#include "handoff_test_support.hpp"
#include "platform/mime_apps.hpp"
#include "registry_folders.hpp"
#include "widgets/message_box.hpp"

namespace {

using namespace quillon::testing;

const QString kPage = QStringLiteral("https://thunder.example/get");
const QString kCaption = QStringLiteral("提示");
const QString kSubmittedText = QStringLiteral("已经提交给迅雷进行下载了，请稍后...  5秒后关闭");
const QString kNoAgentText = QStringLiteral("创建迅雷IDispatch接口对象失败！");
const QString kBadCommandText =
    QStringLiteral("错误: ed2k链接的处理程序“%1”的启动命令无效，无法启动!");
const QString kNoProgramText =
    QStringLiteral("错误: 找不到ed2k链接的处理程序“%1”的程序“%2”，无法启动!");
const QString kStartFailedText = QStringLiteral("错误: ed2k链接的处理程序“%1”的程序“%2”无法启动!");
const QByteArray kLink =
    "ed2k://|file|Film \"A\" %7C B.avi|734003200|E2000100000000000000000000000000|/";

class DesktopHandler : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_scratch.isValid());
        qputenv("QUILLON_FAKE_PLAYER_OUT", QFile::encodeName(Record()));
        m_recorder.reallyStart = true;
    }
    void TearDown() override { qunsetenv("QUILLON_FAKE_PLAYER_OUT"); }

    QString Record() const { return m_scratch.filePath(QStringLiteral("handler-argv")); }

    // Registers an application with this Exec= line as the desktop's ed2k handler, the way a
    // client's package and the user's choice do: its entry among the user's applications, the
    // choice in the user's mimeapps.list.
    void RegisterHandler(const QByteArray& exec, const QByteArray& name = "Fake eD2k") {
        XdgFolders::Write(m_registry.DataHome() + QStringLiteral("/applications/fake-ed2k.desktop"),
                          "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec +
                              "\nMimeType=x-scheme-handler/ed2k;\n");
        XdgFolders::Write(m_registry.ConfigHome() + QStringLiteral("/mimeapps.list"),
                          "[Default Applications]\nx-scheme-handler/ed2k=fake-ed2k.desktop\n");
    }
    void RegisterFakeHandler() { RegisterHandler("\"" + QByteArray(FAKE_PLAYER_PATH) + "\" %u"); }

    // The arguments the handler's program got; nullopt when it has not run.
    std::optional<QList<QByteArray>> HandlerArguments() const {
        QFile file(Record());
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        QList<QByteArray> args = file.readAll().split('\0');
        args.removeLast();  // after the last NUL
        return args;
    }
    bool HandlerRan() const {
        return WaitUntil([&] { return QFile::exists(Record()); });
    }

    void ExpectOnlyTheSubmittedBox(const RecordingServices& recorder) const {
        ASSERT_EQ(recorder.boxes.size(), 1u);
        EXPECT_EQ(recorder.boxes[0].owner, m_owner);
        EXPECT_EQ(recorder.boxes[0].caption, QStringLiteral("信息提示"));
        EXPECT_EQ(recorder.boxes[0].text, kSubmittedText);
        EXPECT_EQ(recorder.boxes[0].kind, BOX_SUBMITTED_COUNTDOWN);
        EXPECT_TRUE(recorder.openedUrls.isEmpty());
    }

    // One box, the handler error `text`, and nothing claimed.
    void ExpectOnlyTheError(const QString& text) const {
        ASSERT_EQ(m_recorder.boxes.size(), 1u);
        EXPECT_EQ(m_recorder.boxes[0].owner, m_owner);
        EXPECT_EQ(m_recorder.boxes[0].caption, kCaption);
        EXPECT_EQ(m_recorder.boxes[0].text, text);
        EXPECT_EQ(m_recorder.boxes[0].kind, BOX_OK);
        EXPECT_TRUE(m_recorder.openedUrls.isEmpty());
    }

    RegistryFolders m_registry;  // no Thunder unless a test installs it
    QTemporaryDir m_scratch;
    RecordingServices m_recorder;
    QWidget m_window;
    QWidget* const m_owner = &m_window;
};

TEST_F(DesktopHandler, WithoutThunderTheHandlerGetsExactlyTheLink) {
    RegisterFakeHandler();
    const QString injected = m_scratch.filePath(QStringLiteral("injected"));
    // Links as the search makes them and worse: every character a shell or a desktop entry's
    // command line would read as syntax.
    const QList<QByteArray> links = {
        kLink,
        "ed2k://|file|Film \"A\" | B's 100% .avi|1|E2000100000000000000000000000000|/",
        "ed2k://|file|%u %U %f %F %i %c %k %% %x %|1|E2000100000000000000000000000000|/",
        "ed2k://|file|$(touch " + QFile::encodeName(injected) + ") `touch " +
            QFile::encodeName(injected) + "`; & > < \\ \\\" *.avi|1|00|/",
        "ed2k://|file|two  blanks\ttab\nline.avi|1|00|/",
        "ed2k://|file|电影 \"名字\" (2024) [中字].mkv|734003200|E2000100000000000000000000000000|/",
        "ed2k://|file|" + QByteArray(1023 - 13, 'n'),
    };
    for (const QByteArray& link : links) {
        SCOPED_TRACE(link.toStdString());
        QFile::remove(Record());
        RecordingServices recorder;
        recorder.reallyStart = true;
        const auto row = MakeRow(link, "name.avi");

        DoRowButton(ROW_BUTTON_DOWNLOAD, *row, kPage, m_owner, recorder.Services());

        ASSERT_TRUE(HandlerRan()) << "the handler was not started";
        EXPECT_EQ(HandlerArguments(), QList<QByteArray>{link});
        ExpectOnlyTheSubmittedBox(recorder);
    }
    EXPECT_FALSE(QFile::exists(injected)) << "a shell ran part of a link";
}

TEST_F(DesktopHandler, AShellHandlerGetsTheLinkAsOneQuotedWord) {
    // A handler whose command is shell code with the link inside it, as some clients register
    // themselves: the shell gets the link single-quoted, so the names run no command.
    const QByteArray out = QFile::encodeName(m_scratch.filePath(QStringLiteral("link")));
    const QByteArray marker = QFile::encodeName(m_scratch.filePath(QStringLiteral("marker")));
    RegisterHandler("sh -c \"printf %%s %u >" + out + ".part && mv " + out + ".part " + out + "\"");
    const QList<QByteArray> links = {
        kLink,
        "ed2k://|file|$(touch " + marker + ").avi|1|E2000100000000000000000000000000|/",
        "ed2k://|file|`touch " + marker + "`.avi|1|E2000100000000000000000000000000|/",
        "ed2k://|file|a;touch " + marker + ";b & c.avi|1|E2000100000000000000000000000000|/",
        "ed2k://|file|it's';touch " + marker + ";'\\\" $HOME.avi|1|00|/",
    };
    for (const QByteArray& link : links) {
        SCOPED_TRACE(link.toStdString());
        QFile::remove(QFile::decodeName(out));
        RecordingServices recorder;
        recorder.reallyStart = true;
        const auto row = MakeRow(link, "name.avi");

        DoRowButton(ROW_BUTTON_DOWNLOAD, *row, kPage, m_owner, recorder.Services());

        ExpectOnlyTheSubmittedBox(recorder);
        ASSERT_TRUE(WaitUntil([&] { return QFile::exists(QFile::decodeName(out)); }))
            << "the handler did not write its link";
        QFile written(QFile::decodeName(out));
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), link);
    }
    EXPECT_FALSE(QFile::exists(QFile::decodeName(marker))) << "a shell ran part of a link";
}

TEST_F(DesktopHandler, ThunderInstalledAndAnsweringComesFirst) {
    RegisterFakeHandler();
    m_registry.WriteUser(ThunderInstalledRegistry(QStringLiteral("/opt/xmp")));
    FakeAgent agent;
    ASSERT_TRUE(agent.IsRunning()) << agent.Error().toStdString();
    const auto row = MakeRow(kLink, "name.avi");

    DoRowButton(ROW_BUTTON_DOWNLOAD, *row, kPage, m_owner, m_recorder.Services());

    ASSERT_TRUE(WaitUntil([&] { return !m_recorder.boxes.empty(); })) << "nothing shown";
    EXPECT_EQ(agent.Calls().size(), 2);
    ExpectOnlyTheSubmittedBox(m_recorder);
    EXPECT_TRUE(m_recorder.started.empty()) << "the handler was started as well";
}

TEST_F(DesktopHandler, ThunderInstalledButSilentIsStillThunderError) {
    // Thunder is there, so its own error stands; the handler is for desktops without it.
    RegisterFakeHandler();
    m_registry.WriteUser(ThunderInstalledRegistry(QStringLiteral("/opt/xmp")));
    ASSERT_FALSE(AgentNameTaken());
    const auto row = MakeRow(kLink, "name.avi");

    DoRowButton(ROW_BUTTON_DOWNLOAD, *row, kPage, m_owner, m_recorder.Services());

    ASSERT_EQ(m_recorder.boxes.size(), 2u);
    EXPECT_EQ(m_recorder.boxes[0].text, kNoAgentText);
    EXPECT_EQ(m_recorder.boxes[1].kind, BOX_SUBMITTED_COUNTDOWN);
    EXPECT_TRUE(m_recorder.started.empty());
}

TEST_F(DesktopHandler, PlayingStillNeedsThunderPlayer) {
    RegisterFakeHandler();
    const auto row = MakeRow(kLink, "name.avi");
    DoRowButton(ROW_BUTTON_PLAY, *row, kPage, m_owner, m_recorder.Services());
    ASSERT_EQ(m_recorder.boxes.size(), 1u);
    EXPECT_EQ(m_recorder.boxes[0].kind, BOX_OKCANCEL);
    EXPECT_EQ(m_recorder.boxes[0].text,
              QStringLiteral("需要迅雷影音来播放p2p视频，是否访问迅雷主页来下载迅雷影音?"));
    EXPECT_TRUE(m_recorder.started.empty());
}

TEST_F(DesktopHandler, AHandlerWithoutItsProgramIsReported) {
    RegisterHandler("/no/such/folder/ed2k %u", "aMule 链接");
    const auto row = MakeRow(kLink, "name.avi");
    DoRowButton(ROW_BUTTON_DOWNLOAD, *row, kPage, m_owner, m_recorder.Services());
    ExpectOnlyTheError(kNoProgramText.arg(QStringLiteral("aMule 链接"), QStringLiteral("ed2k")));
    EXPECT_TRUE(m_recorder.started.empty());

    // The same for a program looked up on PATH.
    m_recorder.boxes.clear();
    RegisterHandler("quillon-no-such-ed2k-tool %u", "aMule");
    DoRowButton(ROW_BUTTON_DOWNLOAD, *row, kPage, m_owner, m_recorder.Services());
    ExpectOnlyTheError(
        kNoProgramText.arg(QStringLiteral("aMule"), QStringLiteral("quillon-no-such-ed2k-tool")));
    EXPECT_TRUE(m_recorder.started.empty());
}

TEST_F(DesktopHandler, AHandlerWithABrokenCommandLineIsReported) {
    RegisterHandler("\"/usr/bin/ed2k %u", "aMule");
    const auto row = MakeRow(kLink, "name.avi");
    DoRowButton(ROW_BUTTON_DOWNLOAD, *row, kPage, m_owner, m_recorder.Services());
    ExpectOnlyTheError(kBadCommandText.arg(QStringLiteral("aMule")));
    EXPECT_TRUE(m_recorder.started.empty());
}

TEST_F(DesktopHandler, AProgramThatWillNotRunIsReported) {
    // Executable, but its interpreter does not exist: only the start itself fails.
    const QString program = m_scratch.filePath(QStringLiteral("broken-ed2k"));
    XdgFolders::Write(program, "#!/no/such/interpreter\n");
    ASSERT_TRUE(QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    RegisterHandler(QFile::encodeName(program) + " %u", QByteArray(60, 'N'));
    const auto row = MakeRow(kLink, "name.avi");

    DoRowButton(ROW_BUTTON_DOWNLOAD, *row, kPage, m_owner, m_recorder.Services());

    // A long name is cut to fit the box.
    ExpectOnlyTheError(
        kStartFailedText.arg(QString(39, u'N') + QChar(0x2026), QStringLiteral("broken-ed2k")));
    ASSERT_EQ(m_recorder.started.size(), 1u);
    EXPECT_EQ(m_recorder.started[0].program, program);
    EXPECT_EQ(m_recorder.started[0].args, QStringList{QString::fromUtf8(kLink)});
}

}  // namespace
