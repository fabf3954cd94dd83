// SPDX-License-Identifier: GPL-3.0-or-later
#include "sites/site_settings.hpp"

#include <QUrl>

#include "platform/ini_profile.hpp"
#include "platform/res_folder.hpp"
#include "widgets/skin_util.hpp"

namespace {

QString ReadValue(const QString& key, const QString& path) {
    return GetPrivateProfileString(QStringLiteral("SITES"), key, QString(), path).trimmed();
}

}  // namespace

QString SiteSettings::SiteBase(const QString& settingKey) const {
    if (settingKey.compare(QLatin1String("Site1"), Qt::CaseInsensitive) == 0)
        return Site1;
    if (settingKey.compare(QLatin1String("Site3"), Qt::CaseInsensitive) == 0)
        return Site3;
    if (settingKey.compare(QLatin1String("Site4"), Qt::CaseInsensitive) == 0)
        return Site4;
    return {};
}

QString NormalizeSiteBase(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    // Strict parsing: a value with spaces, stray '%' or other junk is a typing mistake, and the
    // user is better told the site is not set than sent somewhere odd.
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return {};
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return {};
    if (url.host().isEmpty() || !url.userInfo().isEmpty())
        return {};
    // Page paths are appended to the address, so it must end right after the host or port.
    if ((!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery() ||
        url.hasFragment())
        return {};
    return url.toString(QUrl::FullyEncoded | QUrl::RemovePath);
}

QString DefaultHomePage() {
    return QUrl::fromLocalFile(ResFolder() + QStringLiteral("home.html"))
        .toString(QUrl::FullyEncoded);
}

SiteSettings LoadSiteSettings(const QString& configPath) {
    SiteSettings s;
    s.ConfigPath = configPath;
    s.Site1 = NormalizeSiteBase(ReadValue(QStringLiteral("Site1"), configPath));
    s.Site3 = NormalizeSiteBase(ReadValue(QStringLiteral("Site3"), configPath));
    s.Site4 = NormalizeSiteBase(ReadValue(QStringLiteral("Site4"), configPath));

    s.SiteAddress = ReadValue(QStringLiteral("Home"), configPath);
    if (s.SiteAddress.isEmpty() || s.SiteAddress.size() > MAX_SITE_ADDRESS)
        s.SiteAddress = DefaultHomePage();

    s.ThunderDownloadPage = ReadValue(QStringLiteral("ThunderDownloadPage"), configPath);
    if (s.ThunderDownloadPage.isEmpty())
        s.ThunderDownloadPage = QString::fromLatin1(kDefaultThunderDownloadPage);
    return s;
}
