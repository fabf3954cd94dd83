// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/app_settings.hpp"

#include <QDir>

#include "platform/app_folders.hpp"
#include "platform/ini_profile.hpp"

namespace {
const QString kSection = QStringLiteral("OPTIONS");
const QString kFullScreenKey = QStringLiteral("FullScreen");
}  // namespace

QString SettingsFilePath() {
    return QString::fromStdString(SettingsFile("config.ini"));
}

int LoadSettings() {
    if (const QString folder = QString::fromStdString(SettingsFolder()); !folder.isEmpty())
        QDir().mkpath(folder);
    return GetPrivateProfileInt(kSection, kFullScreenKey, 0, SettingsFilePath());
}

void SaveSettings(int fullScreen) {
    WritePrivateProfileString(kSection, kFullScreenKey, QString::number(fullScreen),
                              SettingsFilePath());
}
