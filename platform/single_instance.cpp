// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/single_instance.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <map>
#include <memory>

#include "platform/app_folders.hpp"

namespace {

// A folder no other user can put files into: ours, and writable by nobody else.
bool IsPrivateFolder(const QString& path, bool ownerOnly) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    if (info.st_uid != ::geteuid())
        return false;
    const mode_t others = ownerOnly ? (S_IRWXG | S_IRWXO) : S_IWOTH;
    return (info.st_mode & others) == 0;
}

// The runtime folder as the XDG rules describe it (absolute, the user's, mode 0700), else the
// settings folder, created when missing. Never a shared folder such as /tmp: there another
// user could make the lock first and keep the program from starting. Empty when neither is
// usable.
QString LockFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && IsPrivateFolder(runtime, true))
        return runtime;
    const QString settings = QFile::decodeName(QByteArray::fromStdString(SettingsFolder()));
    if (settings.isEmpty() || !QDir().mkpath(settings) || !IsPrivateFolder(settings, false))
        return {};
    return settings;
}

// The locks this process holds. Never emptied: a lock is released only by the process ending
// (the file is removed at exit, or found stale after a crash).
std::map<QString, std::unique_ptr<QLockFile>>& HeldLocks() {
    static std::map<QString, std::unique_ptr<QLockFile>> locks;
    return locks;
}

}  // namespace

bool AcquireInstanceLock(const QString& name) {
    // The name becomes one file name inside the folder, never a path elsewhere.
    QString fileName = name;
    fileName.replace(u'/', u'_');
    if (fileName.isEmpty())
        fileName = QStringLiteral("_");

    auto& held = HeldLocks();
    if (held.count(fileName) != 0)
        return true;

    const QString folder = LockFolder();
    if (folder.isEmpty())
        return true;  // nowhere private to keep it: run unguarded rather than not at all
    auto lock = std::make_unique<QLockFile>(QDir(folder).filePath(fileName + ".lock"));
    // Never stale by age, only when the process that wrote it is gone: the program runs for
    // weeks.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return lock->error() != QLockFile::LockFailedError;
    held.emplace(fileName, std::move(lock));
    return true;
}
