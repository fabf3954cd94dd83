// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <ostream>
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
    QProcess* StartHolder(QString* answer, const QProcessEnvironment& env =
                                               QProcessEnvironment::systemEnvironment()) {
        auto* holder = new QProcess;
        m_holders.push_back(holder);
        holder->setProcessEnvironment(env);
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

// Where the lock goes when the runtime folder is not the user's private one: the settings
// folder, never the shared temporary folder.
struct FolderCase {
    const char* what;
    // Makes $XDG_RUNTIME_DIR's value inside the scratch folder; empty: the variable is unset.
    QString (*runtime)(const QDir& scratch);
    bool inRuntime;  // else in the settings folder
};

void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.what;
}

QString MakeFolder(const QDir& scratch, QFileDevice::Permissions permissions) {
    const QString path = scratch.filePath(QStringLiteral("runtime"));
    EXPECT_TRUE(scratch.mkdir(QStringLiteral("runtime")));
    EXPECT_TRUE(QFile::setPermissions(path, permissions));
    return path;
}

constexpr QFileDevice::Permissions kOwnerOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

const FolderCase kFolderCases[] = {
    {"the user's own runtime folder",
     [](const QDir& scratch) { return MakeFolder(scratch, kOwnerOnly); }, true},
    {"no runtime folder", [](const QDir&) { return QString(); }, false},
    {"a runtime folder others may read",
     [](const QDir& scratch) {
         return MakeFolder(scratch, kOwnerOnly | QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                        QFileDevice::ReadOther | QFileDevice::ExeOther);
     },
     false},
    {"a runtime folder others may write",
     [](const QDir& scratch) {
         return MakeFolder(scratch, kOwnerOnly | QFileDevice::WriteOther | QFileDevice::ExeOther);
     },
     false},
    {"a relative runtime path", [](const QDir&) { return QStringLiteral("runtime"); }, false},
    {"a runtime path that is a file",
     [](const QDir& scratch) {
         const QString path = scratch.filePath(QStringLiteral("runtime"));
         QFile file(path);
         EXPECT_TRUE(file.open(QIODevice::WriteOnly));
         return path;
     },
     false},
    {"a missing runtime folder",
     [](const QDir& scratch) { return scratch.filePath(QStringLiteral("missing")); }, false},
};

class InstanceLockFolder : public InstanceLock, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(InstanceLockFolder, IsThePrivateOne) {
    const FolderCase& c = GetParam();
    QTemporaryDir scratchDir;
    ASSERT_TRUE(scratchDir.isValid());
    const QDir scratch(scratchDir.path());
    const QString runtime = c.runtime(scratch);
    const QString config = scratch.filePath(QStringLiteral("config"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty())
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("TMPDIR"), scratch.path());
    QString answer;
    StartHolder(&answer, env);
    ASSERT_EQ(answer, "held");

    const QString inRuntime = QDir(runtime).filePath(m_name + ".lock");
    const QString inSettings = config + "/Lorvane/" + m_name + ".lock";
    EXPECT_EQ(QFile::exists(inRuntime), c.inRuntime);
    EXPECT_EQ(QFile::exists(inSettings), !c.inRuntime);
    EXPECT_FALSE(QFile::exists(scratch.filePath(m_name + ".lock"))) << "in the shared folder";
}

INSTANTIATE_TEST_SUITE_P(Table, InstanceLockFolder, ::testing::ValuesIn(kFolderCases));

TEST_F(InstanceLock, AnotherUsersLockInTheSharedFolderDoesNotStopUs) {
    // Without a runtime folder, the shared temporary folder is where another user can get
    // first: a live process holds the lock there, and the folder where Qt would put a runtime
    // folder for us is taken by a file.
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    QProcessEnvironment other = QProcessEnvironment::systemEnvironment();
    other.insert(QStringLiteral("XDG_RUNTIME_DIR"), shared.path());
    QString answer;
    StartHolder(&answer, other);
    ASSERT_EQ(answer, "held");
    ASSERT_TRUE(QFile::exists(QDir(shared.path()).filePath(m_name + ".lock")));
    const passwd* user = getpwuid(geteuid());
    ASSERT_NE(user, nullptr);
    QFile squatter(QDir(shared.path()).filePath(QStringLiteral("runtime-") + user->pw_name));
    ASSERT_TRUE(squatter.open(QIODevice::WriteOnly));

    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    QProcessEnvironment ours = QProcessEnvironment::systemEnvironment();
    ours.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    ours.insert(QStringLiteral("TMPDIR"), shared.path());
    ours.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    StartHolder(&answer, ours);
    EXPECT_EQ(answer, "held");
    EXPECT_TRUE(QFile::exists(config.path() + "/Lorvane/" + m_name + ".lock"));
}

}  // namespace
