// SPDX-License-Identifier: GPL-3.0-or-later
#include "process_maps.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace quillon::testing {

namespace {

// The parent of `pid` from /proc/<pid>/stat; the command name in brackets may hold spaces and
// brackets of its own, so the fields are counted from its last ')'.
qint64 ParentOf(const QString& pid) {
    QFile stat("/proc/" + pid + "/stat");
    // A process can exit between the listing of /proc and this read; its parent is then -1, a key
    // the walk in ProcessTree() does not reach from a real pid.
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QString text = QString::fromLocal8Bit(stat.readAll());
    // What follows the name is the state and then the parent: "42 (a) b) S 7 42" leaves "S", "7",
    // "42", so element 1 gives 7.
    const QStringList after = text.mid(text.lastIndexOf(')') + 1).split(' ', Qt::SkipEmptyParts);
    return after.size() > 1 ? after[1].toLongLong() : -1;
}

}  // namespace

std::vector<qint64> ProcessTree(qint64 root) {
    QMultiHash<qint64, qint64> children;
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number)
            children.insert(ParentOf(entry), pid);
    }
    // A breadth-first walk: the vector is both the result and the queue. It grows inside the loop,
    // so it is walked by index; a push_back may move the elements and would break iterators.
    std::vector<qint64> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (qint64 child : children.values(tree[i]))
            tree.push_back(child);
    }
    return tree;
}

QStringList MappedFiles(qint64 pid) {
    QFile maps(QString("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QSet<QString> files;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        // address perms offset dev inode path
        const qsizetype slash = line.indexOf('/');
        // Anonymous memory and entries such as [heap] have no slash and are skipped. A library has
        // one line for each mapped segment, which the set reduces to one path.
        if (slash >= 0)
            files.insert(QString::fromLocal8Bit(line.mid(slash)).trimmed());
    }
    QStringList sorted(files.begin(), files.end());
    sorted.sort();
    return sorted;
}

QStringList WebEngineAndOpenGlFiles(qint64 root) {
    static const QRegularExpression kNames(
        "^(libQt6WebEngine.*|libGL\\.so.*|libGLX_mesa.*|libEGL_mesa.*|libglapi.*|libgbm.*|"
        "libLLVM.*|libgallium.*|.*_dri\\.so)$");
    QStringList found;
    for (qint64 pid : ProcessTree(root)) {
        for (const QString& file : MappedFiles(pid)) {
            // The pattern is anchored and sees the file name alone, so folders do not count.
            // Helpers that share a library add it once, under the process where it was met first.
            if (kNames.match(QFileInfo(file).fileName()).hasMatch() && !found.contains(file))
                found << file;
        }
    }
    return found;
}

}  // namespace quillon::testing
