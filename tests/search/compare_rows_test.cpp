// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/compare_rows.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

_ResultRow_Info Row(const char* name, const char* size, int sources) {
    _ResultRow_Info row{};
    std::strcpy(row.szFileName, name);
    std::strcpy(row.szSizeText, size);
    row.nSources = sources;
    return row;
}

int Sign(int v) {
    return (v > 0) - (v < 0);
}

TEST(CompareRows, OrdersByTheCodesColumnAndDirection) {
    const struct {
        const char* what;
        _ResultRow_Info a;
        _ResultRow_Info b;
        int code;
        int sign;
    } cases[] = {
        {"names ascending", Row("a.avi", "", 0), Row("b.avi", "", 0), SORT_NAME_ASC, -1},
        {"names descending", Row("a.avi", "", 0), Row("b.avi", "", 0), SORT_NAME_DESC, 1},
        {"ASCII case folded", Row("abc.avi", "", 0), Row("ABC.AVI", "", 0), SORT_NAME_ASC, 0},
        {"folded before comparing", Row("B", "", 0), Row("a", "", 0), SORT_NAME_ASC, 1},
        {"folded to lower case", Row("_x", "", 0), Row("Zx", "", 0), SORT_NAME_ASC, -1},
        {"prefix first", Row("abc", "", 0), Row("abcd", "", 0), SORT_NAME_ASC, -1},
        {"prefix last descending", Row("abc", "", 0), Row("abcd", "", 0), SORT_NAME_DESC, 1},
        {"bytes unsigned", Row("\xD6\xD0", "", 0), Row("z", "", 0), SORT_NAME_ASC, 1},
        {"non-ASCII not folded", Row("\xC3\xA9", "", 0), Row("\xC3\x89", "", 0), SORT_NAME_ASC, 1},
        {"size by text", Row("", "0.90 MB", 0), Row("", "0.68 GB", 0), SORT_SIZE_ASC, 1},
        {"size text digits", Row("", "10.00 GB", 0), Row("", "9.00 GB", 0), SORT_SIZE_ASC, -1},
        {"size descending", Row("", "10.00 GB", 0), Row("", "9.00 GB", 0), SORT_SIZE_DESC, 1},
        {"size unit case", Row("", "1.00 gb", 0), Row("", "1.00 GB", 0), SORT_SIZE_ASC, 0},
        {"sources ascending", Row("", "", 2), Row("", "", 10), SORT_SOURCES_ASC, -1},
        {"sources descending", Row("", "", 2), Row("", "", 10), SORT_SOURCES_DESC, 1},
        {"sources equal", Row("", "", 7), Row("", "", 7), SORT_SOURCES_ASC, 0},
        {"sources extremes", Row("", "", INT32_MIN), Row("", "", INT32_MAX), SORT_SOURCES_ASC, -1},
        {"unknown code 0", Row("a", "1", 1), Row("b", "2", 2), 0, 0},
        {"unknown code 7", Row("a", "1", 1), Row("b", "2", 2), 7, 0},
        {"unknown code -1", Row("a", "1", 1), Row("b", "2", 2), -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Sign(CompareRows(&c.a, &c.b, c.code)), c.sign);
    }
}

// A row whose strings lack a terminator is compared up to the end of its arrays only.
TEST(CompareRows, StaysInsideUnterminatedFields) {
    _ResultRow_Info a;
    _ResultRow_Info b;
    std::memset(&a, 'x', sizeof a);
    std::memset(&b, 'X', sizeof b);
    EXPECT_EQ(CompareRows(&a, &b, SORT_NAME_ASC), 0);
    EXPECT_EQ(CompareRows(&a, &b, SORT_SIZE_DESC), 0);
    b.szSizeText[sizeof b.szSizeText - 1] = 'y';
    EXPECT_LT(CompareRows(&a, &b, SORT_SIZE_ASC), 0);
}

}  // namespace
