// SPDX-License-Identifier: GPL-3.0-or-later
// The addresses of the three torrent sites, the maker's web site and Thunder's download page,
// read from the "SITES" section of the settings file. The program never writes them: a user
// who wants a site sets its address in the file by hand.
#pragma once

#include <QString>

// The maker's web-site address is kept in a buffer of this many characters.
constexpr int MAX_SITE_ADDRESS = 300;

inline constexpr char kDefaultThunderDownloadPage[] = "https://www.xunlei.com/";

struct SiteSettings {
    QString ConfigPath;  // the file the values came from, for telling the user where to set them

    // Scheme, host and optional port of each site, without a trailing '/'; empty when the file
    // names no usable address.
    QString Site1;
    QString Site3;
    QString Site4;

    QString SiteAddress;          // "Home": the maker's web site, or the local home page
    QString ThunderDownloadPage;  // where to get Thunder when it is not installed

    // The site address stored under a key of the "SITES" section ("Site1", "Site3", "Site4",
    // case-insensitive); empty for any other key.
    QString SiteBase(const QString& settingKey) const;
};

// Reads the settings file at `configPath`. A missing file or missing keys give the built-in
// values: no site addresses, the local home page, Thunder's own download page.
SiteSettings LoadSiteSettings(const QString& configPath);

// A site address as the user wrote it, checked and tidied: an absolute http or https URL with a
// host and optionally a port, nothing more except one trailing '/'. Gives the address without
// the '/', or an empty string when the text is not such an address.
QString NormalizeSiteBase(const QString& text);

// The file URL of res/home.html beside the program.
QString DefaultHomePage();
