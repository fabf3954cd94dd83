// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/user.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

// char16_t text in this machine's byte order, without a byte order mark.
constexpr const char* kWideCode =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
constexpr const char* kUtf8Code = "UTF-8";

constexpr std::size_t kIconvError = static_cast<std::size_t>(-1);

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

char16_t WideUnitAt(const char* p) {
    char16_t c;
    std::memcpy(&c, p, sizeof c);
    return c;
}

// Brings the descriptor back to its initial shift state, writing what that takes to `out` from
// `used` on (growing it) and advancing `used`.
void Flush(iconv_t cd, std::string& out, std::size_t& used) {
    for (;;) {
        char* outPtr = out.data() + used;
        std::size_t outLeft = out.size() - used;
        const std::size_t r = iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        used = out.size() - outLeft;
        if (r != kIconvError || errno != E2BIG)
            return;
        out.resize(out.size() * 2);
    }
}

// Converts `inLength` bytes with `cd` and returns the converted bytes. Whatever the converter
// refuses (an invalid input sequence, or a character the target lacks) becomes `replacement`,
// one per input character: a refused surrogate pair of wide input counts as one character.
std::string Convert(iconv_t cd, const char* in, std::size_t inLength, bool wideInput,
                    std::string_view replacement) {
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string out(inLength * 2 + 16, '\0');
    std::size_t used = 0;
    // iconv's interface is not const-correct; it never writes through the input pointer.
    char* inPtr = const_cast<char*>(in);
    std::size_t inLeft = inLength;
    const std::size_t unit = wideInput ? sizeof(char16_t) : 1;
    while (inLeft > 0) {
        char* outPtr = out.data() + used;
        std::size_t outLeft = out.size() - used;
        const std::size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        used = out.size() - outLeft;
        if (r != kIconvError)
            continue;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ, or EINVAL for a sequence cut off by the end of the input: skip one
        // character and carry on, so that one bad byte never costs the rest of the text.
        std::size_t skip = unit;
        if (wideInput && inLeft >= 2 * unit && IsHighSurrogate(WideUnitAt(inPtr)) &&
            IsLowSurrogate(WideUnitAt(inPtr + unit)))
            skip = 2 * unit;
        skip = std::min(skip, inLeft);
        inPtr += skip;
        inLeft -= skip;
        Flush(cd, out, used);
        if (out.size() - used < replacement.size())
            out.resize(out.size() * 2 + replacement.size());
        std::memcpy(out.data() + used, replacement.data(), replacement.size());
        used += replacement.size();
    }
    Flush(cd, out, used);
    out.resize(used);
    return out;
}

const std::string_view kNarrowReplacement = "?";

std::string_view WideReplacement() {
    static const char16_t kReplacement = u'\uFFFD';
    return {reinterpret_cast<const char*>(&kReplacement), sizeof kReplacement};
}

std::unique_ptr<char[]> NarrowBuffer(const std::string& bytes) {
    auto buffer = std::make_unique<char[]>(bytes.size() + 1);
    std::memcpy(buffer.get(), bytes.data(), bytes.size());
    buffer[bytes.size()] = '\0';
    return buffer;
}

std::unique_ptr<char16_t[]> WideBuffer(const std::string& bytes) {
    const std::size_t units = bytes.size() / sizeof(char16_t);
    auto buffer = std::make_unique<char16_t[]>(units + 1);
    std::memcpy(buffer.get(), bytes.data(), units * sizeof(char16_t));
    buffer[units] = u'\0';
    return buffer;
}

std::size_t NarrowLength(const char* text) {
    return text ? std::strlen(text) : 0;
}

std::size_t WideLength(const char16_t* text) {
    return text ? std::char_traits<char16_t>::length(text) : 0;
}

}  // namespace

CUser::Converter::~Converter() {
    Close();
}

bool CUser::Converter::Open(const char* to, const char* from) {
    Close();
    m_cd = iconv_open(to, from);
    return IsOpen();
}

void CUser::Converter::Close() {
    if (IsOpen())
        iconv_close(m_cd);
    m_cd = Closed();
}

CUser::CUser() {
    UseUtf8();
}

CUser::CUser(const char* codePage) {
    if (codePage == nullptr || *codePage == '\0' || !OpenConverters(codePage) ||
        !AnsiIsAsciiCompatible())
        UseUtf8();
}

CUser::~CUser() = default;

bool CUser::OpenConverters(const char* codePage) {
    m_codePage = codePage;
    return m_ansiToWide.Open(kWideCode, codePage) && m_wideToAnsi.Open(codePage, kWideCode) &&
           m_wideToUtf8.Open(kUtf8Code, kWideCode) && m_utf8ToWide.Open(kWideCode, kUtf8Code);
}

// Rows, links and the cutting of names rely on ASCII being single bytes in the ANSI page and
// on a zero byte ending its text; UTF-16 or EBCDIC pages would break both.
bool CUser::AnsiIsAsciiCompatible() {
    const std::u16string_view probe = u"?A|%z";
    const std::string narrow =
        Convert(m_wideToAnsi.Get(), reinterpret_cast<const char*>(probe.data()),
                probe.size() * sizeof(char16_t), true, kNarrowReplacement);
    if (narrow != "?A|%z")
        return false;
    const std::string wide =
        Convert(m_ansiToWide.Get(), narrow.data(), narrow.size(), false, WideReplacement());
    return wide.size() == probe.size() * sizeof(char16_t) &&
           std::memcmp(wide.data(), probe.data(), wide.size()) == 0;
}

void CUser::UseUtf8() {
    // UTF-8 to and from UTF-16 is built into glibc, so these cannot fail short of memory
    // exhaustion; a closed descriptor would only make the conversions return empty text.
    OpenConverters(kUtf8Code);
}

const char16_t* CUser::AnsiToWide(const char* ansi) {
    // Converted before the old buffers go, so that input from this object's own buffers works.
    auto wide =
        WideBuffer(Convert(m_ansiToWide.Get(), ansi, NarrowLength(ansi), false, WideReplacement()));
    m_narrow.reset();
    m_wide = std::move(wide);
    return m_wide.get();
}

const char* CUser::WideToUtf8(const char16_t* wide) {
    auto narrow =
        NarrowBuffer(Convert(m_wideToUtf8.Get(), reinterpret_cast<const char*>(wide),
                             WideLength(wide) * sizeof(char16_t), true, kNarrowReplacement));
    m_wide.reset();
    m_narrow = std::move(narrow);
    return m_narrow.get();
}

const char* CUser::Utf8ToAnsi(const char* utf8) {
    auto wide =
        WideBuffer(Convert(m_utf8ToWide.Get(), utf8, NarrowLength(utf8), false, WideReplacement()));
    auto narrow =
        NarrowBuffer(Convert(m_wideToAnsi.Get(), reinterpret_cast<const char*>(wide.get()),
                             WideLength(wide.get()) * sizeof(char16_t), true, kNarrowReplacement));
    m_wide = std::move(wide);
    m_narrow = std::move(narrow);
    return m_narrow.get();
}

std::size_t CUser::AnsiCharLength(const char* text, std::size_t available, char32_t* codePoint) {
    if (codePoint)
        *codePoint = kNoCharacter;
    if (text == nullptr || available == 0)
        return 0;
    if (!m_ansiToWide.IsOpen())
        return 1;
    const iconv_t cd = m_ansiToWide.Get();
    // Convert into room for one UTF-16 unit, then for a surrogate pair: iconv converts whole
    // characters only, so what it consumed is exactly the first character.
    for (std::size_t room : {sizeof(char16_t), 2 * sizeof(char16_t)}) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char16_t out[2];
        char* outPtr = reinterpret_cast<char*>(out);
        std::size_t outLeft = room;
        char* inPtr = const_cast<char*>(text);
        std::size_t inLeft = available;
        const std::size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        if (inLeft < available) {
            if (codePoint) {
                const std::size_t units = (room - outLeft) / sizeof(char16_t);
                if (units == 1)
                    *codePoint = out[0];
                else if (units == 2 && IsHighSurrogate(out[0]) && IsLowSurrogate(out[1]))
                    *codePoint =
                        0x10000 + ((char32_t{out[0]} - 0xD800) << 10) + (char32_t{out[1]} - 0xDC00);
            }
            return available - inLeft;
        }
        if (r == kIconvError && errno == E2BIG)
            continue;
        break;
    }
    return 1;
}
