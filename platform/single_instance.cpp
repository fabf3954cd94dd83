// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/single_instance.hpp"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>
#include <map>
#include <memory>

namespace {

QString LockFolder() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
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

    auto lock = std::make_unique<QLockFile>(QDir(LockFolder()).filePath(fileName + ".lock"));
    // Never stale by age, only when the process that wrote it is gone: the program runs for
    // weeks.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return false;
    held.emplace(fileName, std::move(lock));
    return true;
}
