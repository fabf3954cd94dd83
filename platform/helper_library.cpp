// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/helper_library.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>

namespace {

constexpr char kHelperFileName[] = "libhelper.so";
constexpr char kHelperSymbol[] = "quillon_helper_version";

QString ProgramFolder() {
    if (QCoreApplication::instance() != nullptr)
        return QCoreApplication::applicationDirPath();
    // Before the application object exists Qt does not know; the kernel does.
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return exe.isEmpty() ? QString() : QFileInfo(exe).absolutePath();
}

// A QLibrary going out of scope does not unload, so the library stays for the process's life.
bool TryLoad(const QString& fileName) {
    QLibrary library(fileName);
    if (!library.load())
        return false;
    // Some other package's libhelper.so on the search path is not ours.
    if (library.resolve(kHelperSymbol) != nullptr)
        return true;
    library.unload();
    return false;
}

}  // namespace

bool LoadHelperLibrary(const QString& folder) {
    const QString where = folder.isEmpty() ? ProgramFolder() : folder;
    if (!where.isEmpty()) {
        const QString inFolder = QDir(where).absoluteFilePath(kHelperFileName);
        if (QFileInfo(inFolder).isFile() && TryLoad(inFolder))
            return true;
    }
    // A bare file name makes the dynamic loader search its usual places.
    return TryLoad(QString::fromLatin1(kHelperFileName));
}
