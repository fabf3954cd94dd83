// SPDX-License-Identifier: GPL-3.0-or-later
#include "sites/site_settings.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include "tests/sites/qstring_printer.hpp"

namespace {

class SiteSettingsTest : public ::testing::Test {
  protected:
    // Writes config.ini with these bytes and gives its path.
    QString WriteConfig(const QByteArray& text) {
        const QString path = m_dir.filePath(QStringLiteral("config.ini"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        return path;
    }

    QTemporaryDir m_dir;
};

void ExpectBuiltInValues(const SiteSettings& s) {
    EXPECT_TRUE(s.Site1.isEmpty());
    EXPECT_TRUE(s.Site3.isEmpty());
    EXPECT_TRUE(s.Site4.isEmpty());
    EXPECT_EQ(s.SiteAddress, DefaultHomePage());
    EXPECT_EQ(s.ThunderDownloadPage, QStringLiteral("https://www.xunlei.com/"));
}

TEST_F(SiteSettingsTest, DefaultHomePageIsTheLocalPageBesideTheProgram) {
    const QUrl home(DefaultHomePage());
    ASSERT_TRUE(home.isLocalFile()) << DefaultHomePage().toStdString();
    EXPECT_TRUE(home.toLocalFile().endsWith(QStringLiteral("/res/home.html")));
    EXPECT_TRUE(QFile::exists(home.toLocalFile())) << home.toLocalFile().toStdString();
}

TEST_F(SiteSettingsTest, MissingFileOrKeysGiveTheBuiltInValues) {
    const QString missing = m_dir.filePath(QStringLiteral("nowhere/config.ini"));
    SiteSettings s = LoadSiteSettings(missing);
    EXPECT_EQ(s.ConfigPath, missing);
    ExpectBuiltInValues(s);

    ExpectBuiltInValues(LoadSiteSettings(WriteConfig("[SITES]\n")));
    ExpectBuiltInValues(LoadSiteSettings(WriteConfig("")));
    // The keys count only in their own section, and empty values are no values.
    ExpectBuiltInValues(LoadSiteSettings(
        WriteConfig("[OTHER]\nSite1=https://one.example\nHome=https://maker.example\n"
                    "[SITES]\nSite1=\nHome=\nThunderDownloadPage=\n")));
}

TEST_F(SiteSettingsTest, ReadsEveryKeyOfTheSitesSection) {
    const SiteSettings s =
        LoadSiteSettings(WriteConfig("[Main]\nx=1\n[SITES]\r\n"
                                     "Site1=https://one.example/\r\n"
                                     "Site3 = http://three.example:8080\r\n"
                                     "Site4=https://four.example\r\n"
                                     "Home=https://maker.example/quillon\r\n"
                                     "ThunderDownloadPage=https://thunder.example/get\r\n"));
    EXPECT_EQ(s.Site1, QStringLiteral("https://one.example"));
    EXPECT_EQ(s.Site3, QStringLiteral("http://three.example:8080"));
    EXPECT_EQ(s.Site4, QStringLiteral("https://four.example"));
    EXPECT_EQ(s.SiteAddress, QStringLiteral("https://maker.example/quillon"));
    EXPECT_EQ(s.ThunderDownloadPage, QStringLiteral("https://thunder.example/get"));

    EXPECT_EQ(s.SiteBase(QStringLiteral("Site1")), s.Site1);
    EXPECT_EQ(s.SiteBase(QStringLiteral("site3")), s.Site3);
    EXPECT_EQ(s.SiteBase(QStringLiteral("SITE4")), s.Site4);
    EXPECT_TRUE(s.SiteBase(QStringLiteral("Site2")).isEmpty());
    EXPECT_TRUE(s.SiteBase(QStringLiteral("Home")).isEmpty());
}

TEST_F(SiteSettingsTest, ABadSiteAddressCountsAsNotSet) {
    const SiteSettings s = LoadSiteSettings(WriteConfig(
        "[SITES]\nSite1=one.example\nSite3=ftp://three.example\nSite4=https://four.example/x\n"));
    EXPECT_TRUE(s.Site1.isEmpty());
    EXPECT_TRUE(s.Site3.isEmpty());
    EXPECT_TRUE(s.Site4.isEmpty());
}

TEST_F(SiteSettingsTest, HomeOfUpToThreeHundredCharactersIsKept) {
    // "https://m.example/" is 18 characters; the rest fills up to the length wanted.
    auto homeOf = [](int length) {
        return QStringLiteral("https://m.example/") + QString(length - 18, u'页');
    };
    const QString fits = homeOf(MAX_SITE_ADDRESS);
    EXPECT_EQ(LoadSiteSettings(WriteConfig("[SITES]\nHome=" + fits.toUtf8() + "\n")).SiteAddress,
              fits);
    const QString tooLong = homeOf(MAX_SITE_ADDRESS + 1);
    EXPECT_EQ(LoadSiteSettings(WriteConfig("[SITES]\nHome=" + tooLong.toUtf8() + "\n")).SiteAddress,
              DefaultHomePage());
}

struct BaseCase {
    const char* text;
    const char* expected;  // "" when the text is no usable site address
};

const BaseCase kBases[] = {
    {"https://example.org", "https://example.org"},
    {"https://example.org/", "https://example.org"},
    {"http://example.org:8080", "http://example.org:8080"},
    {"http://example.org:8080/", "http://example.org:8080"},
    {"  https://example.org/  ", "https://example.org"},
    {"HTTPS://Example.ORG", "https://example.org"},
    {"http://127.0.0.1:4000", "http://127.0.0.1:4000"},
    {"http://[::1]:4000/", "http://[::1]:4000"},
    {"", ""},
    {"example.org", ""},
    {"//example.org", ""},
    {"/search", ""},
    {"ftp://example.org", ""},
    {"file:///etc/passwd", ""},
    {"javascript:alert(1)", ""},
    {"https://", ""},
    {"https:example.org", ""},
    {"https://example.org//", ""},
    {"https://example.org/path", ""},
    {"https://example.org?q=1", ""},
    {"https://example.org#top", ""},
    {"https://user:pass@example.org", ""},
    {"https://exa mple.org", ""},
    {"https://example.org:99999", ""},
    {"https://example.org:port", ""},
};

TEST(NormalizeSiteBase, AcceptsOnlySchemeHostAndPort) {
    for (const BaseCase& c : kBases) {
        EXPECT_EQ(NormalizeSiteBase(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected))
            << '"' << c.text << '"';
    }
}

}  // namespace
