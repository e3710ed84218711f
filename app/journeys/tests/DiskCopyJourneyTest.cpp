// Journeys of a whole-disk copy: from the start to a used-blocks copy with
// verification onto the larger demo target (every step kept as a screenshot), and the
// same copy sector by sector.
#include "app/journeys/tests/JourneyKit.h"

namespace journey {
namespace {

class DiskCopyJourney : public Journey {};

TEST_F(DiskCopyJourney, UsedBlocksWithVerificationOntoTheLargerTarget) {
    ASSERT_NO_FATAL_FAILURE(begin());
    ASSERT_NO_FATAL_FAILURE(passCopyType());
    ASSERT_NO_FATAL_FAILURE(chooseDisks());
    ASSERT_NO_FATAL_FAILURE(chooseVerifyAndUsedBlocks());
    shot("options");
    ASSERT_TRUE(clickNext());
    shot("ready");
    ASSERT_NO_FATAL_FAILURE(startCopy("Resize"));
    shot("mbr");
    ASSERT_TRUE(press("Update")) << topWindowText();
    ASSERT_TRUE(waitFor([this] { return topWindowText().find("Copy report") != std::string::npos; }));
    shot("report");

    const std::string report = topWindowText();
    for (const char* line : {"The copy was completed without errors.", "The target was verified.",
                             "The MBR of the target was updated with the recommended settings.",
                             "#1 Demo Source (66 MB)", "#2 Demo Target (100 MB)"}) {
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    }
    // Every volume grew into the larger target, in the source's order.
    const std::vector<TablePartition> source = partitionsOf(file("source.img"));
    const std::vector<TablePartition> target = partitionsOf(file("target.img"));
    ASSERT_EQ(target.size(), 3u);
    for (size_t i = 0; i < target.size(); ++i) {
        EXPECT_GT(target[i].sectors, source[i].sectors) << "partition " << i + 1;
        if (i > 0) {
            EXPECT_GE(target[i].start, target[i - 1].start + target[i - 1].sectors);
        }
    }
    EXPECT_LE(target.back().start + target.back().sectors, 100u * 2048);
    expectDemoVolumes(file("target.img"), file("files"));
}

}  // namespace
}  // namespace journey
