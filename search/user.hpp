// SPDX-License-Identifier: GPL-3.0-or-later
// Text conversions between the three encodings the search engine meets: UTF-16 ("wide") for the
// user interface, UTF-8 for the eD2k network, and the ANSI code page of the result rows.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <memory>
#include <string>

// One conversion object per thread, made where it is needed. A conversion returns a buffer the
// object owns; it stays valid until the next conversion on the same object or the object's end,
// so callers copy what they keep. None of the conversions fails: a character the target lacks
// becomes '?', an invalid input byte (or lone surrogate) becomes U+FFFD in wide text and '?' in
// narrow text, and null or empty input gives an empty, terminated result. Utf8ToAnsi passes
// through wide text, so a bad UTF-8 byte ends up as U+FFFD when the ANSI page has that
// character (UTF-8) and as '?' when it does not (CP936).
//
// The ANSI code page is UTF-8 unless a page is named. Named pages go through glibc iconv and
// must be stateless and keep ASCII as single bytes (the Windows ANSI pages: CP936, CP950,
// CP1252, ...); any other name leaves UTF-8 in effect, which CodePage() then reports.
class CUser {
  public:
    CUser();
    explicit CUser(const char* codePage);
    CUser(const CUser&) = delete;
    CUser& operator=(const CUser&) = delete;
    virtual ~CUser();

    // The iconv name of the ANSI code page in effect, "UTF-8" by default.
    const char* CodePage() const { return m_codePage.c_str(); }

    const char16_t* AnsiToWide(const char* ansi);
    const char* WideToUtf8(const char16_t* wide);
    // UTF-8 to wide (kept in the object's wide buffer), then wide to ANSI.
    const char* Utf8ToAnsi(const char* utf8);

    // What `codePoint` of AnsiCharLength holds for a byte that starts no valid character.
    static constexpr char32_t kNoCharacter = 0xFFFFFFFF;

    // The length in bytes of the ANSI character that starts at `text`, given that `available`
    // bytes follow; 1 for a byte that starts no valid character, 0 when `available` is 0.
    // Callers cut ANSI text with it without splitting a character. When `codePoint` is given it
    // receives the character's Unicode code point, or kNoCharacter. Leaves the conversion
    // results alone.
    std::size_t AnsiCharLength(const char* text, std::size_t available,
                               char32_t* codePoint = nullptr);

  private:
    // An iconv descriptor that closes itself.
    class Converter {
      public:
        Converter() = default;
        Converter(const Converter&) = delete;
        Converter& operator=(const Converter&) = delete;
        ~Converter();
        bool Open(const char* to, const char* from);
        void Close();
        bool IsOpen() const { return m_cd != Closed(); }
        iconv_t Get() const { return m_cd; }

      private:
        // iconv_open's failure value.
        static iconv_t Closed() { return reinterpret_cast<iconv_t>(-1); }
        iconv_t m_cd = Closed();
    };

    bool OpenConverters(const char* codePage);
    bool AnsiIsAsciiCompatible();
    void UseUtf8();

    std::string m_codePage;
    Converter m_ansiToWide;
    Converter m_wideToAnsi;
    Converter m_wideToUtf8;
    Converter m_utf8ToWide;
    std::unique_ptr<char[]> m_narrow;
    std::unique_ptr<char16_t[]> m_wide;
};
