// SPDX-License-Identifier: GPL-3.0-or-later
// Kad searches against a private Kad network of real aMule daemons: quillon-search from a
// bootstrap node, and the window, through real input, with Kad rows beside the fake servers'.
// The whole program runs in a network namespace of its own (see CMakeLists.txt), where the lab
// gives the loopback device the nodes' addresses.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "e2e_fixture.hpp"
#include "fake_ed2k_server.hpp"
#include "kad_lab.hpp"
#include "painted_text.hpp"
#include "quillon_instance.hpp"

namespace {

using namespace quillon::testing;
using namespace std::chrono_literals;

KadHash FileHash(std::uint8_t n) {
    KadHash h{};
    h[0] = 0xC0;
    h[15] = n;
    return h;
}

// Three files whose names hold the keyword, and one whose name does not.
std::vector<LabFile> LabFiles() {
    return {
        {"The Matrix 1999.avi", 733421568, FileHash(1), 12, "Video"},
        {"matrix reloaded.mkv", 1500000000, FileHash(2), 3, "Video"},
        {"Matrix_Soundtrack-2003.mp3", 9000000, FileHash(3), 40, "Audio"},
        {"Unrelated film.avi", 700000000, FileHash(4), 5, "Video"},
    };
}

const std::set<std::string> kMatrixNames{"The Matrix 1999.avi", "matrix reloaded.mkv",
                                         "Matrix_Soundtrack-2003.mp3"};

class KadLabTest : public QuillonE2eTest {
  protected:
    void StartLab() {
        ASSERT_TRUE(m_dir.isValid());
        lab = std::make_unique<KadLab>(m_dir.path() + "/lab", LabFiles(),
                                       std::vector<std::string>{"matrix"});
        ASSERT_TRUE(lab->Problem().isEmpty()) << lab->Problem().toStdString();
        QElapsedTimer started;
        started.start();
        ASSERT_TRUE(lab->WaitReady(120000)) << lab->Problem().toStdString() << "\n"
                                            << lab->Log().toStdString();
        std::printf("[ lab ] %d nodes ready after %.1f s\n", lab->NodeCount(),
                    started.elapsed() / 1000.0);
    }
    // A node that does not hold the files, so the lookup has to walk to the one that does.
    std::string Bootstrap() const {
        const int storing = lab->StoringNode("matrix");
        return lab->BootstrapEndpoint(storing == 0 ? 1 : 0);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<KadLab> lab;
};

// quillon-search, started with one bootstrap node, finds every file whose name has the keyword,
// and only those, each once per node that holds it, as Kad rows.
TEST_F(KadLabTest, TheSearchToolFindsEverySharedFileWithTheKeyword) {
    StartLab();
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", m_dir.path() + "/config");
    env.insert("HOME", m_dir.path() + "/home");
    tool.setProcessEnvironment(env);
    QElapsedTimer clock;
    qint64 firstRow = -1, lastRow = -1;
    std::vector<QJsonObject> rows;
    QByteArray pending;
    QObject::connect(&tool, &QProcess::readyReadStandardOutput, [&] {
        pending += tool.readAllStandardOutput();
        for (qsizetype nl; (nl = pending.indexOf('\n')) >= 0;) {
            const QByteArray line = pending.left(nl);
            pending.remove(0, nl + 1);
            rows.push_back(QJsonDocument::fromJson(line).object());
            lastRow = clock.elapsed();
            if (firstRow < 0)
                firstRow = lastRow;
        }
    });
    clock.start();
    tool.start(QUILLON_SEARCH_PATH,
               {"--no-servers", "--kad-bootstrap", QString::fromStdString(Bootstrap()), "--json",
                "--timeout", "60", "matrix"});
    ASSERT_TRUE(tool.waitForFinished(90000));
    const qint64 ended = clock.elapsed();
    const QString errors = QString::fromUtf8(tool.readAllStandardError());
    EXPECT_EQ(tool.exitCode(), 0) << errors.toStdString();
    std::printf(
        "[ lab ] quillon-search: first Kad row %.2f s, last %.2f s, exit %.2f s after the "
        "start\n%s",
        firstRow / 1000.0, lastRow / 1000.0, ended / 1000.0, errors.toUtf8().constData());

    std::set<std::string> names;
    for (const QJsonObject& row : rows) {
        EXPECT_EQ(row["network"].toString(), "kad");
        names.insert(row["name"].toString().toStdString());
    }
    EXPECT_EQ(names, kMatrixNames) << errors.toStdString();
    const auto matrix = std::find_if(rows.begin(), rows.end(), [](const QJsonObject& r) {
        return r["name"].toString() == "The Matrix 1999.avi";
    });
    ASSERT_NE(matrix, rows.end());
    EXPECT_EQ((*matrix)["size"].toInteger(), 733421568);
    EXPECT_EQ((*matrix)["sources"].toInt(), 12);
    EXPECT_EQ((*matrix)["link"].toString(),
              "ed2k://|file|The Matrix 1999.avi|733421568|C000000000000000000000000000000"
              "1|/");
    EXPECT_TRUE(errors.contains("finished: Kad (")) << errors.toStdString();
}

// The window: one Enter, and the rows of the twelve fake servers and of Kad share the list; the
// bottom band counts the Kad nodes that answer.
TEST_F(KadLabTest, TheWindowShowsKadRowsBesideTheServersRows) {
    StartLab();
    Launch();
    for (int i = 0; i < 12; ++i) {
        instance->Servers()[static_cast<std::size_t>(i)]->add_file(
            catalogue_file::make(Hash(static_cast<std::uint8_t>(i), 1),
                                 "matrix server " + std::to_string(i) + ".avi", 734003200));
    }
    instance->WriteSettings(QString("[OPTIONS]\r\nListenPort=0\r\nKadBootstrap=%1\r\n")
                                .arg(QString::fromStdString(Bootstrap())));
    const ShownWindow window = StartMain();
    ASSERT_FALSE(window.id.isEmpty());
    ASSERT_TRUE(WaitForStatus(window, kIdle));
    ASSERT_TRUE(instance->Click(window, KeywordBox(window.geometry.size())));
    ASSERT_TRUE(instance->Type("matrix"));
    QElapsedTimer sinceEnter;
    sinceEnter.start();
    ASSERT_TRUE(instance->Key("Return"));
    // The twelve servers' rows and the three of Kad, counted on the status line.
    std::optional<int> rows;
    qint64 moreThanServers = -1;
    const bool all = Eventually(
        [&] {
            rows = RowCountOn(instance->Shot(window), 30);
            if (rows && *rows > 12 && moreThanServers < 0)
                moreThanServers = sinceEnter.elapsed();
            return rows == 12 + 3;
        },
        60s);
    EXPECT_TRUE(all) << "the status line counts " << (rows ? *rows : -1) << " rows, not 15\n"
                     << instance->Log().toStdString();
    std::printf("[ lab ] window: Enter to a Kad row on the screen %.2f s, to all 15 rows %.2f s\n",
                moreThanServers / 1000.0, sinceEnter.elapsed() / 1000.0);
    // After the status, in its colour and font: the Kad nodes that answer, all four of the lab.
    QStringList kadTexts{QStringLiteral("Kad: 未连接")};
    for (int n = 0; n <= 12; ++n)
        kadTexts << QStringLiteral("Kad: %1").arg(n);
    QString kadSeen;
    const bool counted = Eventually([&] {
        const QImage client = instance->Shot(window);
        const int x = 178 + QFontMetrics(StatusLineFont()).horizontalAdvance(kDone) + 8;
        const QRect band(x, client.height() - 20, 200, 20);
        kadSeen = ClearReading(ReadPaintedText(client.copy(band), QColor(255, 80, 80),
                                               StatusLineFont(), kadTexts),
                               kadTexts, 0.8, 0.02);
        return kadSeen == "Kad: 4";
    });
    EXPECT_TRUE(counted) << "the bottom band shows " << kadSeen.toStdString();
    const QImage shot = instance->Shot(window);
    instance->SaveArtefact(shot, "kad-rows");
    QuitWithEscape(window);
    // What the program saved: the nodes that answered, in the settings folder.
    EXPECT_TRUE(QFile::exists(instance->SettingsFolder() + "/nodes.dat"));
}

}  // namespace
