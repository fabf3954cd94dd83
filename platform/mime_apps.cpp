// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/mime_apps.hpp"

#include <QDir>
#include <QFileInfo>
#include <vector>

#include "platform/xdg_key_file.hpp"

namespace {

// Picks the installed application that opens a MIME type. Environment variables give the config
// and data folders, and from these comes one ordered list of mimeapps.list files, strongest first.
// DefaultApplicationFor searches them for defaults, then for added associations, and last turns to
// the mimeinfo.cache files. A candidate id counts only when its desktop entry file is found and
// read, so an id left behind by an uninstalled application gives way to the next. No result is
// kept between calls: the environment and files are read anew.
const QString kDefaultGroup = QStringLiteral("Default Applications");
const QString kAddedGroup = QStringLiteral("Added Associations");
const QString kRemovedGroup = QStringLiteral("Removed Associations");
const QString kCacheGroup = QStringLiteral("MIME Cache");

// Longer than any file name may be, so no file has it.
constexpr qsizetype kMaxIdLength = 255;

// A relative path would depend on the working directory, so it is treated as if it were not set.
bool UsableFolder(const QString& folder) {
    return !folder.isEmpty() && QDir::isAbsolutePath(folder);
}

QString FolderFromEnvironment(const char* name, const QString& fallback) {
    const QString value = qEnvironmentVariable(name);
    return UsableFolder(value) ? value : fallback;
}

// A colon-separated list of folders; `fallback` when the variable is unset or empty.
QStringList FoldersFromEnvironment(const char* name, const QStringList& fallback) {
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty())
        return fallback;
    // A variable that is set but names only relative folders gives an empty list, not the
    // fallback.
    QStringList folders;
    for (const QString& folder : value.split(u':')) {
        if (UsableFolder(folder))
            folders.append(folder);
    }
    return folders;
}

QStringList ConfigFolders() {
    return QStringList{FolderFromEnvironment("XDG_CONFIG_HOME", QDir::homePath() + "/.config")} +
           FoldersFromEnvironment("XDG_CONFIG_DIRS", {QStringLiteral("/etc/xdg")});
}

QStringList DataFolders() {
    return QStringList{FolderFromEnvironment("XDG_DATA_HOME", QDir::homePath() + "/.local/share")} +
           FoldersFromEnvironment(
               "XDG_DATA_DIRS", {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")});
}

QStringList DesktopNames() {
    QStringList names;
    for (const QString& name : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':')) {
        // A '/' in the name would make the list file's path lead into another folder.
        if (!name.isEmpty() && !name.contains(u'/'))
            names.append(name.toLower());
    }
    return names;
}

struct ListFile {
    QString path;
    bool desktopSpecific = false;  // has defaults only
};

// The order is the precedence: config folders before data folders, and within a folder the
// desktops' own files before the general one. With XDG_CURRENT_DESKTOP "A:B", each folder gives
// a-mimeapps.list, b-mimeapps.list, then mimeapps.list.
std::vector<ListFile> ListFiles() {
    std::vector<ListFile> files;
    QStringList folders = ConfigFolders();
    for (const QString& folder : ApplicationFolders())
        folders.append(folder);
    const QStringList desktops = DesktopNames();
    for (const QString& folder : folders) {
        for (const QString& desktop : desktops)
            files.push_back({folder + u'/' + desktop + QStringLiteral("-mimeapps.list"), true});
        files.push_back({folder + QStringLiteral("/mimeapps.list"), false});
    }
    return files;
}

bool IsDesktopId(const QString& id) {
    // ".desktop" alone is 8 characters, so something must stand before it. Without a '/', the id
    // cannot spell out a path of its own.
    return id.size() > 8 && id.size() <= kMaxIdLength && id.endsWith(QStringLiteral(".desktop")) &&
           !id.contains(u'/') && !id.contains(QChar(0));
}

// `rest` of an id inside `folder`: the file itself, or a '-' read as a subfolder.
std::optional<QString> FindIn(const QString& folder, const QString& rest) {
    const QString direct = folder + u'/' + rest;
    if (QFileInfo(direct).isFile())
        return direct;
    // For "a-b-c.desktop" this tries "b-c.desktop" inside a/, then "c.desktop" inside a-b/. A dash
    // at the very start ends the loop, as its folder name would be empty. The recursion ends
    // because the rest gets shorter each time.
    for (qsizetype dash = rest.indexOf(u'-'); dash > 0; dash = rest.indexOf(u'-', dash + 1)) {
        const QString part = rest.left(dash);
        // Never out of the applications folder.
        if (part == u"." || part == u"..")
            continue;
        const QString sub = folder + u'/' + part;
        if (!QFileInfo(sub).isDir())
            continue;
        if (std::optional<QString> found = FindIn(sub, rest.mid(dash + 1)))
            return found;
    }
    return std::nullopt;
}

std::optional<DesktopEntry> InstalledEntry(const QString& id) {
    if (!IsDesktopId(id))
        return std::nullopt;
    const std::optional<QString> path = FindDesktopEntryFile(id);
    if (!path)
        return std::nullopt;
    // Only the first file found for the id is read; if that gives no entry, later folders are not
    // tried.
    return ReadDesktopEntry(*path, id);
}

QStringList IdsFor(const XdgKeyFile& file, const QString& group, const QString& mimeType) {
    // MIME types are the same whatever their case.
    return SplitXdgList(file.Value(group, mimeType, Qt::CaseInsensitive).value_or(QString()));
}

std::optional<DesktopEntry> FirstInstalled(const QStringList& ids, const QStringList& removed) {
    for (const QString& id : ids) {
        if (removed.contains(id))
            continue;
        if (std::optional<DesktopEntry> entry = InstalledEntry(id))
            return entry;
    }
    return std::nullopt;
}

}  // namespace

QStringList MimeAppsListFiles() {
    QStringList paths;
    for (const ListFile& file : ListFiles())
        paths.append(file.path);
    return paths;
}

QStringList ApplicationFolders() {
    QStringList folders;
    for (const QString& folder : DataFolders())
        folders.append(folder + QStringLiteral("/applications"));
    return folders;
}

std::optional<QString> FindDesktopEntryFile(const QString& id) {
    if (!IsDesktopId(id))
        return std::nullopt;
    for (const QString& folder : ApplicationFolders()) {
        if (std::optional<QString> found = FindIn(folder, id))
            return found;
    }
    return std::nullopt;
}

std::optional<DesktopEntry> DefaultApplicationFor(const QString& mimeType) {
    // Read once, so that both passes below see the same contents; `lists[i]` belongs to
    // `files[i]`.
    const std::vector<ListFile> files = ListFiles();
    std::vector<std::optional<XdgKeyFile>> lists;
    for (const ListFile& file : files)
        lists.push_back(ReadXdgKeyFile(file.path));

    // Grows along the walk, so a removal strikes ids in its own file and in weaker ones, but not
    // in stronger files already passed.
    QStringList removed;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!lists[i])
            continue;
        if (!files[i].desktopSpecific)
            removed += IdsFor(*lists[i], kRemovedGroup, mimeType);
        if (auto entry = FirstInstalled(IdsFor(*lists[i], kDefaultGroup, mimeType), removed))
            return entry;
    }

    // Started afresh, or removals from weak files would strike additions made in stronger ones.
    // When this pass finds nothing, the list holds the removals of every general file, and all of
    // them apply to the caches.
    removed.clear();
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!lists[i] || files[i].desktopSpecific)
            continue;
        removed += IdsFor(*lists[i], kRemovedGroup, mimeType);
        if (auto entry = FirstInstalled(IdsFor(*lists[i], kAddedGroup, mimeType), removed))
            return entry;
    }

    // What the installed applications say they open, as update-desktop-database collected it.
    for (const QString& folder : ApplicationFolders()) {
        const std::optional<XdgKeyFile> cache =
            ReadXdgKeyFile(folder + QStringLiteral("/mimeinfo.cache"));
        if (!cache)
            continue;
        if (auto entry = FirstInstalled(IdsFor(*cache, kCacheGroup, mimeType), removed))
            return entry;
    }
    return std::nullopt;
}
