// SPDX-License-Identifier: GPL-3.0-or-later
// The three buttons on a result row of the real program: copy puts the row's link on the X
// clipboard, play starts the media player named in the registry with the row's link and name,
// download hands the link to the download agent on the session bus. The player and the agent are
// the stand-ins the hand-off tests use, so what the program handed over can be read back exactly.
// The row's file name carries quotes, blanks and a '|', the characters that would break a
// command line or a link field if the program got them wrong.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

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

using RowButtonsE2e = QuillonE2eTest;

TEST_F(RowButtonsE2e, CopyPlayAndDownloadHandOverTheRowExactly) {
    // Only the first server has the file, so the search gives exactly one row, always the first.
    instance = std::make_unique<QuillonInstance>();
    ASSERT_TRUE(instance->Problem().isEmpty()) << instance->Problem().toStdString();
    for (std::size_t i = 0; i < instance->Servers().size(); ++i) {
        auto& server = *instance->Servers()[i];
        server.add_file(
            catalogue_file::make(Hash(static_cast<std::uint8_t>(i), 9), "unrelated.txt", 512));
    }
    instance->Servers()[0]->add_file(catalogue_file::make(Hash(0, 1), kFileName, kFileSize));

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

    instance->Start();
    const auto found = instance->WaitForMainWindow();
    ASSERT_TRUE(found) << "no main window";
    const ShownWindow window = *found;

    ASSERT_TRUE(WaitForStatus(window, kIdle));
    ASSERT_TRUE(instance->Click(window, KeywordBox(window.geometry.size())));
    ASSERT_TRUE(instance->Type("film"));
    ASSERT_TRUE(instance->Key("Return"));
    ASSERT_TRUE(WaitForStatus(window, kDone));
    ASSERT_TRUE(Eventually([&] {
        const QImage shot = instance->Shot(window);
        return RowInk(shot) > 0.02 && RowCountOn(shot, 30) == 1;
    })) << "the list does not show the one row";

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
    EXPECT_TRUE(Eventually([&] { return QFile::exists(playerRecord); }, 30s))
        << "the player was not started";
    const QStringList expectedPlayerArgs = {
        kLink,        "/sname",  QString::fromStdString(kFileName), "/sstartfrom", "korvitan",
        "/sopenfrom", "korvitan"};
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

}  // namespace
