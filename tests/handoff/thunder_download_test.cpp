// SPDX-License-Identifier: GPL-3.0-or-later
// Handing a link to Thunder's download agent, a real other process on the test desktop's
// session bus, and what the user is told on each way it can go.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include "handoff/row_actions.hpp"
#include "handoff/thunder.hpp"
#include "handoff_test_support.hpp"
#include "registry_folders.hpp"
#include "widgets/message_box.hpp"

namespace {

using namespace quillon::testing;

// Follows a download from the registry check, through the calls to the agent, to the box the user
// sees. Each test writes the registry first, starts a FakeAgent where one is needed, and then goes
// through DoRowButton or straight to DownloadWithThunder. Answers from the agent come in through
// the event loop, so those tests wait with WaitUntil before they compare the agent's recorded
// calls and the recorder's boxes. When the hand-off stops before any call, the boxes are already
// there on return.
const QString kPage = QStringLiteral("https://thunder.example/get");
const QByteArray kLink =
    "ed2k://|file|电影 \"A\" B.mkv|734003200|0123456789ABCDEF0123456789ABCDEF|/";
const QString kCaption = QStringLiteral("提示");
const QString kNoThunderText =
    QStringLiteral("需要迅雷进行下载，或您复制链接后自行处理，是否访问迅雷主页来下载迅雷?");
const QString kRegistryErrorText = QStringLiteral("错误: 无法查询有关注册表信息!");
const QString kNoAgentText = QStringLiteral("创建迅雷IDispatch接口对象失败！");
const QString kSubmittedText = QStringLiteral("已经提交给迅雷进行下载了，请稍后...  5秒后关闭");
const QByteArray kDownloaderKey =
    "[HKEY_LOCAL_MACHINE\\Software\\Thunder Network\\ThunderOem\\Thunder_backwnd]\n";

// Malformed text gives an empty object instead of an error, so a typing mistake in an expected
// call shows up as a failed comparison.
QJsonObject Json(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

// Used as the failure message, so that a mismatch prints the calls as one line of JSON.
std::string Dump(const QList<QJsonObject>& calls) {
    QJsonArray all;
    for (const QJsonObject& call : calls)
        all.append(call);
    return QJsonDocument(all).toJson(QJsonDocument::Compact).toStdString();
}

// The two calls a hand-off makes, as the agent saw them.
QList<QJsonObject> ExpectedCalls(const QByteArray& link) {
    // Operation 2 takes eight arguments: the link, four empty strings, then the integers 1, 0 and
    // -1. "LINK" only holds the place of the first one.
    QJsonObject add = Json(R"({"interface":"THUNDERAGENT.Agent","member":"Invoke",
        "signature":"iav","dispid":2,"args":[{"type":"s","value":"LINK"},
        {"type":"s","value":""},{"type":"s","value":""},{"type":"s","value":""},
        {"type":"s","value":""},{"type":"i","value":1},{"type":"i","value":0},
        {"type":"i","value":-1}]})");
    // toArray returns a copy, so the changed array has to be put back into the object below.
    // Without that the expected call would still say "LINK".
    QJsonArray args = add[QStringLiteral("args")].toArray();
    // Setting the value as a JSON string, instead of pasting it into the text above, means the
    // quotes in the link need no escaping.
    args[0] = QJsonObject{{"type", "s"}, {"value", QString::fromUtf8(link)}};
    add[QStringLiteral("args")] = args;
    const QJsonObject commit = Json(R"({"interface":"THUNDERAGENT.Agent","member":"Invoke",
        "signature":"iav","dispid":9,"args":[{"type":"i","value":1}]})");
    // The list is compared in order, add before commit. Tests that expect the hand-off to stop
    // after its first call take mid(0, 1) of it.
    return {add, commit};
}

class ThunderDownload : public ::testing::Test {
  protected:
    // Looks at m_recorder only; tests that use a recorder of their own have to check that one
    // themselves. It covers both kinds of message, so an error shown beside the submitted box
    // fails here too.
    void ExpectOnlyTheSubmittedBox() const {
        const std::vector<ShownBox> boxes = m_recorder.SkinnedBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].owner, m_owner);
        EXPECT_EQ(boxes[0].caption, QStringLiteral("信息提示"));
        EXPECT_EQ(boxes[0].text, kSubmittedText);
        EXPECT_EQ(boxes[0].kind, BOX_SUBMITTED_COUNTDOWN);
        EXPECT_TRUE(m_recorder.SystemMessages().empty());
    }

    RegistryFolders m_registry;
    RecordingServices m_recorder;
    QWidget m_window;
    QWidget* const m_owner = &m_window;
    std::unique_ptr<_ResultRow_Info> m_row = MakeRow(kLink, "电影 \"A\" B.mkv");
};

TEST_F(ThunderDownload, TheAgentGetsTheLinkThenTheCommitAndTheUserIsTold) {
    m_registry.WriteUser(ThunderInstalledRegistry(QStringLiteral("/opt/xmp")));
    FakeAgent agent;
    ASSERT_TRUE(agent.IsRunning()) << agent.Error().toStdString();

    DoRowButton(ROW_BUTTON_DOWNLOAD, *m_row, kPage, m_owner, m_recorder.Services());

    // The press can return before the agent has answered. The box comes after both calls, so once
    // it is there the list of calls is complete.
    ASSERT_TRUE(WaitUntil([&] { return !m_recorder.boxes.empty(); })) << "nothing shown";
    EXPECT_EQ(agent.Calls(), ExpectedCalls(kLink)) << Dump(agent.Calls());
    ExpectOnlyTheSubmittedBox();
    EXPECT_TRUE(m_recorder.openedUrls.isEmpty());
    EXPECT_TRUE(m_recorder.started.empty());
}

TEST_F(ThunderDownload, ASlowAgentLeavesTheWindowRunning) {
    // The agent holds its answer until this thread's own timer lets it go: only a caller whose
    // event loop runs during the call gets an answer at all.
    m_registry.WriteUser(ThunderInstalledRegistry(QStringLiteral("/opt/xmp")));
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString release = scratch.filePath(QStringLiteral("release"));
    FakeAgent agent({QStringLiteral("--hold=") + release});
    ASSERT_TRUE(agent.IsRunning()) << agent.Error().toStdString();
    bool ranDuringTheCall = false;
    QTimer window;
    // One recorded call and no box means that the add has arrived and is still unanswered. Only
    // then is the release file created. If the caller blocked this thread, the timer could not
    // fire, the file would never appear and the agent would keep holding its answer.
    QObject::connect(&window, &QTimer::timeout, [&] {
        if (agent.Calls().size() == 1 && m_recorder.boxes.empty()) {
            ranDuringTheCall = true;
            // Opening for writing creates the empty file, and the temporary closes it at once.
            // Further ticks before the answer arrives merely open it again.
            QFile(release).open(QIODevice::WriteOnly);
        }
    });
    // The timer has to be running before the press, or nothing could release the agent if the
    // press itself waits for the answer.
    window.start(10);

    DoRowButton(ROW_BUTTON_DOWNLOAD, *m_row, kPage, m_owner, m_recorder.Services());

    ASSERT_TRUE(WaitUntil([&] { return !m_recorder.boxes.empty(); }, 30s)) << "nothing shown";
    EXPECT_TRUE(ranDuringTheCall);
    EXPECT_EQ(agent.Calls(), ExpectedCalls(kLink)) << Dump(agent.Calls());
    ExpectOnlyTheSubmittedBox();
}

TEST_F(ThunderDownload, AnAgentThatNeverAnswersIsReportedWhenTheCallTimesOut) {
    m_registry.WriteUser(ThunderInstalledRegistry(QStringLiteral("/opt/xmp")));
    FakeAgent agent({QStringLiteral("--reply=never")});
    ASSERT_TRUE(agent.IsRunning()) << agent.Error().toStdString();
    int ticksDuringTheCall = 0;
    QTimer window;
    // Counts only the ticks between the arrival of the add and the first box, which is the time
    // the call is pending.
    QObject::connect(&window, &QTimer::timeout, [&] {
        if (agent.Calls().size() == 1 && m_recorder.boxes.empty())
            ++ticksDuringTheCall;
    });
    window.start(10);

    DoRowButton(ROW_BUTTON_DOWNLOAD, *m_row, kPage, m_owner, m_recorder.Services());

    // This limit has to be longer than the call's own timeout, because the box appears only when
    // that has run out.
    ASSERT_TRUE(WaitUntil([&] { return !m_recorder.boxes.empty(); }, 60s)) << "nothing shown";
    // A single tick is enough to show that the event loop kept turning while the call was open.
    EXPECT_GT(ticksDuringTheCall, 0);
    // The bus's own words for a call nobody answered; no "submitted" box, no commit.
    ASSERT_EQ(m_recorder.boxes.size(), 1u);
    EXPECT_EQ(m_recorder.boxes[0].kind, -1);
    EXPECT_EQ(m_recorder.boxes[0].owner, m_owner);
    EXPECT_EQ(m_recorder.boxes[0].caption, kCaption);
    EXPECT_EQ(m_recorder.boxes[0].text,
              QStringLiteral("错误: 调用迅雷下载接口失败!\n"
                             "Did not receive a reply. Possible causes include: the remote "
                             "application did not send a reply, the message bus security policy "
                             "blocked the reply, the reply timeout expired, or the network "
                             "connection was broken."));
    // The unanswered add is the only call: the commit is sent only after the add has succeeded.
    EXPECT_EQ(agent.Calls(), ExpectedCalls(kLink).mid(0, 1)) << Dump(agent.Calls());
}

TEST_F(ThunderDownload, AnyAnswerThatIsNoErrorIsSuccess) {
    m_registry.WriteUser(ThunderInstalledRegistry(QStringLiteral("/opt/xmp")));
    // An empty reply and a reply carrying a string both count as success, since only an error
    // reply makes a call fail.
    for (const char* reply : {"--reply=none", "--reply=string"}) {
        SCOPED_TRACE(reply);
        FakeAgent agent({QString::fromLatin1(reply)});
        ASSERT_TRUE(agent.IsRunning()) << agent.Error().toStdString();
        // A new recorder for each round, so that boxes from the first reply cannot be taken for
        // boxes of the second.
        RecordingServices recorder;
        bool submitted = false;
        // Calling the hand-off directly shows who does what: it reports success through the
        // callback and shows no box. The submitted box is added by the row's button code. The
        // callback writes to a local variable, so the round must wait for it before that variable
        // goes away.
        DownloadWithThunder(QString::fromUtf8(kLink), kPage, m_owner, recorder.Services(),
                            [&] { submitted = true; });
        EXPECT_TRUE(WaitUntil([&] { return submitted; }));
        EXPECT_EQ(agent.Calls(), ExpectedCalls(kLink)) << Dump(agent.Calls());
        EXPECT_TRUE(recorder.boxes.empty());
    }
}

TEST_F(ThunderDownload, WithoutThunderInstalledTheDownloadPageIsOffered) {
    // Only the player's key is present here. Its Path and Version do not count as the downloader
    // being installed.
    m_registry.WriteUser(
        "[HKEY_LOCAL_MACHINE\\Software\\Thunder Network\\Xmp]\nPath=/opt/xmp\nVersion=1\n");
    FakeAgent agent;  // running, yet not to be called without the key
    ASSERT_TRUE(agent.IsRunning()) << agent.Error().toStdString();
    for (const int answer : {DLG_RESULT_CANCEL, DLG_RESULT_OK}) {
        SCOPED_TRACE(answer);
        RecordingServices recorder;
        // The recorder gives this answer to the offer, so one round declines and the other
        // accepts.
        recorder.boxAnswer = answer;
        DoRowButton(ROW_BUTTON_DOWNLOAD, *m_row, kPage, m_owner, recorder.Services());

        // The offer, then the box the row shows after every hand-off that did not fail.
        ASSERT_EQ(recorder.boxes.size(), 2u);
        EXPECT_EQ(recorder.boxes[0].caption, kCaption);
        EXPECT_EQ(recorder.boxes[0].text, kNoThunderText);
        EXPECT_EQ(recorder.boxes[0].kind, BOX_OKCANCEL);
        EXPECT_EQ(recorder.boxes[0].owner, m_owner);
        EXPECT_EQ(recorder.boxes[1].text, kSubmittedText);
        EXPECT_EQ(recorder.boxes[1].kind, BOX_SUBMITTED_COUNTDOWN);
        // The page is opened for OK only, while the second box follows either answer.
        EXPECT_EQ(recorder.openedUrls,
                  answer == DLG_RESULT_OK ? QStringList{kPage} : QStringList{});
    }
    EXPECT_TRUE(agent.Calls().isEmpty()) << Dump(agent.Calls());
}

// One content of the downloader's registry key, and whether a link gets past the version check
// with it.
struct VersionCase {
    const char* what;
    QByteArray values;  // the key's lines
    bool reachesAgent;
};

// gtest finds this overload through the argument's type and prints the short description instead
// of the raw bytes of the struct.
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.what;
}

class DownloaderVersion : public ThunderDownload,
                          public ::testing::WithParamInterface<VersionCase> {};

TEST_P(DownloaderVersion, OnlyAReadableVersionLetsTheLinkThrough) {
    const VersionCase& c = GetParam();
    // The key is present in every case, so the offer of the download page cannot appear; only the
    // version value decides.
    m_registry.WriteUser(kDownloaderKey + c.values);
    FakeAgent agent;
    ASSERT_TRUE(agent.IsRunning()) << agent.Error().toStdString();

    DoRowButton(ROW_BUTTON_DOWNLOAD, *m_row, kPage, m_owner, m_recorder.Services());

    if (c.reachesAgent) {
        ASSERT_TRUE(WaitUntil([&] { return !m_recorder.boxes.empty(); })) << "nothing shown";
        EXPECT_EQ(agent.Calls(), ExpectedCalls(kLink)) << Dump(agent.Calls());
        ExpectOnlyTheSubmittedBox();
        return;
    }
    // A refused version stops the hand-off before the bus is used, so the agent stays uncalled and
    // the boxes can be read without waiting.
    EXPECT_TRUE(agent.Calls().isEmpty()) << Dump(agent.Calls());
    ASSERT_EQ(m_recorder.boxes.size(), 2u);
    EXPECT_EQ(m_recorder.boxes[0].kind, -1);  // a system message
    EXPECT_EQ(m_recorder.boxes[0].owner, m_owner);
    EXPECT_EQ(m_recorder.boxes[0].caption, kCaption);
    EXPECT_EQ(m_recorder.boxes[0].text, kRegistryErrorText);
    // An unreadable version counts as a hand-off that ended without a failed call, so the row's
    // own box still follows the message.
    EXPECT_EQ(m_recorder.boxes[1].kind, BOX_SUBMITTED_COUNTDOWN);
}

// The limit lies between 39 and 40 characters: 39 sevens pass and 40 are refused. A missing value
// is refused, yet an empty one passes. The last case also writes the name in lower case, so value
// names match regardless of case.
INSTANTIATE_TEST_SUITE_P(Registry, DownloaderVersion,
                         ::testing::Values(VersionCase{"no Version", "Path=/opt/thunder\n", false},
                                           VersionCase{"a Version of 40 characters",
                                                       "Version=" + QByteArray(40, '7'), false},
                                           VersionCase{"a Version of 39 characters",
                                                       "Version=" + QByteArray(39, '7'), true},
                                           VersionCase{"an empty Version", "version=\n", true}));

TEST_F(ThunderDownload, NoAgentOnTheBusIsReportedThenTheRowCarriesOn) {
    m_registry.WriteUser(ThunderInstalledRegistry(QStringLiteral("/opt/xmp")));
    // An agent still on the bus from an earlier test would take the call and turn this into the
    // success case, so its absence is checked first.
    ASSERT_FALSE(AgentNameTaken());

    DoRowButton(ROW_BUTTON_DOWNLOAD, *m_row, kPage, m_owner, m_recorder.Services());

    // Finding no agent is known at once: both boxes are there on return, the message first and the
    // row's box second.
    ASSERT_EQ(m_recorder.boxes.size(), 2u);
    EXPECT_EQ(m_recorder.boxes[0].kind, -1);
    EXPECT_EQ(m_recorder.boxes[0].owner, m_owner);
    EXPECT_EQ(m_recorder.boxes[0].caption, kCaption);
    EXPECT_EQ(m_recorder.boxes[0].text, kNoAgentText);
    EXPECT_EQ(m_recorder.boxes[1].text, kSubmittedText);
    EXPECT_EQ(m_recorder.boxes[1].kind, BOX_SUBMITTED_COUNTDOWN);
}

TEST_F(ThunderDownload, AFailedCallIsShownAndTheRowClaimsNothing) {
    m_registry.WriteUser(ThunderInstalledRegistry(QStringLiteral("/opt/xmp")));
    // Each round lets one of the two operations fail, the add in the first and the commit in the
    // second.
    for (const int failing : {THUNDER_AGENT_ADD_TASK, THUNDER_AGENT_COMMIT_TASKS}) {
        SCOPED_TRACE(failing);
        FakeAgent agent({QStringLiteral("--fail=%1").arg(failing)});
        ASSERT_TRUE(agent.IsRunning()) << agent.Error().toStdString();
        RecordingServices recorder;

        bool submitted = false;
        DownloadWithThunder(QString::fromUtf8(kLink), kPage, m_owner, recorder.Services(),
                            [&] { submitted = true; });
        // Waiting for the first box before pressing the button keeps the two hand-offs apart.
        // Started together, their calls could mix and the order compared below would not hold.
        ASSERT_TRUE(WaitUntil([&] { return recorder.boxes.size() == 1; })) << "nothing shown";
        DoRowButton(ROW_BUTTON_DOWNLOAD, *m_row, kPage, m_owner, recorder.Services());
        ASSERT_TRUE(WaitUntil([&] { return recorder.boxes.size() == 2; })) << "nothing shown";

        // Each time one error box, with the agent's own words, and no "submitted" box.
        EXPECT_FALSE(submitted);
        ASSERT_EQ(recorder.boxes.size(), 2u);
        for (const ShownBox& box : recorder.boxes) {
            EXPECT_EQ(box.kind, -1);
            EXPECT_EQ(box.owner, m_owner);
            EXPECT_EQ(box.caption, kCaption);
            // Only the agent's part of the text is compared, so the words around it may differ.
            EXPECT_TRUE(box.text.contains(
                QStringLiteral("the fake agent refuses operation %1").arg(failing)))
                << box.text.toStdString();
        }
        // A failed first call is not followed by the second.
        const QList<QJsonObject> calls = agent.Calls();
        // A refused add gives one call per hand-off and a refused commit gives two. With two
        // hand-offs in a round, the agent sees two calls in the first round and four in the
        // second.
        const QList<QJsonObject> oneHandOff = failing == THUNDER_AGENT_ADD_TASK
                                                  ? ExpectedCalls(kLink).mid(0, 1)
                                                  : ExpectedCalls(kLink);
        EXPECT_EQ(calls, oneHandOff + oneHandOff) << Dump(calls);
    }
}

}  // namespace
