// SPDX-License-Identifier: GPL-3.0-or-later
// Private registry files for a test: XDG_CONFIG_HOME and XDG_CONFIG_DIRS point into a temporary
// folder for the object's lifetime, so neither the user's files nor /etc/xdg take part.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <optional>

namespace quillon::testing {

class RegistryFolders {
  public:
    RegistryFolders() : m_oldHome(Saved("XDG_CONFIG_HOME")), m_oldDirs(Saved("XDG_CONFIG_DIRS")) {
        EXPECT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkpath(QStringLiteral("user"));
        QDir(m_dir.path()).mkpath(QStringLiteral("system"));
        qputenv("XDG_CONFIG_HOME", UserFolder().toUtf8());
        qputenv("XDG_CONFIG_DIRS", SystemFolder().toUtf8());
    }

    ~RegistryFolders() {
        Restore("XDG_CONFIG_HOME", m_oldHome);
        Restore("XDG_CONFIG_DIRS", m_oldDirs);
    }

    RegistryFolders(const RegistryFolders&) = delete;
    RegistryFolders& operator=(const RegistryFolders&) = delete;

    QString UserFolder() const { return m_dir.filePath(QStringLiteral("user")); }
    QString SystemFolder() const { return m_dir.filePath(QStringLiteral("system")); }
    static QString FileIn(const QString& folder) {
        return folder + QStringLiteral("/Lorvane/registry.ini");
    }

    // Writes the registry file in the user's (or the system) folder with exactly these bytes.
    void WriteUser(const QByteArray& content) { Write(FileIn(UserFolder()), content); }
    void WriteSystem(const QByteArray& content) { Write(FileIn(SystemFolder()), content); }

  private:
    static std::optional<QByteArray> Saved(const char* name) {
        if (!qEnvironmentVariableIsSet(name))
            return std::nullopt;
        return qgetenv(name);
    }
    static void Restore(const char* name, const std::optional<QByteArray>& value) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    static void Write(const QString& path, const QByteArray& content) {
        QDir().mkpath(path.left(path.lastIndexOf(u'/')));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        ASSERT_EQ(file.write(content), content.size());
    }

    QTemporaryDir m_dir;
    std::optional<QByteArray> m_oldHome;
    std::optional<QByteArray> m_oldDirs;
};

}  // namespace quillon::testing
