// SPDX-License-Identifier: GPL-3.0-or-later
// The addresses the browser tab of a site is sent to: its search page for a keyword and its
// home page, or a local page saying that the site's address is not set.
#pragma once

#include <QString>

#include "sites/site_settings.hpp"

// A URL is handed around in a 1024-character buffer (UTF-16 code units, with the terminating
// NUL), so this is the longest one the program can take.
constexpr int MAX_SITE_URL_LENGTH = 1023;

struct SiteUrl {
    bool ok = false;
    QString url;    // when ok
    QString error;  // when not ok: a message for the user
};

// The site's search page for `keyword`. The keyword goes into the page path exactly as typed:
// nothing is escaped or percent-encoded here, the browser does that when it loads the page. A
// URL longer than MAX_SITE_URL_LENGTH is refused, never cut. An engine without a web site gives
// an error; a site whose address is not set gives the local page that explains how to set it.
SiteUrl FormatQueryUrl(int engine, const QString& keyword, const SiteSettings& settings);

// The site's home page, with the same rules.
SiteUrl HomePageUrl(int engine, const SiteSettings& settings);

// The file URL of res/site-not-set.html beside the program, telling that the site stored under
// `settingKey` has no address and that it is set in the file `configPath`.
QString SiteNotSetPageUrl(const QString& settingKey, const QString& configPath);
