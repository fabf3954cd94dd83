// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/compare_rows.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

// A row and its file's size in bytes.
struct Row {
    // strcpy does not check the length, so a name must fit into szFileName with its terminator.
    // The other fields of info are already zero when this body runs.
    Row(const char* name, std::uint64_t size, int sources) : fileSize(size) {
        std::strcpy(info.szFileName, name);
        info.nSources = sources;
    }
    // The result points into this row, so the row must outlive it.
    SortableRow Sortable() const { return {&info, fileSize}; }

    _ResultRow_Info info{};
    std::uint64_t fileSize;
};

// Reduces a result to -1, 0 or 1, because only the sign of a comparison has a meaning: 5 becomes 1
// - 0 = 1.
int Sign(int v) {
    return (v > 0) - (v < 0);
}

TEST(CompareRows, OrdersByTheCodesColumnAndDirection) {
    // Several rows rule out a tempting shortcut. "_" (0x5F) sorts before "z" (0x7A) but after "Z"
    // (0x5A), so folding to capitals would fail. 0xD6 is 214 unsigned but negative as a signed
    // char. UINT64_MAX would be -1 as a signed number, and subtracting INT32_MAX from INT32_MIN
    // would overflow.
    const struct {
        const char* what;
        Row a;
        Row b;
        int code;
        int sign;
    } cases[] = {
        {"names ascending", Row("a.avi", 0, 0), Row("b.avi", 0, 0), SORT_NAME_ASC, -1},
        {"names descending", Row("a.avi", 0, 0), Row("b.avi", 0, 0), SORT_NAME_DESC, 1},
        {"ASCII case folded", Row("abc.avi", 0, 0), Row("ABC.AVI", 0, 0), SORT_NAME_ASC, 0},
        {"folded before comparing", Row("B", 0, 0), Row("a", 0, 0), SORT_NAME_ASC, 1},
        {"folded to lower case", Row("_x", 0, 0), Row("Zx", 0, 0), SORT_NAME_ASC, -1},
        {"prefix first", Row("abc", 0, 0), Row("abcd", 0, 0), SORT_NAME_ASC, -1},
        {"prefix last descending", Row("abc", 0, 0), Row("abcd", 0, 0), SORT_NAME_DESC, 1},
        {"bytes unsigned", Row("\xD6\xD0", 0, 0), Row("z", 0, 0), SORT_NAME_ASC, 1},
        {"non-ASCII not folded", Row("\xC3\xA9", 0, 0), Row("\xC3\x89", 0, 0), SORT_NAME_ASC, 1},
        {"0.90 MB before 0.68 GB", Row("", 943'718, 0), Row("", 730'144'440, 0), SORT_SIZE_ASC, -1},
        {"10.00 GB after 9.00 GB", Row("", 10'737'418'240, 0), Row("", 9'663'676'416, 0),
         SORT_SIZE_ASC, 1},
        {"sizes descending", Row("", 10'737'418'240, 0), Row("", 9'663'676'416, 0), SORT_SIZE_DESC,
         -1},
        {"sizes equal", Row("", 512, 0), Row("", 512, 0), SORT_SIZE_ASC, 0},
        {"sizes beyond 63 bits", Row("", UINT64_MAX, 0), Row("", 1, 0), SORT_SIZE_ASC, 1},
        {"sources ascending", Row("", 0, 2), Row("", 0, 10), SORT_SOURCES_ASC, -1},
        {"sources descending", Row("", 0, 2), Row("", 0, 10), SORT_SOURCES_DESC, 1},
        {"sources equal", Row("", 0, 7), Row("", 0, 7), SORT_SOURCES_ASC, 0},
        {"sources extremes", Row("", 0, INT32_MIN), Row("", 0, INT32_MAX), SORT_SOURCES_ASC, -1},
        {"unknown code 0", Row("a", 1, 1), Row("b", 2, 2), 0, 0},
        {"unknown code 7", Row("a", 1, 1), Row("b", 2, 2), 7, 0},
        {"unknown code -1", Row("a", 1, 1), Row("b", 2, 2), -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Sign(CompareRows(c.a.Sortable(), c.b.Sortable(), c.code)), c.sign);
    }
}

// A row whose strings lack a terminator is compared up to the end of its arrays only.
TEST(CompareRows, StaysInsideUnterminatedFields) {
    _ResultRow_Info a;
    _ResultRow_Info b;
    // Filling the whole struct leaves no NUL in the name, so only the size of the array can end
    // the comparison.
    std::memset(&a, 'x', sizeof a);
    std::memset(&b, 'X', sizeof b);
    EXPECT_EQ(CompareRows({&a, 0}, {&b, 0}, SORT_NAME_ASC), 0);
    // The names now differ in their last byte alone, so a comparison that stopped one byte early
    // would still return 0.
    b.szFileName[sizeof b.szFileName - 1] = 'y';
    EXPECT_LT(CompareRows({&a, 0}, {&b, 0}, SORT_NAME_ASC), 0);
}

}  // namespace
