// SPDX-License-Identifier: GPL-3.0-or-later
// What becomes of a link followed on a site page. The browser shows the web (http, https) and
// the program's own local pages itself, and lets the web engine keep the schemes it serves from
// inside (about:blank frames, data: and blob: parts of a page, its own error pages). Every other
// scheme is something the desktop would open with another application: the browser never does
// that itself, it hands such links to the program, which sends ed2k file links down its download
// path and asks the user before any other link leaves for another application.
#pragma once

#include <QString>
#include <QStringView>
#include <array>

// Whether the browser loads links of `scheme` itself (compared without regard to case).
inline bool BrowserShowsScheme(QStringView scheme) {
    static constexpr std::array<const char*, 15> kShown = {
        // The web, and the program's own local pages.
        "http", "https", "file",
        // Parts of pages and the web engine's own pages: it serves them itself, or refuses
        // them to a web page, and never hands them to another application.
        "about", "data", "blob", "filesystem", "javascript", "qrc", "chrome", "chrome-error",
        "chrome-untrusted", "chrome-extension", "devtools", "view-source"};
    for (const char* shown : kShown) {
        if (scheme.compare(QLatin1String(shown), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The longest link the download path takes: the link field of a result row, without its
// terminator.
constexpr int MAX_PAGE_ED2K_LINK_BYTES = 1023;

// Whether `link` is a well-formed eD2k file link the download path can take as it is:
// "ed2k://|file|NAME|SIZE|HASH|" followed by optional further fields (AICH hash, sources, ...)
// each ended by '|', and "/" last. NAME is not empty, SIZE is 1 to 2^63 - 1 in decimal digits,
// HASH 32 hexadecimal digits. The whole link is at most MAX_PAGE_ED2K_LINK_BYTES in UTF-8 and
// holds no control characters (C0, DEL, C1) and no bidirectional controls, so it reaches a
// download manager as the text the page showed. The scheme and the "file" field may be in any
// case, as eD2k clients read them.
bool IsEd2kFileLink(const QString& link);
