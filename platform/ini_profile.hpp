// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file is a Windows-style INI file ("[Section]" headers, "key=value" lines). These
// read and write it the way the Windows profile calls do, so the settings code can stay as it
// is: names match case-insensitively, blanks around names and values do not count, a missing
// file, section or key gives the caller's default, and the first matching section or key wins.
#pragma once

#include <QList>
#include <QString>
#include <utility>

// The value's leading decimal digits (after blanks and an optional '-'), saturated to int; a
// value without digits is 0. The default only when the key is missing (or the file cannot be
// read, or `path` is empty).
int GetPrivateProfileInt(const QString& section, const QString& key, int defaultValue,
                         const QString& path);

// The value with surrounding blanks removed, or `defaultValue` when the key is missing.
QString GetPrivateProfileString(const QString& section, const QString& key,
                                const QString& defaultValue, const QString& path);

// Sets key=value: replaces the key's line in place, or adds the key at the end of its section,
// or adds the section at the end of the file, creating the file (not its folder) when needed.
// Every other line is kept byte for byte. The file is replaced atomically. False when nothing
// was written: empty path, names or value that cannot be stored on one line, a file too large
// or not a regular file, or a write error.
bool WritePrivateProfileString(const QString& section, const QString& key,
                               const QString& value, const QString& path);

// One key=value line of a section.
using ProfileEntry = std::pair<QString, QString>;

// Every key of the first matching section, in file order, names and values without surrounding
// blanks; empty when the file, the section or its keys are missing.
QList<ProfileEntry> GetPrivateProfileSection(const QString& section, const QString& path);

// Replaces every key line of the first matching section with `entries`, in order, right after
// its header (comments and blank lines in the section stay, after them), or adds the section at
// the end of the file. Every line outside the section is kept byte for byte, and the file is
// replaced atomically, once. The new lines end in "\r\n" when the header does. False, and
// nothing written, on the same grounds as WritePrivateProfileString for any entry.
bool WritePrivateProfileSection(const QString& section, const QList<ProfileEntry>& entries,
                                const QString& path);
