// SPDX-License-Identifier: GPL-3.0-or-later
// The skin pictures and local pages shipped beside the program.
#pragma once

#include <QString>

// "<the running program's folder>/res/", with the trailing slash.
QString ResFolder();
