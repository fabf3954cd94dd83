// SPDX-License-Identifier: GPL-3.0-or-later
// Which application the desktop opens a MIME type (or a URL scheme, "x-scheme-handler/<scheme>")
// with, found the way freedesktop.org desktops find it; `xdg-mime query default <type>` gives
// the same answer for the common set-ups.
//
// The mimeapps.list files, most important first: in $XDG_CONFIG_HOME (else ~/.config), then
// each folder of $XDG_CONFIG_DIRS (else /etc/xdg), then "applications" in $XDG_DATA_HOME (else
// ~/.local/share), then "applications" in each folder of $XDG_DATA_DIRS (else /usr/local/share
// and /usr/share). In each folder "<desktop>-mimeapps.list" for every name of
// $XDG_CURRENT_DESKTOP (lower case) comes before "mimeapps.list". Relative folders in these
// variables are ignored.
//
// The application:
//  1. the first desktop id under [Default Applications] of the type, file after file and in
//     each file's order, whose desktop entry is installed;
//  2. else the first such id under [Added Associations] ("<desktop>-" files have none);
//  3. else the first such id in the "mimeinfo.cache" of each applications folder, in order.
// An id under [Removed Associations] of the type in a file, or in a more important one, is
// passed over in that file and all later ones (the cache comes after all files).
//
// A desktop id is found in the applications folders in the same order, the first folder that
// has it winning; "vendor-app.desktop" may also be "vendor/app.desktop". An id with a '/' or
// not ending in ".desktop" is no id.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "platform/desktop_entry.hpp"

inline const QString kEd2kLinkType = QStringLiteral("x-scheme-handler/ed2k");

// The mimeapps.list files in the order they count (whether they exist or not).
QStringList MimeAppsListFiles();
// The applications folders desktop entries are found in, in order.
QStringList ApplicationFolders();

// The file of desktop id `id`, or nullopt when no applications folder has it.
std::optional<QString> FindDesktopEntryFile(const QString& id);

// The desktop's application for `mimeType`, or nullopt when it has none.
std::optional<DesktopEntry> DefaultApplicationFor(const QString& mimeType);
