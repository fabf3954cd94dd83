// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/text_safety.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(SafeToShow, ReplacesControlsAndBadBytesWithOneStandInEach) {
    // Literals are split where the next letter would be read as part of the hex escape, as in
    // "\xFF" "b".
    const struct {
        const char* what;
        std::string text;
        std::string shown;
    } cases[] = {
        {"C0: ESC, tab, line feed", "a\x1B[31mb\tc\n", "a" + kFFFD + "[31mb" + kFFFD + "c" + kFFFD},
        {"DEL", "a\x7F", "a" + kFFFD},
        {"C1: first, CSI, OSC, last", "\xC2\x80\xC2\x9B\xC2\x9D\xC2\x9F",
         kFFFD + kFFFD + kFFFD + kFFFD},
        {"embeddings and overrides", "\xE2\x80\xAA\xE2\x80\xAEx", kFFFD + kFFFD + "x"},
        {"isolates", "\xE2\x81\xA6\xE2\x81\xA9", kFFFD + kFFFD},
        {"NEL, line and paragraph separators", "a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9",
         "a" + kFFFD + "b" + kFFFD + "c" + kFFFD},
        {"a lone byte", "a\xFF" "b", "a" + kFFFD + "b"},
        {"a cut character", "a\xE4\xB8", "a" + kFFFD + kFFFD},
        {"an overlong slash", "\xC0\xAF", kFFFD + kFFFD},
        {"a surrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
        {"past U+10FFFF", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
        // What stays: printable text of any script, the marks, neighbours of the controls.
        {"Chinese", "\xE4\xB8\xAD\xE6\x96\x87.avi", "\xE4\xB8\xAD\xE6\x96\x87.avi"},
        {"marks", "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C"},
        {"neighbours", "\xC2\xA0\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xAA\xF0\x9F\x8E\xAC",
         "\xC2\xA0\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xAA\xF0\x9F\x8E\xAC"},
        {"the stand-in itself", kFFFD, kFFFD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SafeToShow(c.text), c.shown);
    }
}

}  // namespace
