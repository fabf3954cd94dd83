// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/row_builder.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ed2k/tag.hpp"
#include "search/text_safety.hpp"
#include "search/user.hpp"

namespace {

constexpr std::string_view kLinkHead = "ed2k://|file|";

// Bytes that would end a field of the link or start an escape, and the ASCII controls.
bool ByteNeedsEscape(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F || byte == '|' || byte == '%';
}

// The next character of an ANSI name and how the link writes it: all its bytes escaped when
// it is a control or bidirectional control (or no character of the page at all), so that a
// link that is printed or pasted cannot drive a terminal or reorder its own text; otherwise
// only the bytes above escaped. A decoder gets the exact bytes back either way.
struct NameCharacter {
    std::string_view bytes;
    bool allEscaped = false;
};

NameCharacter NextCharacter(CUser& user, bool utf8Page, std::string_view rest) {
    if (static_cast<unsigned char>(rest[0]) < 0x80)
        return {rest.substr(0, 1), false};  // ASCII is one byte in every page CUser takes
    char32_t c = CUser::kNoCharacter;
    std::size_t n;
    if (utf8Page) {
        // The program's own page: decoded here, without a converter call per character.
        n = DecodeUtf8Char(rest, c);
        if (n == 0) {
            n = 1;
            c = CUser::kNoCharacter;
        }
    } else {
        n = user.AnsiCharLength(rest.data(), rest.size(), &c);
    }
    return {rest.substr(0, n), c == CUser::kNoCharacter || IsUnsafeToShow(c)};
}

void AppendEscaped(std::string& out, const NameCharacter& character) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : character.bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (character.allEscaped || ByteNeedsEscape(byte)) {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
}

std::size_t EscapedLength(const NameCharacter& character) {
    if (character.allEscaped)
        return 3 * character.bytes.size();
    std::size_t length = character.bytes.size();
    for (char c : character.bytes)
        if (ByteNeedsEscape(static_cast<unsigned char>(c)))
            length += 2;
    return length;
}

// Copies at most N - 1 bytes and terminates; callers cut at character boundaries beforehand.
template <std::size_t N>
void CopyField(char (&field)[N], std::string_view text) {
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

}  // namespace

std::uint64_t ResultFileSize(const ed2k::tag_list& tags) {
    // Unsigned arithmetic: a server's nonsense high part wraps instead of overflowing.
    return tags.getIntTagByNameId(ed2k::FT_FILESIZE) +
           (tags.getIntTagByNameId(ed2k::FT_FILESIZE_HI) << 32);
}

std::string ResultFileName(const ed2k::tag_list& tags) {
    std::string name = tags.getStringTagByNameId(ed2k::FT_FILENAME);
    name.resize(std::strlen(name.c_str()));
    return name;
}

std::string FormatSizeText(std::uint64_t bytes) {
    // The steps are rounded to float on purpose: the column has always shown exactly these
    // texts, and the size sort compares them as text.
    char text[sizeof(_ResultRow_Info::szSizeText)];
    const float k = static_cast<float>(bytes) / 1024.0f;
    if (k < 1.0f) {
        std::snprintf(text, sizeof text, "%0.2f KB", static_cast<double>(k));
    } else {
        const float m = k / 1024.0f;
        if (m < 1.0f)
            std::snprintf(text, sizeof text, "%0.2f MB", static_cast<double>(m));
        else
            std::snprintf(text, sizeof text, "%0.2f GB", static_cast<double>(m / 1024.0f));
    }
    return text;
}

std::size_t AnsiPrefixLength(CUser& user, std::string_view ansi, std::size_t maxBytes) {
    if (ansi.size() <= maxBytes)
        return ansi.size();
    std::size_t length = 0;
    while (length < ansi.size()) {
        const std::size_t next = user.AnsiCharLength(ansi.data() + length, ansi.size() - length);
        if (length + next > maxBytes)
            break;
        length += next;
    }
    return length;
}

std::string FormatEd2kLink(CUser& user, std::string_view ansiName, std::uint64_t size,
                           const ed2k::md4_hash& hash, std::size_t maxLength) {
    // The size field has always been a signed 64-bit number: sizes of 2^63 bytes and more
    // read as negative there.
    std::string tail = "|";
    tail += std::to_string(static_cast<std::int64_t>(size));
    tail += '|';
    tail += hash.toString();
    tail += "|/";
    std::string link(kLinkHead);
    const std::size_t fixed = kLinkHead.size() + tail.size();
    if (fixed > maxLength) {
        // Only for a maxLength far below a link field's; nothing sensible fits.
        link += tail;
        link.resize(maxLength);
        return link;
    }
    const std::size_t budget = maxLength - fixed;
    link.reserve(maxLength);
    const bool utf8Page = std::string_view(user.CodePage()) == "UTF-8";
    std::size_t used = 0;
    for (std::string_view rest = ansiName; !rest.empty();) {
        const NameCharacter character = NextCharacter(user, utf8Page, rest);
        const std::size_t escaped = EscapedLength(character);
        if (used + escaped > budget)
            break;
        AppendEscaped(link, character);
        used += escaped;
        rest.remove_prefix(character.bytes.size());
    }
    link += tail;
    return link;
}

_ResultRow_Info BuildResultRow(const ed2k::shared_file_entry& entry, CUser& user) {
    _ResultRow_Info row{};
    const ed2k::tag_list& tags = entry.m_list;
    const std::uint64_t size = ResultFileSize(tags);

    const std::string utf8Name = ResultFileName(tags);
    const std::string ansiName = user.Utf8ToAnsi(utf8Name.c_str());
    CopyField(row.szFileName, std::string_view(ansiName).substr(
                                  0, AnsiPrefixLength(user, ansiName, sizeof row.szFileName - 1)));

    CopyField(row.szSizeText, FormatSizeText(size));
    row.nSources = static_cast<std::int32_t>(tags.getIntTagByNameId(ed2k::FT_SOURCES));
    CopyField(row.szLink, FormatEd2kLink(user, ansiName, size, entry.m_hFile));
    return row;
}

ed2k::md4_hash RowLinkHash(const _ResultRow_Info& row) {
    const std::string_view link(row.szLink, strnlen(row.szLink, sizeof row.szLink));
    constexpr std::string_view kEnd = "|/";
    constexpr std::size_t kHexDigits = 32;
    if (link.size() < kEnd.size() + kHexDigits + 1 || !link.ends_with(kEnd))
        return {};
    const std::size_t hexStart = link.size() - kEnd.size() - kHexDigits;
    if (link[hexStart - 1] != '|')
        return {};
    return ed2k::md4_hash::fromString(link.substr(hexStart, kHexDigits));
}
