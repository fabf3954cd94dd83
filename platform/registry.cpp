// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/registry.hpp"

#include "platform/app_folders.hpp"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

namespace {

const QString kRegistryFile = QStringLiteral("Lorvane/registry.ini");
const QString kRootSection = QStringLiteral("HKEY_LOCAL_MACHINE\\");

// A registry file is small; anything larger is not one, and is not read at all rather than
// read in part.
constexpr qint64 kMaxRegistryFileSize = 1024 * 1024;

// The XDG rules: a relative path in these variables is invalid and ignored.
bool UsableFolder(const QString& folder) {
    return !folder.isEmpty() && QDir::isAbsolutePath(folder);
}

bool ReadRegistryFile(const QString& path, QByteArray* data) {
    const QFileInfo info(path);
    // A device or pipe could block or never end.
    if (!info.exists() || !info.isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *data = file.read(kMaxRegistryFileSize + 1);
    if (data->size() > kMaxRegistryFileSize)
        return false;
    // Editors on some systems start UTF-8 files with a byte order mark.
    if (data->startsWith("\xEF\xBB\xBF"))
        data->remove(0, 3);
    return true;
}

bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString SectionFor(const QString& keyPath) {
    QString path = keyPath.trimmed();
    if (path.endsWith(u'\\'))
        path.chop(1);
    return path.isEmpty() ? QString() : kRootSection + path;
}

// What one file says about a key: whether it has the key's section and, when a value was
// asked for, that value if the section has it.
struct FileAnswer {
    bool hasSection = false;
    std::optional<QString> value;
};

FileAnswer LookIn(const QByteArray& data, const QString& section, const QString& valueName) {
    FileAnswer answer;
    const QList<QByteArray> lines = data.split('\n');
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            // Only the first section of that name counts, as in the settings file.
            if (answer.hasSection)
                break;
            const qsizetype close = line.lastIndexOf(u']');
            if (close > 0 && SameName(line.mid(1, close - 1).trimmed(), section))
                answer.hasSection = true;
            continue;
        }
        if (!answer.hasSection || valueName.isEmpty())
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        if (SameName(line.left(eq).trimmed(), valueName)) {
            answer.value = line.mid(eq + 1).trimmed();
            break;
        }
    }
    return answer;
}

// The answer of the first file that has the key's section.
FileAnswer LookUp(const QString& keyPath, const QString& valueName) {
    const QString section = SectionFor(keyPath);
    if (section.isEmpty())
        return {};
    for (const QString& path : RegistryFiles()) {
        QByteArray data;
        if (!ReadRegistryFile(path, &data))
            continue;
        FileAnswer answer = LookIn(data, section, valueName.trimmed());
        if (answer.hasSection)
            return answer;
    }
    return {};
}

// A registry string ends at its first NUL, so a value with one in it cannot be what the file
// meant; a path cut there would even name another program.
std::optional<QString> ReadValue(const QString& keyPath, const QString& name) {
    if (name.trimmed().isEmpty())
        return std::nullopt;
    std::optional<QString> value = LookUp(keyPath, name).value;
    if (value && value->contains(QChar(0)))
        return std::nullopt;
    return value;
}

}  // namespace

QStringList RegistryFiles() {
    QStringList folders;
    const QString home = QString::fromStdString(UserConfigHome());
    if (!home.isEmpty())
        folders.append(home);

    QStringList system;
    for (const QString& folder :
         qEnvironmentVariable("XDG_CONFIG_DIRS").split(u':', Qt::SkipEmptyParts)) {
        if (UsableFolder(folder))
            system.append(folder);
    }
    if (system.isEmpty())
        system.append(QStringLiteral("/etc/xdg"));
    folders.append(system);

    QStringList files;
    for (const QString& folder : folders)
        files.append(folder + u'/' + kRegistryFile);
    return files;
}

bool RegistryKeyExists(const QString& keyPath) {
    return LookUp(keyPath, QString()).hasSection;
}

std::optional<QString> ReadRegistryPathValue(const QString& keyPath, const QString& name,
                                             int bufferBytes) {
    std::optional<QString> value = ReadValue(keyPath, name);
    if (!value || value->toUtf8().size() + 1 > bufferBytes)
        return std::nullopt;
    return value;
}

std::optional<QString> ReadRegistryWideValue(const QString& keyPath, const QString& name,
                                             int bufferBytes) {
    std::optional<QString> value = ReadValue(keyPath, name);
    if (!value || (value->size() + 1) * 2 > bufferBytes)
        return std::nullopt;
    return value;
}
