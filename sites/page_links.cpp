// SPDX-License-Identifier: GPL-3.0-or-later
#include "sites/page_links.hpp"

#include <QStringList>
#include <cstdint>
#include <limits>

#include "search/text_safety.hpp"

namespace {

bool IsSize(const QString& text) {
    // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so the sum below
    // cannot wrap. Leading zeros count towards the nineteen.
    if (text.isEmpty() || text.size() > 19)
        return false;
    std::uint64_t value = 0;
    for (const QChar c : text) {
        // Compared with ASCII digits directly, since Unicode has other decimal digits.
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c.unicode() - u'0');
    }
    return value >= 1 &&
           value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

bool IsHash(const QString& text) {
    if (text.size() != 32)
        return false;
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    }
    return true;
}

}  // namespace

bool IsEd2kFileLink(const QString& link) {
    if (link.toUtf8().size() > MAX_PAGE_ED2K_LINK_BYTES)
        return false;
    for (const QChar c : link) {
        if (IsUnsafeToShow(c.unicode()))
            return false;
    }
    if (!link.startsWith(QLatin1String("ed2k://|file|"), Qt::CaseInsensitive) ||
        !link.endsWith(QLatin1String("|/")))
        return false;
    // "ed2k://", "file", NAME, SIZE, HASH, further fields..., "/"
    const QStringList fields = link.split(u'|');
    if (fields.size() < 6)
        return false;
    if (!IsSize(fields[3]) || !IsHash(fields[4]) || fields[2].isEmpty())
        return false;
    // Stops before the closing "/". With six fields it does not run; a link ending in "||/" has an
    // empty field and is refused.
    for (qsizetype i = 5; i < fields.size() - 1; ++i) {
        if (fields[i].isEmpty())
            return false;
    }
    return true;
}
