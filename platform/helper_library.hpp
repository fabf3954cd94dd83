// SPDX-License-Identifier: GPL-3.0-or-later
// The program's small helper library (libhelper.so). The program never calls into it: whether
// it can be loaded is what the program looks at.
#pragma once

#include <QString>

// Loads libhelper.so from `folder` (empty: the folder of the running program), and when it is
// not there through the system's library search path. Only a library that is really ours (it
// exports quillon_helper_version) counts. Once loaded it stays loaded for the process's life.
bool LoadHelperLibrary(const QString& folder = {});
