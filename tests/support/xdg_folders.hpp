// SPDX-License-Identifier: GPL-3.0-or-later
// A private XDG world for one test: HOME and the XDG config and data folders point into a
// temporary folder for the object's lifetime and XDG_CURRENT_DESKTOP is unset, so neither the
// user's files nor /etc/xdg or /usr/share take part. Everything is put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <map>
#include <optional>
#include <string>

namespace quillon::testing {

class XdgFolders {
  public:
    XdgFolders() {
        EXPECT_TRUE(m_dir.isValid());
        for (const char* name : kVariables) {
            m_saved[name] =
                qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
        }
        for (const char* folder : {"home", "config", "etc-xdg", "data", "share"})
            QDir(m_dir.path()).mkpath(QString::fromLatin1(folder));
        qputenv("HOME", Home().toUtf8());
        qputenv("XDG_CONFIG_HOME", ConfigHome().toUtf8());
        qputenv("XDG_CONFIG_DIRS", ConfigDir().toUtf8());
        qputenv("XDG_DATA_HOME", DataHome().toUtf8());
        qputenv("XDG_DATA_DIRS", DataDir().toUtf8());
        qunsetenv("XDG_CURRENT_DESKTOP");
    }

    ~XdgFolders() {
        for (const auto& [name, value] : m_saved) {
            if (value)
                qputenv(name.c_str(), *value);
            else
                qunsetenv(name.c_str());
        }
    }

    XdgFolders(const XdgFolders&) = delete;
    XdgFolders& operator=(const XdgFolders&) = delete;

    QString Root() const { return m_dir.path(); }
    QString Home() const { return m_dir.filePath(QStringLiteral("home")); }
    QString ConfigHome() const { return m_dir.filePath(QStringLiteral("config")); }
    QString ConfigDir() const { return m_dir.filePath(QStringLiteral("etc-xdg")); }
    QString DataHome() const { return m_dir.filePath(QStringLiteral("data")); }
    QString DataDir() const { return m_dir.filePath(QStringLiteral("share")); }

    // Writes `path` with exactly these bytes, making its folders.
    static void Write(const QString& path, const QByteArray& content) {
        QDir().mkpath(path.left(path.lastIndexOf(u'/')));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        ASSERT_EQ(file.write(content), content.size());
    }

  private:
    static constexpr const char* kVariables[] = {
        "HOME",          "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS",
        "XDG_DATA_HOME", "XDG_DATA_DIRS",   "XDG_CURRENT_DESKTOP"};

    QTemporaryDir m_dir;
    std::map<std::string, std::optional<QByteArray>> m_saved;
};

}  // namespace quillon::testing
