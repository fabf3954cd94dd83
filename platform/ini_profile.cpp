// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ini_profile.hpp"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <limits>

namespace {

// The settings file is a few hundred bytes; anything this large is not ours. Reading more
// would only cost memory, and rewriting a part of it would lose the rest.
constexpr qint64 kMaxProfileSize = 1024 * 1024;

enum class ReadResult { Ok, Missing, Refused };

ReadResult ReadProfile(const QString& path, QByteArray* data) {
    data->clear();
    if (path.isEmpty())
        return ReadResult::Refused;
    const QFileInfo info(path);
    if (!info.exists())
        return ReadResult::Missing;
    // A device or pipe could block or never end.
    if (!info.isFile())
        return ReadResult::Refused;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ReadResult::Refused;
    *data = file.read(kMaxProfileSize + 1);
    if (data->size() > kMaxProfileSize) {
        data->clear();
        return ReadResult::Refused;
    }
    return ReadResult::Ok;
}

// The file split at '\n'. Each line keeps a trailing '\r' if it had one, so CRLF files stay
// CRLF where they are not touched; the last element is what follows the last '\n' (empty when
// the file ends with a newline).
QList<QByteArray> SplitLines(const QByteArray& data) {
    return data.split('\n');
}

enum class LineKind { Other, Section, Key };

struct ParsedLine {
    LineKind kind = LineKind::Other;
    QString name;
    QString value;
};

ParsedLine ParseLine(const QByteArray& raw) {
    ParsedLine parsed;
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
        return parsed;
    if (line.startsWith(u'[')) {
        // A header without its ']' is not a header, nor a key: skipped.
        const qsizetype close = line.lastIndexOf(u']');
        if (close > 0) {
            parsed.kind = LineKind::Section;
            parsed.name = line.mid(1, close - 1).trimmed();
        }
        return parsed;
    }
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0)
        return parsed;  // no '=': neither a key nor a section
    parsed.kind = LineKind::Key;
    parsed.name = line.left(eq).trimmed();
    parsed.value = line.mid(eq + 1).trimmed();
    return parsed;
}

bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Where a key is, or would go, in the split file.
struct Location {
    qsizetype section = -1;    // the first matching header line
    qsizetype key = -1;        // the first matching key line in that section
    qsizetype lastEntry = -1;  // the section's last non-blank, non-comment line (or its header)
    QString value;
};

Location Find(const QList<QByteArray>& lines, const QString& section, const QString& key) {
    Location loc;
    const QString wantSection = section.trimmed();
    const QString wantKey = key.trimmed();
    bool inSection = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const ParsedLine parsed = ParseLine(lines[i]);
        if (parsed.kind == LineKind::Section) {
            if (inSection)
                break;  // the first matching section is the only one looked at
            if (SameName(parsed.name, wantSection)) {
                inSection = true;
                loc.section = i;
                loc.lastEntry = i;
            }
            continue;
        }
        if (!inSection || parsed.kind != LineKind::Key)
            continue;
        loc.lastEntry = i;
        if (SameName(parsed.name, wantKey)) {
            loc.key = i;
            loc.value = parsed.value;
            break;
        }
    }
    return loc;
}

bool LookUp(const QString& section, const QString& key, const QString& path, QString* value) {
    QByteArray data;
    if (ReadProfile(path, &data) != ReadResult::Ok)
        return false;
    const Location loc = Find(SplitLines(data), section, key);
    if (loc.key < 0)
        return false;
    *value = loc.value;
    return true;
}

int ParseLeadingInt(const QString& value) {
    qsizetype i = 0;
    while (i < value.size() && (value[i] == u' ' || value[i] == u'\t'))
        ++i;
    const bool negative = i < value.size() && value[i] == u'-';
    if (negative)
        ++i;
    // Accumulated as a negative number so that INT_MIN itself fits.
    constexpr int kMin = std::numeric_limits<int>::min();
    int result = 0;
    for (; i < value.size() && value[i] >= u'0' && value[i] <= u'9'; ++i) {
        const int digit = value[i].unicode() - u'0';
        if (result < (kMin + digit) / 10) {
            result = kMin;
            // Keep saturated but consume the remaining digits.
            continue;
        }
        result = result * 10 - digit;
    }
    if (negative)
        return result;
    return result == kMin ? std::numeric_limits<int>::max() : -result;
}

// Names and values must stay on their line and keep their meaning when read back.
bool Storable(const QString& text) {
    return !text.contains(u'\n') && !text.contains(u'\r') && !text.contains(QChar(0));
}

// Trimmed names that read back as the same section or key.
bool StorableSection(const QString& name) {
    return !name.isEmpty() && Storable(name) && !name.contains(u']');
}

bool StorableKey(const QString& name) {
    return !name.isEmpty() && Storable(name) && !name.contains(u'=') && !name.startsWith(u'[') &&
           !name.startsWith(u';') && !name.startsWith(u'#');
}

// Replaces the file's content with `out` atomically: readers see the old file or the new one.
bool ReplaceFile(const QString& path, const QByteArray& out) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(out) != out.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace

int GetPrivateProfileInt(const QString& section, const QString& key, int defaultValue,
                         const QString& path) {
    QString value;
    if (!LookUp(section, key, path, &value))
        return defaultValue;
    return ParseLeadingInt(value);
}

QString GetPrivateProfileString(const QString& section, const QString& key,
                                const QString& defaultValue, const QString& path) {
    QString value;
    if (!LookUp(section, key, path, &value))
        return defaultValue;
    return value;
}

bool WritePrivateProfileString(const QString& section, const QString& key, const QString& value,
                               const QString& path) {
    const QString sectionName = section.trimmed();
    const QString keyName = key.trimmed();
    if (!StorableSection(sectionName) || !StorableKey(keyName) || !Storable(value))
        return false;

    QByteArray data;
    if (ReadProfile(path, &data) == ReadResult::Refused)
        return false;

    QList<QByteArray> lines = SplitLines(data);
    const Location loc = Find(lines, sectionName, keyName);
    const QByteArray keyLine = (keyName + u'=' + value).toUtf8();
    if (loc.key >= 0) {
        const bool crlf = lines[loc.key].endsWith('\r');
        lines[loc.key] = crlf ? keyLine + '\r' : keyLine;
    } else if (loc.section >= 0) {
        // When the section's last entry is the file's unterminated last line, the new line
        // goes after it and takes over the role of the last line.
        lines.insert(loc.lastEntry + 1, keyLine);
    } else {
        // The last element is the text after the final '\n': empty for a well-ended file.
        if (!lines.last().isEmpty())
            lines.append(QByteArray());
        lines.last() = '[' + sectionName.toUtf8() + ']';
        lines.append(keyLine);
        lines.append(QByteArray());
    }
    return ReplaceFile(path, lines.join('\n'));
}

QList<ProfileEntry> GetPrivateProfileSection(const QString& section, const QString& path) {
    QList<ProfileEntry> entries;
    QByteArray data;
    if (ReadProfile(path, &data) != ReadResult::Ok)
        return entries;
    const QString wantSection = section.trimmed();
    bool inSection = false;
    for (const QByteArray& raw : SplitLines(data)) {
        const ParsedLine parsed = ParseLine(raw);
        if (parsed.kind == LineKind::Section) {
            if (inSection)
                break;  // the first matching section is the only one looked at
            inSection = SameName(parsed.name, wantSection);
        } else if (inSection && parsed.kind == LineKind::Key) {
            entries.append({parsed.name, parsed.value});
        }
    }
    return entries;
}

bool WritePrivateProfileSection(const QString& section, const QList<ProfileEntry>& entries,
                                const QString& path) {
    const QString sectionName = section.trimmed();
    if (!StorableSection(sectionName))
        return false;
    QList<QByteArray> keyLines;
    for (const ProfileEntry& entry : entries) {
        const QString keyName = entry.first.trimmed();
        if (!StorableKey(keyName) || !Storable(entry.second))
            return false;
        keyLines.append((keyName + u'=' + entry.second).toUtf8());
    }

    QByteArray data;
    if (ReadProfile(path, &data) == ReadResult::Refused)
        return false;
    QList<QByteArray> lines = SplitLines(data);

    // The first matching header, and the section's own lines up to the next header.
    qsizetype header = -1;
    qsizetype end = lines.size();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const ParsedLine parsed = ParseLine(lines[i]);
        if (parsed.kind != LineKind::Section)
            continue;
        if (header >= 0) {
            end = i;
            break;
        }
        if (SameName(parsed.name, sectionName))
            header = i;
    }

    if (header < 0) {
        // The last element is the text after the final '\n': empty for a well-ended file.
        if (!lines.last().isEmpty())
            lines.append(QByteArray());
        lines.last() = '[' + sectionName.toUtf8() + ']';
        lines.append(keyLines);
        lines.append(QByteArray());
        return ReplaceFile(path, lines.join('\n'));
    }

    QList<QByteArray> body;
    for (qsizetype i = header + 1; i < end; ++i) {
        if (ParseLine(lines[i]).kind != LineKind::Key)
            body.append(lines[i]);
    }
    if (lines[header].endsWith('\r')) {
        for (QByteArray& line : keyLines)
            line.append('\r');
    }
    // When the header is the file's unterminated last line, the new lines follow it and the
    // last of them becomes the unterminated last line.
    QList<QByteArray> out = lines.mid(0, header + 1);
    out.append(keyLines);
    out.append(body);
    out.append(lines.mid(end));
    return ReplaceFile(path, out.join('\n'));
}
