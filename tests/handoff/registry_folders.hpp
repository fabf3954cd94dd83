// SPDX-License-Identifier: GPL-3.0-or-later
// Private registry files for a test, in a private XDG world (xdg_folders.hpp): neither the
// user's files nor /etc/xdg take part, and no link handler of the desktop running the tests
// either.
#pragma once

#include <QByteArray>
#include <QString>

#include "xdg_folders.hpp"

namespace quillon::testing {

class RegistryFolders : public XdgFolders {
  public:
    QString UserFolder() const { return ConfigHome(); }
    QString SystemFolder() const { return ConfigDir(); }
    static QString FileIn(const QString& folder) {
        return folder + QStringLiteral("/Lorvane/registry.ini");
    }

    // Writes the registry file in the user's (or the system) folder with exactly these bytes.
    void WriteUser(const QByteArray& content) { Write(FileIn(UserFolder()), content); }
    void WriteSystem(const QByteArray& content) { Write(FileIn(SystemFolder()), content); }
};

}  // namespace quillon::testing
