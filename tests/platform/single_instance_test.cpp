// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A private runtime folder for this process and the ones it starts. It outlives the locks this
// process holds until it ends (created before the first of them, so destroyed after).
const QTemporaryDir& RuntimeFolder() {
    static const QTemporaryDir folder;
    return folder;
}

// Each test has its own lock name, so locks this process keeps for its life never meet
// another test's.
class InstanceLock : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(RuntimeFolder().isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(RuntimeFolder().path()));
        m_name = "quillon-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    void TearDown() override {
        for (QProcess* holder : m_holders) {
            holder->kill();
            holder->waitForFinished(30000);
            delete holder;
        }
    }

    QString LockPath() const { return QDir(RuntimeFolder().path()).filePath(m_name + ".lock"); }

    // Starts the holder process and returns it with its answer ("held" or "busy").
    QProcess* StartHolder(QString* answer) {
        auto* holder = new QProcess;
        m_holders.push_back(holder);
        holder->start(LOCK_HOLDER_PATH, {m_name});
        EXPECT_TRUE(holder->waitForStarted(30000));
        while (!holder->canReadLine() && holder->state() == QProcess::Running) {
            holder->waitForReadyRead(30000);
        }
        *answer = QString::fromLatin1(holder->readLine()).trimmed();
        return holder;
    }

    QString m_name;
    std::vector<QProcess*> m_holders;
};

TEST_F(InstanceLock, FirstTakerHoldsItInTheRuntimeFolder) {
    EXPECT_TRUE(AcquireInstanceLock(m_name));
    EXPECT_TRUE(QFile::exists(LockPath()));
    EXPECT_TRUE(AcquireInstanceLock(m_name));  // asking again from the holder is fine

    QString answer;
    QProcess* other = StartHolder(&answer);
    EXPECT_EQ(answer, "busy");
    EXPECT_TRUE(other->waitForFinished(30000));
    EXPECT_EQ(other->exitCode(), 1);
}

TEST_F(InstanceLock, HeldByAnotherLiveProcessUntilItExits) {
    QString answer;
    QProcess* holder = StartHolder(&answer);
    ASSERT_EQ(answer, "held");
    EXPECT_FALSE(AcquireInstanceLock(m_name));

    holder->closeWriteChannel();  // the holder ends normally
    ASSERT_TRUE(holder->waitForFinished(30000));
    EXPECT_EQ(holder->exitCode(), 0);
    EXPECT_TRUE(AcquireInstanceLock(m_name));
}

TEST_F(InstanceLock, LockOfAKilledProcessIsTakenOver) {
    QString answer;
    QProcess* holder = StartHolder(&answer);
    ASSERT_EQ(answer, "held");
    holder->kill();
    ASSERT_TRUE(holder->waitForFinished(30000));
    ASSERT_TRUE(QFile::exists(LockPath()));  // left behind, as after a crash
    EXPECT_TRUE(AcquireInstanceLock(m_name));
}

TEST_F(InstanceLock, LockFileNamingADeadProcessIsTakenOver) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    QFile file(LockPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::number(child) + "\nquillon\n" + QSysInfo::machineHostName().toUtf8() +
               "\n");
    file.close();

    EXPECT_TRUE(AcquireInstanceLock(m_name));
    QString answer;
    StartHolder(&answer);
    EXPECT_EQ(answer, "busy");
}

TEST_F(InstanceLock, NameIsOneFileInTheFolder) {
    m_name = "../escape/" + m_name;
    EXPECT_TRUE(AcquireInstanceLock(m_name));
    QString flat = m_name;
    flat.replace('/', '_');
    EXPECT_TRUE(QFile::exists(QDir(RuntimeFolder().path()).filePath(flat + ".lock")));
}

}  // namespace
