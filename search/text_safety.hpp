// SPDX-License-Identifier: GPL-3.0-or-later
// Which characters of a name from the network may not be shown as they are, and the one
// character shown in their place. A terminal acts on control characters (ESC and the C1 CSI
// and OSC start escape sequences that move the cursor, retitle the window or rewrite the
// clipboard), and the bidirectional embeddings, overrides and isolates reorder what follows
// them, so "abc<U+202E>iva.exe" reads as "abcexe.avi". The line and paragraph separators
// U+2028 and U+2029 (like NEL, U+0085) end a line in many terminals, viewers and JSON readers, so
// one name could pass for several lines of output.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// U+FFFD REPLACEMENT CHARACTER: it already stands for undecodable bytes in every name (the
// text conversions put it there), it cannot be mistaken for a character of the name the way
// '?' or a space can, and it is one character wide everywhere.
inline constexpr char32_t kStandInCharacter = 0xFFFD;
inline constexpr std::string_view kStandIn = "\xEF\xBF\xBD";

// U+202A-U+202E (embeddings, overrides, their pop) and U+2066-U+2069 (isolates, their pop).
// The marks U+200E, U+200F and U+061C are not among them: they belong in Arabic and Hebrew
// names, and they can only move the punctuation beside them, never reorder letters.
bool IsBidiControl(char32_t c);

// C0 controls, DEL, C1 controls, the line and paragraph separators and the bidirectional
// controls.
bool IsUnsafeToShow(char32_t c);

// The length of the UTF-8 character at the start of `text`, with its code point in
// `codePoint`; 0 when the bytes there are no valid UTF-8 (cut, overlong, a surrogate, past
// U+10FFFF) or `text` is empty.
std::size_t DecodeUtf8Char(std::string_view text, char32_t& codePoint);

// `utf8` with every unsafe character, and every byte that is not part of valid UTF-8, replaced
// by the stand-in: what may be written to a terminal.
std::string SafeToShow(std::string_view utf8);
