// SPDX-License-Identifier: GPL-3.0-or-later
// The three buttons on a result row of the real program: copy puts the row's link on the X
// clipboard, play starts the media player named in the registry with the row's link and name,
// download hands the link to the download agent on the session bus. The player and the agent are
// the stand-ins the hand-off tests use, so what the program handed over can be read back exactly.
// The row's file name carries quotes, blanks and a '|', the characters that would break a
// command line or a link field if the program got them wrong. On a desktop without Thunder the
// download button hands the link to a real aMule instead.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "amule_daemon.hpp"
#include "desktop_session.hpp"
#include "e2e_fixture.hpp"
#include "fake_agent.hpp"
#include "fake_ed2k_server.hpp"
#include "quillon_instance.hpp"

// Texts in failure messages as people read them.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
void PrintTo(const QJsonObject& object, std::ostream* out) {
    *out << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

namespace {

using namespace quillon::testing;

const QString kAgentService = QStringLiteral("THUNDERAGENT.Agent");

// The one file the search finds, and the link the program makes of it: '|' is escaped in the
// link's name field, quotes and blanks are not.
const std::string kFileName = "Film \"A\" | B.avi";
constexpr std::uint64_t kFileSize = 734003200;
const QString kLink = QStringLiteral(
    "ed2k://|file|Film \"A\" %7C B.avi|734003200|E2000100000000000000000000000000|/");

enum RowButton { kCopy = 0, kPlay = 1, kDownload = 2 };

// One Invoke call as the agent records it, with these arguments already described.
QJsonObject InvokeRecord(int dispid, const QJsonArray& args) {
    return QJsonObject{{"interface", kAgentService},
                       {"member", "Invoke"},
                       {"signature", "iav"},
                       {"dispid", dispid},
                       {"args", args}};
}
QJsonObject String(const QString& value) {
    return QJsonObject{{"type", "s"}, {"value", value}};
}
QJsonObject Int(int value) {
    return QJsonObject{{"type", "i"}, {"value", value}};
}

// The arguments the stand-in player was started with, each ended by a NUL in its record.
QStringList PlayerArguments(const QString& recordPath) {
    QFile file(recordPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList args;
    const QByteArray bytes = file.readAll();
    qsizetype start = 0;
    for (qsizetype end = bytes.indexOf('\0'); end >= 0; end = bytes.indexOf('\0', start)) {
        args << QString::fromUtf8(bytes.mid(start, end - start));
        start = end + 1;
    }
    if (start < bytes.size())
        args << "(unterminated) " + QString::fromUtf8(bytes.mid(start));
    return args;
}

class RowButtonsE2e : public QuillonE2eTest {
  protected:
    // A private desktop whose servers know one file: only the first server has it, so the search
    // gives exactly one row, always the first.
    bool SetUpWithOneFile(const std::string& name, std::uint64_t size) {
        instance = std::make_unique<QuillonInstance>();
        if (!instance->Problem().isEmpty()) {
            ADD_FAILURE() << instance->Problem().toStdString();
            return false;
        }
        for (std::size_t i = 0; i < instance->Servers().size(); ++i) {
            auto& server = *instance->Servers()[i];
            server.add_file(
                catalogue_file::make(Hash(static_cast<std::uint8_t>(i), 9), "unrelated.txt", 512));
        }
        instance->Servers()[0]->add_file(catalogue_file::make(Hash(0, 1), name, size));
        return true;
    }

    // Starts the program, searches for `keyword` and waits until the list shows the one row.
    std::optional<ShownWindow> StartAndFindTheRow(const QString& keyword) {
        const ShownWindow window = StartMain();
        if (window.id.isEmpty() || !SearchWithReturn(window, keyword, 1))
            return std::nullopt;
        if (!Eventually([&] { return RowInk(instance->Shot(window)) > 0.02; })) {
            ADD_FAILURE() << "the list does not show the one row";
            return std::nullopt;
        }
        return window;
    }
};

TEST_F(RowButtonsE2e, CopyPlayAndDownloadHandOverTheRowExactly) {
    ASSERT_TRUE(SetUpWithOneFile(kFileName, kFileSize));

    // Thunder as installed: the player's path and the downloader's version in the registry of
    // the program's own config folder; no system folder takes part.
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    ASSERT_TRUE(QDir(scratch.path()).mkpath("system"));
    const QString playerRecord = scratch.filePath("player-args");
    const QByteArray registry = ThunderInstalledRegistry(FAKE_PLAYER_PATH);
    QFile registryFile(instance->SettingsFolder() + "/registry.ini");
    ASSERT_TRUE(registryFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(registryFile.write(registry), registry.size());
    registryFile.close();
    instance->SetEnvironment("XDG_CONFIG_DIRS", scratch.filePath("system"));
    instance->SetEnvironment("QUILLON_FAKE_PLAYER_OUT", playerRecord);

    FakeAgent agent({}, &instance->Desktop());
    ASSERT_TRUE(agent.IsRunning()) << agent.Error().toStdString();

    const auto found = StartAndFindTheRow("film");
    ASSERT_TRUE(found);
    const ShownWindow window = *found;

    // Copy: the exact link on the clipboard, and the box that says so until Return.
    ASSERT_TRUE(instance->Click(window, place::RowButton(0, kCopy)));
    const auto copied = instance->WaitForWindow(kInfoTitle, {}, 30s);
    ASSERT_TRUE(copied) << "no box after copying";
    const QImage withBox = instance->Shot(window);
    ASSERT_FALSE(withBox.isNull());
    instance->SaveArtefact(withBox, "row-copied");
    EXPECT_TRUE(window.geometry.contains(copied->geometry))
        << "the box is not over the main window";
    instance->Focus(*copied);
    ASSERT_TRUE(instance->Key("Return"));
    EXPECT_TRUE(Eventually([&] { return instance->Windows(kInfoTitle).empty(); }, 30s))
        << "the box stayed";
    QString clipboard;
    EXPECT_TRUE(Eventually(
        [&] {
            clipboard = Clipboard();
            return clipboard == kLink;
        },
        30s))
        << "the clipboard holds " << clipboard.toStdString();

    // Play: the player gets the link and the name, each one argument however it looks.
    ASSERT_TRUE(instance->Click(window, place::RowButton(0, kPlay)));
    // The record is complete once it holds all seven arguments; a player started twice would
    // have added more.
    const QStringList expectedPlayerArgs = {
        kLink,        "/sname",  QString::fromStdString(kFileName), "/sstartfrom", "korvitan",
        "/sopenfrom", "korvitan"};
    EXPECT_TRUE(Eventually(
        [&] { return PlayerArguments(playerRecord).size() >= expectedPlayerArgs.size(); }, 30s))
        << "the player was not started";
    EXPECT_EQ(PlayerArguments(playerRecord), expectedPlayerArgs);

    // Download: the agent takes the link, then is told to start, then the box says so.
    ASSERT_TRUE(instance->Click(window, place::RowButton(0, kDownload)));
    const auto submitted = instance->WaitForWindow(kInfoTitle, {}, 30s);
    EXPECT_TRUE(submitted) << "no box after handing the link over";
    if (submitted)
        instance->SaveArtefact(instance->Shot(window), "row-submitted");
    const QList<QJsonObject> calls = agent.Calls();
    ASSERT_EQ(calls.size(), 2) << "the agent got " << calls.size() << " calls";
    EXPECT_EQ(calls[0], InvokeRecord(2, {String(kLink), String(""), String(""), String(""),
                                         String(""), Int(1), Int(0), Int(-1)}));
    EXPECT_EQ(calls[1], InvokeRecord(9, {Int(1)}));
    // Neither operation offered to install anything.
    EXPECT_TRUE(instance->Windows(kPromptTitle).empty()) << "a prompt to install Thunder";
    // The Return that closed the copied box belonged to the box: the list was never searched
    // anew under the buttons.
    std::string searches;
    for (const auto& server : instance->Servers())
        searches += std::to_string(server->searches().size());
    EXPECT_EQ(searches, std::string(instance->Servers().size(), '1'))
        << "searches per server: the list was searched again";

    // The submitted box goes away by itself; Esc then ends the program well.
    EXPECT_TRUE(Eventually([&] { return instance->Windows(kInfoTitle).empty(); }, 60s))
        << "the submitted box did not close itself";
    QProcess& process = instance->Process();
    ASSERT_EQ(process.state(), QProcess::Running);
    instance->Focus(window);
    instance->Key("Escape");
    ASSERT_TRUE(process.waitForFinished(30000)) << "Esc did not end the program";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

// Runs `program` in `environment` (a user session's) and waits for it.
ToolResult RunIn(const QProcessEnvironment& environment, const QString& program,
                 const QStringList& args) {
    QProcess process;
    process.setProcessEnvironment(environment);
    KillWithParent(process);
    process.start(program, args);
    ToolResult result;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        result.err = program.toUtf8() + " did not run: " + process.errorString().toUtf8();
        return result;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

// A name aMule's link tool takes whole: quotes, blanks, '%', an apostrophe and Chinese. (The
// tool decodes the escapes of the whole link before it splits the fields, so a name with a '|'
// never gets through it.) The size needs more than 32 bits.
const std::string kAmuleFileName = "电影 Film \"A\" 100% B's.avi";
constexpr std::uint64_t kAmuleFileSize = 5'000'000'000;

// Without Thunder, the download button hands the link to the desktop's eD2k client: a real aMule
// daemon of the same user (the program's home), its link tool "ed2k" registered as the handler
// of ed2k links the way a user does it, a desktop entry among the user's applications chosen
// with xdg-mime. The daemon needs no server to list a link it was given.
TEST_F(RowButtonsE2e, DownloadWithoutThunderGoesToTheDesktopsEd2kClient) {
    ASSERT_TRUE(SetUpWithOneFile(kAmuleFileName, kAmuleFileSize));
    // No registry file anywhere: Thunder is not installed.
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    instance->SetEnvironment("XDG_CONFIG_DIRS", scratch.path());
    // A UTF-8 session, as aMule's tools read their arguments and print names in its encoding.
    instance->SetEnvironment("LC_ALL", "C.UTF-8");
    const QProcessEnvironment session = instance->Environment();

    const QString entry = instance->HomeFolder() + "/.local/share/applications/amule-ed2k.desktop";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(entry).path()));
    QFile entryFile(entry);
    ASSERT_TRUE(entryFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    entryFile.write(
        "[Desktop Entry]\nType=Application\nName=aMule eD2k links\nExec=ed2k %u\n"
        "NoDisplay=true\nMimeType=x-scheme-handler/ed2k;\n");
    entryFile.close();
    const ToolResult chosen =
        RunIn(session, "xdg-mime", {"default", "amule-ed2k.desktop", "x-scheme-handler/ed2k"});
    ASSERT_TRUE(chosen.ok()) << chosen.err.toStdString();
    const ToolResult asked =
        RunIn(session, "xdg-mime", {"query", "default", "x-scheme-handler/ed2k"});
    ASSERT_EQ(asked.text(), "amule-ed2k.desktop") << asked.err.toStdString();

    AmuleDaemon amule(instance->HomeFolder(), session);
    ASSERT_TRUE(amule.Problem().isEmpty()) << amule.Problem().toStdString();
    const auto before = amule.Downloads();
    ASSERT_TRUE(before && before->empty()) << "aMule does not start empty\n"
                                           << amule.Log().toStdString();

    const auto found = StartAndFindTheRow("film");
    ASSERT_TRUE(found);
    const ShownWindow window = *found;
    ASSERT_TRUE(instance->Click(window, place::RowButton(0, kDownload)));
    const auto submitted = instance->WaitForWindow(kInfoTitle, {}, 30s);
    EXPECT_TRUE(submitted) << "no box after handing the link over";
    if (submitted)
        instance->SaveArtefact(instance->Shot(window), "row-submitted-to-amule");
    // Neither the offer to install Thunder nor a complaint about the handler.
    EXPECT_TRUE(instance->Windows(kPromptTitle).empty()) << "a prompt instead of the hand-off";

    // aMule lists the file by its hash and name; the part file it downloads into records the size.
    std::vector<AmuleDaemon::Download> downloads;
    EXPECT_TRUE(Eventually(
        [&] {
            downloads = amule.Downloads().value_or(std::vector<AmuleDaemon::Download>{});
            return !downloads.empty();
        },
        60s))
        << "aMule lists no download\n"
        << amule.Log().toStdString();
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].hash, "E2000100000000000000000000000000");
    EXPECT_EQ(downloads[0].name, QString::fromStdString(kAmuleFileName));
    EXPECT_EQ(amule.PartFileSize(downloads[0].partFile), kAmuleFileSize)
        << "part file " << downloads[0].partFile.toStdString();

    EXPECT_TRUE(amule.Stop()) << "aMule did not shut down when asked\n"
                              << amule.Log().toStdString();
    EXPECT_FALSE(amule.IsRunning());
}

}  // namespace
