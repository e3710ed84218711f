// The used runs of one bitmap: gap bridging, bad blocks, the group's edges.
#include <gtest/gtest.h>

#include <initializer_list>

#include "filesystems/ext/ExtBlockRuns.h"

namespace {


// One bitmap scan and the runs it must yield. used holds bit numbers inside the group, while bad
// and runs hold volume block numbers, so bit 10 shows up as block 1010.
struct ScanCase {
    const char* what;
    std::vector<u32> used;
    std::vector<u64> bad;
    bool leading;
    std::vector<std::pair<u64, u64>> runs;  // blocks, the group starting at block 1000
};

}  // namespace

TEST(ExtBlockRuns, BitmapScan) {
    // The scan below runs with a gap limit of 256. Bits 10 and 200 have 189 free blocks between
    // them and merge; bits 10 and 400 have 389 and split. With leading set, block 999, just before
    // the group, counts as used.
    const std::vector<ScanCase> cases = {
        {"gap within the limit bridged", {10, 200}, {}, false, {{1010, 1200}}},
        {"gap at the limit splits", {10, 400}, {}, false, {{1010, 1010}, {1400, 1400}}},
        {"bad block splits and is left out", {10, 11, 12, 13}, {1012}, false, {{1010, 1011}, {1013, 1013}}},
        {"last bit alone", {1023}, {}, false, {{2023, 2023}}},
        {"run reaching the group end", {1020, 1021, 1022, 1023}, {}, false, {{2020, 2023}}},
        {"leading block opens the first run", {0, 1, 5}, {}, true, {{999, 1005}}},
        {"leading block alone", {}, {}, true, {{999, 999}}},
        {"empty group", {}, {}, false, {}},
    };
    for (const ScanCase& c : cases) {
        std::vector<u8> bitmap(1024 / 8, 0);
        // Lowest bit first: block 10 is bit 2 of byte 1.
        for (u32 j : c.used) bitmap[j / 8] |= u8(1u << (j % 8));
        ExtBlockRuns bad;
        for (u64 b : c.bad) appendBlock(bad, b);
        const ExtBlockRuns runs = scanBitmap(bitmap.data(), 1024, 1000, 256, bad, c.leading);
        // Must stop here on a mismatch, since the loop indexes c.runs by the size of runs.
        ASSERT_EQ(runs.size(), c.runs.size()) << c.what;
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].first, c.runs[i].first) << c.what;
            EXPECT_EQ(runs[i].last, c.runs[i].second) << c.what;
        }
    }
}

TEST(ExtBlockRuns, AppendExtendsOnlyAdjacentBlocks) {
    ExtBlockRuns runs;
    // The second 9 already lies in the last run and changes nothing; the missing 8 is what opens a
    // second run.
    for (u64 b : {5, 6, 7, 9, 9, 10}) appendBlock(runs, b);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].first, 5u);
    EXPECT_EQ(runs[0].last, 7u);
    EXPECT_EQ(runs[1].first, 9u);
    EXPECT_EQ(runs[1].last, 10u);
    EXPECT_TRUE(insideRuns(runs, 6));
    EXPECT_FALSE(insideRuns(runs, 8));
}
