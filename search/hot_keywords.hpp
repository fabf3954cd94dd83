// SPDX-License-Identifier: GPL-3.0-or-later
// The popular keywords offered to the user, UTF-8 (the program's text encoding), each in a
// fixed slot so that the whole table is one constant block.
#pragma once

constexpr int HOT_KEYWORD_COUNT = 130;
// Bytes per slot, the terminating NUL included: at most nine Chinese characters.
constexpr int HOT_KEYWORD_SIZE = 30;

extern const char HotKeywordTable[HOT_KEYWORD_COUNT][HOT_KEYWORD_SIZE];
