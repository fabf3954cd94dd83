// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/compare_rows.hpp"

#include <cstddef>

namespace {

// Compares two result rows by name, size or source count. CompareRows picks the field from the
// sort code and hands both values to CompareFolded or CompareNumbers, swapping them for a
// descending order. Name bytes are folded as unsigned values, so those from 0x80 up sort after the
// ASCII letters.
unsigned char FoldAscii(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

// The end of the field counts as a terminator, so a row without one is still read in bounds.
template <std::size_t N>
int CompareFolded(const char (&a)[N], const char (&b)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        const unsigned char x = FoldAscii(a[i]);
        const unsigned char y = FoldAscii(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
        // Both bytes are equal here, so a zero means that both names end together.
        if (x == 0)
            return 0;
    }
    return 0;
}

template <class Number>
int CompareNumbers(Number a, Number b) {
    // A difference of unsigned 64-bit sizes would wrap. For 3 and 5 this gives 0 - 1 = -1.
    return (a > b) - (a < b);
}

}  // namespace

int CompareRows(const SortableRow& a, const SortableRow& b, int code) {
    switch (code) {
        case SORT_NAME_ASC:
            return CompareFolded(a.info->szFileName, b.info->szFileName);
        case SORT_NAME_DESC:
            return CompareFolded(b.info->szFileName, a.info->szFileName);
        case SORT_SIZE_ASC:
            return CompareNumbers(a.fileSize, b.fileSize);
        case SORT_SIZE_DESC:
            return CompareNumbers(b.fileSize, a.fileSize);
        case SORT_SOURCES_ASC:
            return CompareNumbers(a.info->nSources, b.info->nSources);
        case SORT_SOURCES_DESC:
            return CompareNumbers(b.info->nSources, a.info->nSources);
        default:
            return 0;
    }
}
