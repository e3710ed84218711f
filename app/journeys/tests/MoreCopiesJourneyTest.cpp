// Journeys of other copies through the wizard: every sector of a disk, a partition
// into a chosen partition of another disk, and one source onto two targets at once.
#include "app/journeys/tests/JourneyKit.h"

namespace journey {
namespace {

// Adds the ending shared by these journeys. Its assertion returns only from the helper, so the
// tests call it under ASSERT_NO_FATAL_FAILURE to stop there as well.
class MoreCopiesJourney : public Journey {
protected:
    // The report of a copy that went well, then the report's Quit.
    void expectCleanReport() {
        ASSERT_TRUE(waitFor([this] { return topWindowText().find("Copy report") != std::string::npos; }));
        const std::string report = topWindowText();
        EXPECT_NE(report.find(" completed without errors."), std::string::npos) << report;
    }
};

TEST_F(MoreCopiesJourney, EverySectorOfADiskIsCopiedByteForByte) {
    ASSERT_NO_FATAL_FAILURE(begin());
    ASSERT_NO_FATAL_FAILURE(passCopyType());
    ASSERT_NO_FATAL_FAILURE(chooseDisks());
    {
        AppLock lock;
        // Read under the application lock because the event thread works on the same pages; the
        // block gives the lock back before the next click needs that thread.
        ASSERT_EQ(app()->pages()->isOptionSet(3), 1u);  // copy all sectors: the preset
    }
    ASSERT_TRUE(clickNext());
    ASSERT_NO_FATAL_FAILURE(startCopy("Copy without resizing"));
    // The comparison below starts at byte 0, so the MBR has to stay as the copy wrote it.
    ASSERT_TRUE(press("Skip")) << topWindowText();
    ASSERT_NO_FATAL_FAILURE(expectCleanReport());
    // The limit is the source's size, 135168 sectors * 512 = 69206016 bytes. Without it cmp would
    // also fail on a mere difference in file length.
    const testkit::CommandResult cmp = testkit::runTool(
        {"cmp", "-n", std::to_string(kSourceSectors * 512), file("source.img"), file("target.img")});
    EXPECT_TRUE(cmp.ok()) << cmp.out << cmp.err;
}

TEST_F(MoreCopiesJourney, PartitionIntoAChosenPartitionOfAnotherDisk) {
    ASSERT_NO_FATAL_FAILURE(begin());
    // Taken before any copying, as the reference for the table check at the end.
    const std::string tableBefore = testkit::sfdiskDump(file("backup.img")).out;
    ASSERT_NO_FATAL_FAILURE(passCopyType(2, 2));
    {
        AppLock lock;
        // false picks the source page and true, further down, the target page. Entry 0 is the
        // FAT32 volume, whose files are compared at the end.
        pages().partitionPage(false)->selectPartition(Drive::Source, 0);
    }
    ui()->waitIdle();
    shot("source-partition");
    ASSERT_TRUE(clickNext());
    {
        AppLock lock;
        pages().partitionPage(true)->selectPartition(Drive::Backup, 0);
    }
    ui()->waitIdle();
    shot("target-partition");
    ASSERT_TRUE(clickNext());
    ASSERT_TRUE(clickNext());
    ASSERT_TRUE(clickAction());
    // This dialog is optional here, so its absence is no failure; either way the start
    // confirmation comes next.
    if (topWindowText().find("Resize partitions") != std::string::npos) {
        ASSERT_TRUE(press("Copy without resizing"));
    }
    ASSERT_NO_FATAL_FAILURE(confirmAndRun());
    if (topWindowText().find("MBR update") != std::string::npos) {
        ASSERT_TRUE(press("Skip"));
    }
    ASSERT_NO_FATAL_FAILURE(expectCleanReport());

    // The other disk's table is as it was; its partition holds the source's volume.
    EXPECT_EQ(testkit::sfdiskDump(file("backup.img")).out, tableBefore);
    // The region comes from the table as it is after the copy. at(0) throws when no partition was
    // read, so the test fails instead of checking a made-up region.
    const TablePartition target = partitionsOf(file("backup.img")).at(0);
    const testkit::CommandResult fsck = testkit::checkFat(file("backup.img"), target.region().offset(),
                                                          target.region().bytes());
    EXPECT_TRUE(fsck.ok()) << fsck.out << fsck.err;
    // DOCS/NOTE.TXT lies in a subdirectory, so the comparison follows a directory as well as the
    // root's entries.
    for (const char* name : {"README.TXT", "DATA.BIN", "DOCS/NOTE.TXT"})
        EXPECT_EQ(fatFile(file("backup.img"), target.region(), name), hostFile(file("files/fat/") + name)) << name;
}

TEST_F(MoreCopiesJourney, TwoTargetsAtOnceWithFanvor) {
    JourneySetup setup;
    // The added disk follows the three demo disks in the registry, which makes it index 3,
    // Drive::Extra.
    setup.extra.push_back({"SCSI030", "second.img", 100, "Demo Second Target"});
    ASSERT_NO_FATAL_FAILURE(begin(setup));
    ASSERT_NO_FATAL_FAILURE(passCopyType());
    ASSERT_NO_FATAL_FAILURE(chooseDisks({Drive::Target, Drive::Extra}));
    {
        AppLock lock;
        EXPECT_EQ(app()->choice().targetDrives, (std::vector<u32>{Drive::Target, Drive::Extra}));
    }
    ASSERT_NO_FATAL_FAILURE(chooseVerifyAndUsedBlocks());
    ASSERT_TRUE(clickNext());
    ASSERT_NO_FATAL_FAILURE(startCopy("Resize"));
    ASSERT_TRUE(press("Update")) << topWindowText();
    ASSERT_NO_FATAL_FAILURE(expectCleanReport());
    // Both images must hold all three volumes; the trace names the image, since the checks inside
    // the helper fail at the same lines for either.
    for (const char* target : {"target.img", "second.img"}) {
        SCOPED_TRACE(target);
        expectDemoVolumes(file(target), file("files"));
    }
}

}  // namespace
}  // namespace journey
