// SPDX-License-Identifier: GPL-3.0-or-later
// Merging reports of the same file by hash: which report makes the row, which ones add sources,
// and the bounds of the sums and of the memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "search/row_merger.hpp"

namespace {

// Feeds reports of files to a RowMerger one at a time and checks the step it returns for each:
// whether the file is new, whether a known row changed, and the running total. Hashes made here
// differ in their first byte, so a small number stands for a file. The first test replays short
// tables of reports in which each expected total rests on the reports before it, so their order
// matters. The second fills one file to its limit of servers, then clears the merger and reuses
// it.
ed2k::md4_hash File(std::uint8_t n) {
    ed2k::md4_hash h;
    h.data[0] = n;
    h.data[15] = 0xCD;
    return h;
}

struct Report {
    std::uint8_t file;
    // Address and port together identify the source of a report; the merger gets them as one
    // string.
    const char* server;
    // May be zero or negative. The lowest value is written as -2147483647 - 1 in the table, since
    // 2147483648 does not fit in an int.
    std::int32_t sources;
    // What the report must do.
    bool isNew;
    // True only when a file already known gained sources. The report that makes the row has it
    // false, even though its sources start the total.
    bool changed;
    // The sum after this report, given also when the report added nothing.
    std::int32_t total;
};

struct Case {
    const char* name;
    std::vector<Report> reports;
};

TEST(RowMerger, ReportsOfOneFileMakeOneRowAndAddEachServersSourcesOnce) {
    // A report of zero still uses up its server's turn: when that server later reports 9, the
    // total stays at 2. At the upper limit, 2147483646 plus 5 stops at 2147483647 and counts as a
    // change because it grew by one; the next report cannot raise it and changes nothing.
    const std::vector<Case> cases = {
        {"twelve servers, 1 to 12 sources",
         {{1, "10.0.0.1:4661", 1, true, false, 1},
          {1, "10.0.0.2:4661", 2, false, true, 3},
          {1, "10.0.0.3:4661", 3, false, true, 6},
          {1, "10.0.0.4:4661", 4, false, true, 10},
          {1, "10.0.0.5:4661", 5, false, true, 15},
          {1, "10.0.0.6:4661", 6, false, true, 21},
          {1, "10.0.0.7:4661", 7, false, true, 28},
          {1, "10.0.0.8:4661", 8, false, true, 36},
          {1, "10.0.0.9:4661", 9, false, true, 45},
          {1, "10.0.0.10:4661", 10, false, true, 55},
          {1, "10.0.0.11:4661", 11, false, true, 66},
          {1, "10.0.0.12:4661", 12, false, true, 78}}},
        {"a server counts once, its first report",
         {{1, "10.0.0.1:4661", 5, true, false, 5},
          {1, "10.0.0.1:4661", 7, false, false, 5},
          {1, "10.0.0.2:4661", 2, false, true, 7},
          {1, "10.0.0.1:4661", 100, false, false, 7}}},
        {"the same address on another port is another server",
         {{1, "10.0.0.1:4661", 5, true, false, 5}, {1, "10.0.0.1:4662", 5, false, true, 10}}},
        {"a Kad node and a server over UDP count like the servers",
         {{1, "10.0.0.1:4661", 4, true, false, 4},
          {1, "192.168.7.9:4672", 9, false, true, 13},
          {1, "10.0.0.200:4665", 1, false, true, 14},
          {1, "192.168.7.9:4672", 9, false, false, 14}}},
        {"files are counted apart",
         {{1, "10.0.0.1:4661", 3, true, false, 3},
          {2, "10.0.0.1:4661", 4, true, false, 4},
          {2, "10.0.0.2:4661", 6, false, true, 10},
          {1, "10.0.0.2:4661", 1, false, true, 4}}},
        {"a server that reports no source changes nothing",
         {{1, "10.0.0.1:4661", 0, true, false, 0},
          {1, "10.0.0.2:4661", 0, false, false, 0},
          {1, "10.0.0.3:4661", 2, false, true, 2},
          {1, "10.0.0.2:4661", 9, false, false, 2}}},
        {"a negative count counts as none",
         {{1, "10.0.0.1:4661", -1, true, false, 0},
          {1, "10.0.0.2:4661", -2147483647 - 1, false, false, 0},
          {1, "10.0.0.3:4661", 3, false, true, 3}}},
        {"the sum stops at INT32_MAX",
         {{1, "10.0.0.1:4661", 2147483646, true, false, 2147483646},
          {1, "10.0.0.2:4661", 5, false, true, 2147483647},
          {1, "10.0.0.3:4661", 2147483647, false, false, 2147483647},
          {2, "10.0.0.3:4661", 2147483647, true, false, 2147483647},
          {2, "10.0.0.4:4661", 2147483647, false, false, 2147483647}}},
    };
    for (const Case& c : cases) {
        // A fresh merger for each case, as the cases reuse the same file numbers and addresses.
        RowMerger merger;
        for (std::size_t i = 0; i < c.reports.size(); ++i) {
            const Report& r = c.reports[i];
            const MergeStep step = merger.Add(File(r.file), r.server, r.sources);
            EXPECT_EQ(step.isNew, r.isNew) << c.name << ", report " << i;
            EXPECT_EQ(step.changed, r.changed) << c.name << ", report " << i;
            EXPECT_EQ(step.total, r.total) << c.name << ", report " << i;
        }
    }
}

// A file counts at most 1024 servers: the 1025th adds nothing, and neither does one counted
// before. A cleared merger knows no file and no server.
TEST(RowMerger, AFileCountsABoundedSetOfServersAndClearForgetsAll) {
    RowMerger merger;
    for (int i = 0; i < 1024; ++i) {
        const MergeStep step = merger.Add(File(1), "server " + std::to_string(i), 2);
        // Stops at the first wrong sum, since the sums after it would be wrong too.
        ASSERT_EQ(step.total, 2 * (i + 1)) << i;
    }
    MergeStep step = merger.Add(File(1), "server 1024", 2);
    EXPECT_FALSE(step.isNew);
    EXPECT_FALSE(step.changed);
    EXPECT_EQ(step.total, 2048);
    // This server was among the first 1024, so it is refused as already counted, not only because
    // the file is full.
    step = merger.Add(File(1), "server 5", 2);
    EXPECT_FALSE(step.changed);
    EXPECT_EQ(step.total, 2048);
    // Another file still takes that server.
    step = merger.Add(File(2), "server 1024", 3);
    // The limit holds for each file separately, so a server turned away for file 1 can still start
    // file 2.
    EXPECT_TRUE(step.isNew);
    EXPECT_EQ(step.total, 3);
    // Counts files, not reports: 1027 reports have gone in by now.
    EXPECT_EQ(merger.FileCount(), 2u);

    merger.Clear();
    EXPECT_FALSE(merger.Knows(File(1)));
    EXPECT_EQ(merger.FileCount(), 0u);
    // Server 5 counted for this file before the clear; a total of 7 shows that both the old sum
    // and the old servers are gone.
    step = merger.Add(File(1), "server 5", 7);
    EXPECT_TRUE(step.isNew);
    EXPECT_EQ(step.total, 7);
    EXPECT_TRUE(merger.Knows(File(1)));
    // File 2 has not been reported since the clear, so only file 1 is known again.
    EXPECT_FALSE(merger.Knows(File(2)));
}

}  // namespace
