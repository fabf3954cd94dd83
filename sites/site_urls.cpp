// SPDX-License-Identifier: GPL-3.0-or-later
#include "sites/site_urls.hpp"

#include <QUrl>

#include "platform/res_folder.hpp"
#include "sites/engine_table.hpp"
#include "widgets/skin_util.hpp"

namespace {

SiteUrl Refused(const QString& error) {
    SiteUrl result;
    result.error = error;
    return result;
}

SiteUrl Accepted(const QString& url) {
    SiteUrl result;
    result.ok = true;
    result.url = url;
    return result;
}

SiteUrl NoSite() {
    return Refused(QStringLiteral("这个搜索引擎没有网页。"));
}

}  // namespace

QString SiteNotSetPageUrl(const QString& settingKey, const QString& configPath) {
    const QString page = QUrl::fromLocalFile(ResFolder() + QStringLiteral("site-not-set.html"))
                             .toString(QUrl::FullyEncoded);
    // Every byte outside the unreserved set is percent-encoded, '+' and '&' included, so the
    // page's URLSearchParams reads back exactly these texts.
    const QString site =
        QStringLiteral("?site=") + QString::fromLatin1(QUrl::toPercentEncoding(settingKey));
    const QString config =
        QStringLiteral("&config=") + QString::fromLatin1(QUrl::toPercentEncoding(configPath));
    if (page.size() + site.size() + config.size() <= MAX_SITE_URL_LENGTH)
        return page + site + config;
    // A settings path this long does not fit; the page then names the file without its folder.
    return page + site;
}

namespace {

// The page of `engine` at `path` (its "%s", if any, already replaced): the site's address and
// the path, the local page that says how to set an address the site lacks, or a refusal.
SiteUrl SitePage(int engine, const SiteSettings& settings, const QString& path,
                 const QString& tooLong) {
    const EngineInfo* info = EngineByIndex(engine);
    if (info == nullptr || !info->IsSite())
        return NoSite();
    const QString settingKey = QLatin1String(info->settingKey);
    const QString base = settings.SiteBase(settingKey);
    if (base.isEmpty())
        return Accepted(SiteNotSetPageUrl(settingKey, settings.ConfigPath));
    const QString url = base + path;
    if (url.size() > MAX_SITE_URL_LENGTH)
        return Refused(tooLong.arg(MAX_SITE_URL_LENGTH));
    return Accepted(url);
}

}  // namespace

SiteUrl FormatQueryUrl(int engine, const QString& keyword, const SiteSettings& settings) {
    const EngineInfo* info = EngineByIndex(engine);
    if (info == nullptr || !info->IsSite())
        return NoSite();
    // Replace by hand rather than with arg(): the keyword may itself hold "%1" or "%s".
    QString path = QString::fromUtf8(info->queryPath);
    const qsizetype at = path.indexOf(QLatin1String("%s"));
    path.replace(at, 2, keyword);
    return SitePage(engine, settings, path,
                    QStringLiteral("搜索网址太长（超过%1个字符），请缩短关键词。"));
}

SiteUrl HomePageUrl(int engine, const SiteSettings& settings) {
    const EngineInfo* info = EngineByIndex(engine);
    if (info == nullptr || !info->IsSite())
        return NoSite();
    return SitePage(
        engine, settings, QString::fromUtf8(info->homePath),
        QStringLiteral("网站首页网址太长（超过%1个字符），请检查设置文件中的网站地址。"));
}
