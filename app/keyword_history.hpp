// SPDX-License-Identifier: GPL-3.0-or-later
// The keywords the user searched with, most recent first, kept in the settings file's
// [HISTORY] section as keys "1" (the most recent) to "50". Each value is the keyword between
// double quotes; a backslash is written twice, and a control character or an unpaired surrogate
// as a backslash, 'u' and four upper-case hex digits (a tab: backslash u0009). The quotes keep
// blanks at either end; nothing else in a keyword means anything to the settings file, whose
// keys only start a line and whose values end at the line's end.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

constexpr int KEYWORD_HISTORY_SIZE = 50;

// Puts `keyword` at the top of `history`. An entry that differs from it only in case goes: the
// servers match keywords without regard to case, so both would find the same, and the user's
// latest spelling is the one kept. The oldest entries beyond KEYWORD_HISTORY_SIZE go. An empty
// keyword changes nothing.
void AddToKeywordHistory(QStringList& history, const QString& keyword);

// One keyword as it is written in the settings file, and back; nullopt for a value that is not
// one this program writes.
QString EncodeHistoryEntry(const QString& keyword);
std::optional<QString> DecodeHistoryEntry(const QString& value);

// The history in the settings file at `path`: keys "1" to "50" in order, each cut to `maxChars`.
// Missing, damaged or empty entries, and repeats of an earlier entry, are left out.
QStringList LoadKeywordHistory(const QString& path, int maxChars);

// Writes the history (at most KEYWORD_HISTORY_SIZE entries) as the whole [HISTORY] section,
// keeping every other line of the file; the file is replaced atomically. False when nothing
// was written.
bool SaveKeywordHistory(const QStringList& history, const QString& path);
