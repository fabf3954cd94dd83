// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/app_settings.hpp"

#include "platform/ini_profile.hpp"
#include "widgets/skin_util.hpp"

namespace {
const QString kSection = QStringLiteral("OPTIONS");
const QString kFullScreenKey = QStringLiteral("FullScreen");
}  // namespace

QString SettingsFilePath() {
    const QString folder = CSkinUtil::GetCommonDataFolder(QStringLiteral("Lorvane"));
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/config.ini");
}

int LoadSettings() {
    CSkinUtil::CreateCommonDataFolder(QStringLiteral("Lorvane"));
    return GetPrivateProfileInt(kSection, kFullScreenKey, 0, SettingsFilePath());
}

void SaveSettings(int fullScreen) {
    WritePrivateProfileString(kSection, kFullScreenKey, QString::number(fullScreen),
                              SettingsFilePath());
}
