// SPDX-License-Identifier: GPL-3.0-or-later
// Where the program keeps its own files, by the XDG rules. Plain C++, so that the command-line
// tool finds the same settings as the window without linking a toolkit.
#pragma once

#include <string>
#include <string_view>

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config when $HOME is one; empty
// when neither names a folder (a relative path in these variables is invalid and ignored).
std::string UserConfigHome();

// The program's settings folder, "Lorvane" in the user's configuration home; empty when there
// is none.
std::string SettingsFolder();

// `name` in the settings folder; empty when there is no settings folder.
std::string SettingsFile(std::string_view name);
