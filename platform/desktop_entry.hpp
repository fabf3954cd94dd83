// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop entries of applications (the freedesktop.org ".desktop" files) and their command
// lines: what the desktop would run to open a link with an application.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

struct DesktopEntry {
    QString id;    // "vendor-app.desktop"
    QString path;  // the file it was read from
    QString name;  // Name=, unescaped; the id when there is none
    QString icon;  // Icon=, unescaped
    QString exec;  // Exec=, as written (escapes left in: the command line resolves them)
};

// The application entry in the file at `path`, read as desktop id `id`. nullopt when the file
// is no application the desktop would offer: missing or unreadable, no "[Desktop Entry]" group,
// Type other than "Application", Hidden=true (the user deleted it), no Exec= key, or a TryExec=
// program that is not installed.
std::optional<DesktopEntry> ReadDesktopEntry(const QString& path, const QString& id);

// The command line that opens `url` with `entry`: program first, each argument whole, for
// starting without a shell. The Exec= value is read by the desktop's rules: the string escapes,
// then blanks between arguments and double quotes around them (inside quotes \" \` \$ \\ stand
// for the character), then the field codes: %u %U %f %F are the url, always inside the one
// argument they stand in, whatever it contains; %i is "--icon" and the icon as two arguments
// (nothing without an icon); %c the name; %k the entry's file; %% a '%'; the old %d %D %n %N
// %v %m are dropped. A code inside double quotes stands for its value shell-quoted as GLib
// quotes it ('...' with each ' as '\''), since such an argument is commonly a shell's command
// ("sh -c \"client %u\""), and a link must never become shell code there. Unlike GLib the
// quoted value is not read again, so a '"' or '\' in it stays as it is. When the line names
// none of %u %U %f %F the url is added as the last argument, since a link handler started
// without its link would be of no use.
// nullopt when the line is no command: empty, an unclosed quote, a '%' at its end or an unknown
// field code.
std::optional<QStringList> DesktopEntryCommand(const DesktopEntry& entry, const QString& url);

// The file of a command's program: as given when it is an absolute path, else found on PATH;
// empty when there is no such program or it cannot be run.
QString ProgramFile(const QString& program);
