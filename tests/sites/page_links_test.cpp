// SPDX-License-Identifier: GPL-3.0-or-later
// Which links the browser loads itself, and which eD2k links go straight to the download path.
#include "sites/page_links.hpp"

#include <gtest/gtest.h>

#include <QString>

#include "tests/sites/qstring_printer.hpp"

namespace {

const QString kHash = QStringLiteral("E2000100000000000000000000000000");

QString Link(const QString& name, const QString& size = QStringLiteral("734003200"),
             const QString& hash = kHash, const QString& more = QString()) {
    return QStringLiteral("ed2k://|file|") + name + u'|' + size + u'|' + hash + u'|' + more + u'/';
}

// A link of exactly `bytes` bytes in UTF-8, its name filled up with 'a'.
QString LinkOfBytes(int bytes) {
    const int rest = bytes - static_cast<int>(Link(QString()).toUtf8().size());
    return Link(QString(rest, u'a'));
}

TEST(PageLinks, TheBrowserLoadsTheWebAndItsOwnSchemesOnly) {
    struct Case {
        const char* scheme;
        bool shown;
    };
    const Case cases[] = {
        {"http", true},          {"https", true},    {"HTTPS", true}, {"file", true},
        {"about", true},         {"data", true},     {"blob", true},  {"chrome-error", true},
        {"magnet", false},       {"ed2k", false},    {"ED2K", false}, {"mailto", false},
        {"ftp", false},          {"thunder", false}, {"tel", false},  {"httpx", false},
        {"quillon-none", false}, {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BrowserShowsScheme(QString::fromLatin1(c.scheme)), c.shown) << c.scheme;
}

TEST(PageLinks, TellsWellFormedEd2kFileLinks) {
    struct Case {
        const char* what;
        QString link;
        bool wellFormed;
    };
    const Case cases[] = {
        {"plain", Link(QStringLiteral("Film.avi")), true},
        {"escaped name", Link(QStringLiteral("Film%20%22A%22%20%7C%20B.avi")), true},
        {"Chinese name", Link(QStringLiteral("电影 合集.mkv")), true},
        {"hash in lower case", Link(QStringLiteral("a"), QStringLiteral("1"), kHash.toLower()),
         true},
        {"scheme and kind in upper case",
         QStringLiteral("ED2K://|FILE|a|1|") + kHash + QStringLiteral("|/"), true},
        {"AICH hash",
         Link(QStringLiteral("a"), QStringLiteral("1"), kHash,
              QStringLiteral("h=ABCDEFGHIJKLMNOPQRSTUVWXYZ234567|")),
         true},
        {"sources",
         Link(QStringLiteral("a"), QStringLiteral("1"), kHash,
              QStringLiteral("/|sources,10.0.0.1:4662|")),
         true},
        {"largest size", Link(QStringLiteral("a"), QStringLiteral("9223372036854775807")), true},
        {"longest link", LinkOfBytes(MAX_PAGE_ED2K_LINK_BYTES), true},

        {"one byte too long", LinkOfBytes(MAX_PAGE_ED2K_LINK_BYTES + 1), false},
        {"size too large", Link(QStringLiteral("a"), QStringLiteral("9223372036854775808")), false},
        {"size of twenty digits", Link(QStringLiteral("a"), QStringLiteral("10000000000000000000")),
         false},
        {"size 0", Link(QStringLiteral("a"), QStringLiteral("0")), false},
        {"negative size", Link(QStringLiteral("a"), QStringLiteral("-1")), false},
        {"size not a number", Link(QStringLiteral("a"), QStringLiteral("1e3")), false},
        {"no size", Link(QStringLiteral("a"), QString()), false},
        {"short hash", Link(QStringLiteral("a"), QStringLiteral("1"), kHash.left(31)), false},
        {"long hash", Link(QStringLiteral("a"), QStringLiteral("1"), kHash + u'0'), false},
        {"hash not hexadecimal",
         Link(QStringLiteral("a"), QStringLiteral("1"), QString(kHash).replace(0, 1, u'G')), false},
        {"no name", Link(QString()), false},
        {"empty field", Link(QStringLiteral("a"), QStringLiteral("1"), kHash, QStringLiteral("|")),
         false},
        {"no closing slash", QStringLiteral("ed2k://|file|a|1|") + kHash + u'|', false},
        {"more after the closing slash", Link(QStringLiteral("a")) + QStringLiteral("x"), false},
        {"fields missing", QStringLiteral("ed2k://|file|a|1|/"), false},
        {"server link", QStringLiteral("ed2k://|server|10.0.0.1|4661|/"), false},
        {"server list link", QStringLiteral("ed2k://|serverlist|http://example.org/s.met|/"),
         false},
        {"no slashes", QStringLiteral("ed2k:|file|a|1|") + kHash + QStringLiteral("|/"), false},
        {"another scheme", QStringLiteral("magnet://|file|a|1|") + kHash + QStringLiteral("|/"),
         false},
        {"line break in the name", Link(QStringLiteral("a\nb")), false},
        {"escape in the name", Link(QStringLiteral("a\x1b[2Jb")), false},
        {"C1 control in the name", Link(QStringLiteral("a") + QChar(0x9B) + u'b'), false},
        {"right-to-left override in the name",
         Link(QStringLiteral("a") + QChar(0x202E) + QStringLiteral("iva.exe")), false},
        {"empty", QString(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsEd2kFileLink(c.link), c.wellFormed) << c.what << ": " << c.link.toStdString();
}

}  // namespace
