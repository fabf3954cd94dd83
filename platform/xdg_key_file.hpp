// SPDX-License-Identifier: GPL-3.0-or-later
// The key files of the freedesktop.org desktop (desktop entries, mimeapps.list,
// mimeinfo.cache): "[Group]" lines, "Key=Value" lines, '#' comments. Only what finding and
// starting a link handler needs.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

class XdgKeyFile {
  public:
    // The value of `key` in `group`, as written (escapes left in). Group names match exactly;
    // keys exactly or, for MIME types, ignoring case. When a group or key appears twice, the
    // first one counts.
    std::optional<QString> Value(const QString& group, const QString& key,
                                 Qt::CaseSensitivity keyCase = Qt::CaseSensitive) const;

    // Adds a line's key and value to `group`.
    void Add(const QString& group, const QString& key, const QString& value);

  private:
    struct Entry {
        QString group;
        QString key;
        QString value;
    };
    QList<Entry> m_entries;
};

// Reads the key file at `path`; nullopt when it is missing, not a plain file, unreadable or
// too large to be one (they are a few kilobytes).
std::optional<XdgKeyFile> ReadXdgKeyFile(const QString& path);
// The same from the file's bytes.
XdgKeyFile ParseXdgKeyFile(const QByteArray& data);

// A string value with its escapes resolved: \s \n \t \r \\ (a backslash before anything else
// stays as it is).
QString UnescapeXdgString(const QString& value);

// A ';'-separated list value ("a.desktop;b.desktop;"), without empty items and blanks around
// items; "\;" is a ';' inside an item.
QStringList SplitXdgList(const QString& value);
