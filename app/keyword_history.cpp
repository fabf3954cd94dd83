// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/keyword_history.hpp"

#include <algorithm>

#include "platform/ini_profile.hpp"

namespace {

// Keeps a list of keywords, newest first and without repeats, and turns it into numbered INI
// entries and back. Saving passes each keyword through EncodeHistoryEntry; loading looks the keys
// up by number, decodes the values, cuts them and drops repeats. The encoder and the decoder must
// change together, as the decoder refuses any escape the encoder does not write. The list belongs
// to the caller, and nothing is remembered between calls.
const QString kHistorySection = QStringLiteral("HISTORY");

bool SameKeyword(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Whether the UTF-16 unit at `i` is half of a well-formed surrogate pair.
bool PairedSurrogate(const QString& text, qsizetype i) {
    // Works from either half: a high unit looks ahead and a low one looks back. The bounds are
    // tested first because at() must not get an index outside the text.
    const QChar c = text.at(i);
    if (c.isHighSurrogate())
        return i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
    if (c.isLowSurrogate())
        return i > 0 && text.at(i - 1).isHighSurrogate();
    return false;
}

// Gives the digit's value, 0 to 15, or -1 for any other character. Lower case is taken too,
// although the encoder writes upper case.
int HexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

}  // namespace

void AddToKeywordHistory(QStringList& history, const QString& keyword) {
    if (keyword.isEmpty())
        return;
    // The old spelling goes before the new one is put on top: "abc" added to "x", "ABC" gives
    // "abc", "x". `keyword` must not refer to an element of `history`, since that element would be
    // removed before it is prepended.
    history.removeIf([&](const QString& entry) { return SameKeyword(entry, keyword); });
    history.prepend(keyword);
    while (history.size() > KEYWORD_HISTORY_SIZE)
        history.removeLast();
}

QString EncodeHistoryEntry(const QString& keyword) {
    QString out;
    out.reserve(keyword.size() + 2);
    out += u'"';
    for (qsizetype i = 0; i < keyword.size(); ++i) {
        const QChar c = keyword.at(i);
        // Without the doubling, a keyword in which the user typed a backslash, 'u' and four hex
        // digits would come back as a single character.
        if (c == u'\\') {
            out += QStringLiteral("\\\\");
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7F ||
                   (c.isSurrogate() && !PairedSurrogate(keyword, i))) {
            // The padding to four digits lets the decoder know where the escape ends: a tab is "9"
            // in hex and becomes "0009", so a digit that follows it in the keyword is not
            // swallowed.
            out += QStringLiteral("\\u") +
                   QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0');
        } else {
            out += c;
        }
    }
    out += u'"';
    return out;
}

std::optional<QString> DecodeHistoryEntry(const QString& value) {
    // The length test matters for a lone quote, which both starts and ends with one.
    if (value.size() < 2 || !value.startsWith(u'"') || !value.endsWith(u'"'))
        return std::nullopt;
    QString out;
    // `end` is the index of the closing quote, which is never decoded. Quotes before it are
    // ordinary characters, as the encoder does not escape them.
    const qsizetype end = value.size() - 1;
    for (qsizetype i = 1; i < end; ++i) {
        const QChar c = value.at(i);
        if (c != u'\\') {
            out += c;
            continue;
        }
        // A single backslash right before the closing quote fails this test and the next, so the
        // value is refused.
        if (i + 1 < end && value.at(i + 1) == u'\\') {
            out += u'\\';
            i += 1;
            continue;
        }
        // A backslash, 'u' and four hex digits, all before the closing quote.
        if (i + 5 < end && value.at(i + 1) == u'u') {
            char16_t unit = 0;
            for (int k = 2; k <= 5; ++k) {
                const int digit = HexDigit(value.at(i + k));
                if (digit < 0)
                    return std::nullopt;
                // Four digits of four bits fill the 16-bit unit exactly, so the cast loses
                // nothing.
                unit = static_cast<char16_t>(unit * 16 + digit);
            }
            out += QChar(unit);
            // This lands on the last hex digit; the loop's own step then moves past it.
            i += 5;
            continue;
        }
        return std::nullopt;
    }
    return out;
}

QStringList LoadKeywordHistory(const QString& path, int maxChars) {
    const QList<ProfileEntry> entries = GetPrivateProfileSection(kHistorySection, path);
    QStringList history;
    // Asking by number makes the order of the lines in the file irrelevant. A gap is skipped, so
    // keys "1" and "3" load as two entries and are saved again as "1" and "2".
    for (int n = 1; n <= KEYWORD_HISTORY_SIZE; ++n) {
        const QString key = QString::number(n);
        const auto it = std::find_if(entries.begin(), entries.end(),
                                     [&](const ProfileEntry& e) { return e.first == key; });
        if (it == entries.end())
            continue;
        std::optional<QString> keyword = DecodeHistoryEntry(it->second);
        if (!keyword || keyword->isEmpty())
            continue;
        // The cut comes before the comparison, so two long keywords that differ only after
        // `maxChars` count as repeats and the newer one stays.
        const QString cut = keyword->left(maxChars);
        const bool repeat =
            std::any_of(history.begin(), history.end(),
                        [&](const QString& earlier) { return SameKeyword(earlier, cut); });
        if (!repeat)
            history.append(cut);
    }
    return history;
}

bool SaveKeywordHistory(const QStringList& history, const QString& path) {
    QList<ProfileEntry> entries;
    // Keys start at 1 while the list starts at 0: history[0] is written as key "1".
    for (qsizetype i = 0; i < history.size() && i < KEYWORD_HISTORY_SIZE; ++i)
        entries.append({QString::number(i + 1), EncodeHistoryEntry(history[i])});
    return WritePrivateProfileSection(kHistorySection, entries, path);
}
