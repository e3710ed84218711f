/*
 * Formats image files with the real tools and checks that the volume classifier, the boot-area
 * checks and the driver probe agree on them. The fixture creates a sparse file, runs the case's
 * command on it and opens it as a block device. The tests then pass the device to classifyVolume
 * and FileSystem::probe, or its first bytes to the boot-area checks. The Logger is shared state:
 * SetUp points it at a capture stream and TearDown restores it. The mkfs.fat, mke2fs and NTFS
 * tools must be installed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/Logger.h"
#include "filesystems/BootAreaChecks.h"
#include "filesystems/FileSystemDrivers.h"
#include "filesystems/VolumeClassifier.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/io/Stream.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"

namespace {

// Runs a shell command of the fixture, its output into logPath; a missing tool fails the
// test with a clear message.
::testing::AssertionResult run(const std::string& cmd, const std::string& logPath) {
    // The parentheses make the redirection cover the whole command. Without them, in "a && b" only
    // the output of b would reach the log file.
    const std::string full = "(" + cmd + ") >" + logPath + " 2>&1";
    if (std::system(full.c_str()) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "fixture command failed (is the tool installed?): " << cmd
                                         << "; its output is in " << logPath;
}

struct ImageCase {
    const char* name;
    u64 megabytes;
    const char* make; // formats "$IMG"; empty: leave the image zeroed
    s32 type;         // what the drivers (and the classification) answer
    bool identified;  // whether identifyBootArea accepts the first 4 KiB
};

// Other tests pick entries by index, so a new one belongs at the end. The FAT32 image needs -s 1:
// 40 MiB are 81920 sectors, which at one sector per cluster stays above the 65525 clusters where
// FAT32 begins, while two sectors per cluster would give at most 40960.
const ImageCase kImages[] = {
    {"fat12", 4, "mkfs.fat -F 12 -n FLOPPY12 -i 1234ABCD $IMG", kFsFat12, true},
    {"fat16", 32, "mkfs.fat -F 16 -n DISK16 -i 0BADF00D $IMG", kFsFat16, true},
    {"fat32", 40, "mkfs.fat -F 32 -s 1 -n BIG32 -i CAFE0032 $IMG", kFsFat32, true},
    {"ext2", 8, "mke2fs -q -F -t ext2 -L plain -U 01234567-89ab-cdef-0123-456789abcdef $IMG", kFsExt2, true},
    {"ext3", 8, "mke2fs -q -F -t ext3 -L journal $IMG", kFsExt3, true},
    {"ntfs", 16, "mkntfs -F -Q -q $IMG && ntfslabel --new-serial=1122334455667788 $IMG", kFsNtfs, true},
    {"zeroed", 4, "", kFsNone, false},
    // Extents, 64-bit block numbers and flexible groups lie outside the classic layout.
    {"ext4", 8, "mke2fs -q -F -t ext4 $IMG", kFsNone, false},
};

class ProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        log = CaptureStrm::create();
        Logger::setOutput(0, log);
        Logger::setLevel(kLogWarning);
    }
    // Runs even when an ASSERT ends a test early, so the capture stream never stays behind for the
    // next test.
    void TearDown() override {
        Logger::setOutput(0, Debug::out());
        Logger::setLevel(Logger::kDefaultThreshold);
    }
    // The image of a case, made by the real tool.
    Ref<BlockDev> image(const ImageCase& c) {
        const std::string path = dir.file(std::string(c.name) + ".img");
        // EXPECT is used because ASSERT works only in functions that return void.
        EXPECT_TRUE(testkit::makeSparseFile(path, c.megabytes << 20));
        std::string cmd = c.make;
        // Replaces every $IMG, as the NTFS command names the image twice. The search restarts at
        // the front each time, so the path itself must not contain "$IMG" or the loop would not
        // end.
        for (size_t at; (at = cmd.find("$IMG")) != std::string::npos;) cmd.replace(at, 4, path);
        if (!cmd.empty()) {
            EXPECT_TRUE(run(cmd, dir.file("tool.log")));
        }
        return FileBlockDev::open(path);
    }
    testkit::TempDir dir;
    Ref<CaptureStrm> log;
};

// Tells whether the opener for a type is linked in. The address can be null only if the function
// is declared as a weak symbol, so this lets the tests run with or without the drivers.
bool driverPresent(s32 type) {
    switch (type) {
    case kFsFat12: case kFsFat16: case kFsFat32: return &openFatFileSystem != nullptr;
    case kFsNtfs: return &openNtfsFileSystem != nullptr;
    case kFsExt2: case kFsExt3: return &openExtFileSystem != nullptr;
    default: return false;
    }
}

// The classification must be right whether or not a driver is linked, while the probe can only
// name types that have one and otherwise falls back to raw.
TEST_F(ProbeTest, ImagesOfTheRealToolsAreClassedAndProbed) {
    for (const ImageCase& c : kImages) {
        SCOPED_TRACE(c.name);
        Ref<BlockDev> dev = image(c);
        ASSERT_TRUE(dev);
        EXPECT_EQ(classifyVolume(dev), c.type);

        std::vector<u8> area = readBootArea(dev);
        BootAreaInfo info;
        EXPECT_EQ(FileSystem::identifyBootArea(area.data(), u32(area.size()), &info), c.identified);
        if (c.identified) {
            // The boot-area check reports ext3 as kFsExt2; telling the two apart is left to
            // classifyVolume and the driver.
            EXPECT_EQ(s32(info.type), c.type == kFsExt3 ? kFsExt2 : c.type);
        }

        log->clear();
        Ref<FileSystem> fs = FileSystem::probe(dev);
        ASSERT_TRUE(fs);
        const s32 probed = driverPresent(c.type) ? c.type : kFsNone;
        EXPECT_EQ(fs->getType(), probed);
        if (probed == kFsNone) {
            EXPECT_EQ(fs->totalSectors(), dev->sectorCount()) << "raw: the whole device counts as used";
            SectorExtent e;
            Ref<AreaSource> area = refCast<AreaSource>(fs);
            ASSERT_TRUE(area);
            area->rewind(true);
            // The raw fallback gives one extent over the whole device, with an inclusive end,
            // hence sectorCount() - 1.
            ASSERT_TRUE(area->nextUsedExtent(&e));
            EXPECT_EQ(e.first, 0u);
            EXPECT_EQ(e.last, dev->sectorCount() - 1);
        }
    }
}

TEST_F(ProbeTest, ProbeLogsEachStepAndFallsBackToRaw) {
    // The probing steps are logged below warning level, so the level from SetUp would drop them.
    Logger::setLevel(kLogInfo);
    Ref<BlockDev> dev = image(kImages[6]); // zeroed
    ASSERT_TRUE(dev);
    Ref<FileSystem> fs = FileSystem::probe(dev);
    const std::string text = log->text();
    size_t at = 0;
    for (const char* step : {"Probing for FAT...", "Probing for NTFS...", "Probig for ext2/ext3...", "Filesystem not recognized"}) {
        // Each search starts at the previous hit, which proves the order. A missing step leaves at
        // unchanged, so the later ones are still checked. The texts must match the log letter for
        // letter.
        const size_t found = text.find(step, at);
        EXPECT_NE(found, std::string::npos) << step << " in order, in:\n" << text;
        if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(fs->getType(), kFsNone);
}

// FAT and NTFS serials are stored lowest byte first, so 1234ABCD reads back as CD AB 34 12; the
// ext2 UUID keeps the order in which it is written. FAT labels stay padded with spaces to 11
// characters. A unitBytes of 0 means that the size isn't compared.
TEST_F(ProbeTest, BootAreaDetailsMatchWhatTheToolsWrote) {
    struct Expect {
        size_t image;
        const char* label; // null: not compared
        std::vector<u8> id;
        u32 unitBytes;
    } expects[] = {
        {0, "FLOPPY12   ", {0xCD, 0xAB, 0x34, 0x12}, 0},
        {1, "DISK16     ", {0x0D, 0xF0, 0xAD, 0x0B}, 0},
        {2, "BIG32      ", {0x32, 0x00, 0xFE, 0xCA}, 512},
        {3, nullptr, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}, 0},
        {5, "", {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}, 512},
    };
    for (const Expect& e : expects) {
        const ImageCase& c = kImages[e.image];
        SCOPED_TRACE(c.name);
        std::vector<u8> area = readBootArea(image(c));
        BootAreaInfo info;
        ASSERT_TRUE(FileSystem::identifyBootArea(area.data(), u32(area.size()), &info));
        if (e.label) {
            EXPECT_EQ(sv(info.label), e.label);
        }
        // Has to stop the test on a mismatch, because the memcmp below relies on this length.
        ASSERT_EQ(info.volumeIdCount, e.id.size());
        EXPECT_EQ(0, std::memcmp(info.volumeId, e.id.data(), e.id.size()));
        if (e.unitBytes) {
            EXPECT_EQ(info.unitBytes, e.unitBytes);
        }
        EXPECT_GT(info.unitCount, 0u);
    }
}

// Calls the ext check directly, so the refusal and its warning can't come from another format's
// check. The search stops before the number because the flags depend on the features mke2fs turns
// on by default.
TEST_F(ProbeTest, Ext4IsRefusedWithAWarning) {
    std::vector<u8> area = readBootArea(image(kImages[7]));
    BootAreaInfo info;
    EXPECT_FALSE(checkExtBootArea(area.data(), u32(area.size()), &info));
    EXPECT_NE(log->text().find("Refusing to mount ext2/3/4 due to incompatibility flags "), std::string::npos)
        << log->text();
}

} // namespace
