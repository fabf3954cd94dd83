// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/res_folder.hpp"

#include <QCoreApplication>

// Builds the path from the executable's folder, not the working directory.
QString ResFolder() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/res/");
}
