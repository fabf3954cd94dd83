// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/app_settings.hpp"

#include <QDir>
#include <QRegularExpression>

#include "platform/app_folders.hpp"
#include "platform/ini_profile.hpp"

namespace {
// Reads and writes single values in one section of the INI file, and keeps no copy of them: each
// call names the file again through SettingsFilePath. The port and the poll interval are read as
// text and checked by hand, so a bad value gives the default and not a half-parsed number. Just
// the full-screen and merge settings are ever written here. LoadSettings is the one function that
// creates the settings folder, so call it before the first save.
const QString kSection = QStringLiteral("OPTIONS");
const QString kFullScreenKey = QStringLiteral("FullScreen");
const QString kListenPortKey = QStringLiteral("ListenPort");
const QString kAlertPollKey = QStringLiteral("AlertPollSeconds");
const QString kMergeDuplicatesKey = QStringLiteral("MergeDuplicates");
const QString kKadBootstrapKey = QStringLiteral("KadBootstrap");
const QString kNodesDatUrlKey = QStringLiteral("NodesDatUrl");
const QString kServerListUrlKey = QStringLiteral("ServerListUrl");
constexpr int kDefaultListenPort = 4668;
// Twelve sessions listen on consecutive ports from the first.
constexpr int kHighestFirstPort = 65535 - 11;
}  // namespace

QString SettingsFilePath() {
    return QString::fromStdString(SettingsFile("config.ini"));
}

int LoadSettings() {
    // mkpath also creates missing parent folders and succeeds when the folder is already there, so
    // this can run at every start.
    if (const QString folder = QString::fromStdString(SettingsFolder()); !folder.isEmpty())
        QDir().mkpath(folder);
    return GetPrivateProfileInt(kSection, kFullScreenKey, 0, SettingsFilePath());
}

void SaveSettings(int fullScreen) {
    WritePrivateProfileString(kSection, kFullScreenKey, QString::number(fullScreen),
                              SettingsFilePath());
}

int LoadListenPort() {
    const QString value =
        GetPrivateProfileString(kSection, kListenPortKey, QString(), SettingsFilePath()).trimmed();
    // Five digits are enough for the highest port, and the limit keeps toInt far from overflow: it
    // sees 99999 at most. A longer spelling such as "004668" gets the default even though its
    // value would fit.
    if (value.isEmpty() || value.size() > 5)
        return kDefaultListenPort;
    for (const QChar c : value) {
        // toInt alone would accept a sign, as in "+80", so anything but the digits 0 to 9 is
        // turned away first.
        if (c < u'0' || c > u'9')
            return kDefaultListenPort;
    }
    const int port = value.toInt();
    // 65524 passes because 65524 + 11 = 65535; 65525 falls back to 4668. No lower check is needed,
    // since a minus sign never gets this far.
    return port <= kHighestFirstPort ? port : kDefaultListenPort;
}

int LoadAlertPollSeconds() {
    constexpr int kDefault = 3;
    const QString value =
        GetPrivateProfileString(kSection, kAlertPollKey, QString(), SettingsFilePath()).trimmed();
    if (value.isEmpty() || value.size() > 5)
        return kDefault;
    for (const QChar c : value) {
        if (c < u'0' || c > u'9')
            return kDefault;
    }
    const int seconds = value.toInt();
    // "0" and "86401" both give 3, while "007" gives 7.
    return seconds >= 1 && seconds <= 86400 ? seconds : kDefault;
}

bool LoadMergeDuplicates() {
    // The text itself is compared, not a number, so "01" or "true" leaves merging off.
    return GetPrivateProfileString(kSection, kMergeDuplicatesKey, QString(), SettingsFilePath())
               .trimmed() == QStringLiteral("1");
}

void SaveMergeDuplicates(bool merge) {
    WritePrivateProfileString(kSection, kMergeDuplicatesKey,
                              merge ? QStringLiteral("1") : QStringLiteral("0"),
                              SettingsFilePath());
}

QStringList LoadKadBootstrap() {
    const QString value =
        GetPrivateProfileString(kSection, kKadBootstrapKey, QString(), SettingsFilePath());
    QStringList nodes;
    // "host1:4672, host2:70000 host3" gives just "host1:4672": the second port is too high and the
    // third entry has no colon.
    for (const QString& entry :
         value.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts)) {
        // The last colon is the one before the port, so a host that contains colons itself stays
        // whole. The test below drops both a missing colon (-1) and an empty host (0).
        const qsizetype colon = entry.lastIndexOf(u':');
        if (colon <= 0)
            continue;
        bool ok = false;
        // `ok` turns false for an empty or non-numeric port, so "host1:" is left out.
        const uint port = entry.mid(colon + 1).toUInt(&ok);
        if (ok && port >= 1 && port <= 65535)
            nodes.push_back(entry);
    }
    return nodes;
}

QString LoadNodesDatUrl() {
    return GetPrivateProfileString(kSection, kNodesDatUrlKey, QString(), SettingsFilePath())
        .trimmed();
}

QString LoadServerListUrl() {
    return GetPrivateProfileString(kSection, kServerListUrlKey, QString(), SettingsFilePath())
        .trimmed();
}
