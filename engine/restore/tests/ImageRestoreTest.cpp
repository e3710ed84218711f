// Backups of a partitioned disk (FAT16, NTFS, ext3 logical) made with the backup entry
// point, restored onto blank and partitioned image files and checked with the real
// tools: cmp-equal disks, clean file systems with every file equal, the new partition
// table of a restored drive, grown volumes, and the refusals and shortfalls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <fstream>

#include "engine/backup/ImagingCopyTask.h"
#include "engine/backup/tests/HangingStop.h"
#include "engine/copy/MultiSievraTask.h"
#include "engine/copy/tests/DiskImageKit.h"
#include "engine/imagefiles/ImageAccessorFactory.h"
#include "engine/imaging/ImageHeader.h"
#include "engine/imaging/MemStreams.h"
#include "engine/restore/tests/RestoreTestKit.h"
#include "runtime/blockdev/BlockDevBase.h"
#include "runtime/blockdev/FaultBlockDev.h"
#include "runtime/testkit/GateBlockDev.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/blockdev/MemoryBlockDev.h"
#include "runtime/io/RuntimeConfig.h"
#include "runtime/testkit/SyncCountingFile.h"

using namespace restoretest;
using copytest::DiskLayout;

namespace {

// The store is one partition of 1048576 sectors (512 MiB) at sector 2048. The sfdisk script in
// SetUpTestSuite repeats both numbers as text, so a change here has to be made there too;
// otherwise the FAT volume and its partition entry no longer agree.
constexpr u64 kStoreStart = 2048, kStoreSize = 1048576;
const testkit::CommandOptions kMtools{"", {"MTOOLS_SKIP_CHECK=1"}, 60000};

// Opens the file anew on each call, so a test can hold several media of one image file. The result
// is null when the file cannot be opened. The name matters for ext growth alone: there it has to
// equal the name under which PublishedTarget publishes the image; elsewhere the default will do.
Ref<Medium> wholeDisk(const std::string& path, const char* name = "disk") {
    Ref<FileBlockDev> dev = FileBlockDev::open(path);
    return dev ? Medium::create(dev, Medium::kWholeDevice, str(name)) : nullptr;
}

// Takes a start but no length: the plan measures the room itself from the table on the device. The
// same helper therefore serves for an existing partition (the store), for a gap between partitions
// (sector 8192 in the free-space test) and for a bare image file without a table (start 0).
Ref<Medium> partitionOf(const std::string& path, u64 start) {
    Ref<FileBlockDev> dev = FileBlockDev::open(path);
    return dev ? Medium::create(dev, start, str("partition")) : nullptr;
}

Ref<TList<Ref<Medium>>> listOf(const Ref<Medium>& m) {
    Ref<TList<Ref<Medium>>> list = TList<Ref<Medium>>::create();
    list->append(m);
    return list;
}

// The media and the plan count 512-byte sectors, while the outside tools want byte offsets, so
// every offset handed to a tool goes through here: bytes(63) is 32256, bytes(2048) is 1048576.
u64 bytes(u64 sectors) { return sectors * 512; }

// One backup to make. partitionStart is read only when wholeSource is false; a whole-disk source
// passes 0 there. wholeSource chooses the medium, whereas wholeDisk is the setting handed to the
// backup, so the two can differ: "fatboot" reads from a partition with wholeDisk on, "gptvolumes"
// from a whole disk with it off.
struct Backup {
    const char* name;
    bool wholeSource;
    u64 partitionStart;
    bool usedOnly;
    bool raw;
    bool wholeDisk = true;
};

// The source disk and one store holding every image, made once for the suite.
class ImageRestoreTest : public ::testing::Test {
protected:
    // The images are made once because the tests restore from them without changing them. A test
    // that needs a damaged or edited image works on a copy of the store; one that needs a further
    // image adds it to this same store through backUpFrom.
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir;
        source_ = dir_->file("source.img");
        store_ = dir_->file("store.img");
        ASSERT_TRUE(copytest::buildDiskImage(*dir_, source_));
        // The file ends exactly with its partition: 2048 + 1048576 = 1050624 sectors. The file
        // must exist at full size before sfdisk writes the table, and the table comes before the
        // file system, which is then made at the partition's byte offset.
        ASSERT_TRUE(testkit::makeSparseFile(store_, bytes(kStoreStart + kStoreSize)));
        ASSERT_TRUE(testkit::sfdiskApply(store_, "label: dos\nstart=2048, size=1048576, type=c\n"));
        testkit::FatOptions o;
        o.fatBits = 32;
        o.clusterSectors = 8;
        o.offset = bytes(kStoreStart);
        o.size = bytes(kStoreSize);
        ASSERT_TRUE(testkit::makeFat(store_, o));
        const Backup backups[] = {
            {"raw", true, 0, false, true},
            {"all", true, 0, false, false},
            {"used", true, 0, true, false},
            {"fat", false, DiskLayout::kFatStart, true, false, false},
            {"ntfs", false, DiskLayout::kNtfsStart, true, false, false},
            {"ext", false, DiskLayout::kExtStart, true, false, false},
            // With the disk's boot area in front of the volume.
            {"fatboot", false, DiskLayout::kFatStart, true, false, true},
        };
        // A fatal assertion inside backUp leaves only that call, so the loop goes on with the next
        // image; the failure message carries the image's name to tell which one it was.
        for (const Backup& b : backups) backUp(b);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    static void backUp(const Backup& b) { backUpFrom(source_, b); }
    // Every image made here lands in the shared store and is later opened by its name, so a test
    // that adds one needs a name no other test uses. The source disk can be deleted or rebuilt
    // once this returns, since it waits for the task's end; the table-less volume test does so
    // with each round.
    static void backUpFrom(const std::string& disk, const Backup& b) {
        Ref<BackupSettings> s = BackupSettings::create();
        s->setName(str(b.name));
        s->setUsedOnly(b.usedOnly);
        s->setRawImage(b.raw);
        s->setWholeDisk(b.wholeDisk);
        s->setBufferSize(0x10000);
        Ref<Medium> source = b.wholeSource ? wholeDisk(disk) : partitionOf(disk, b.partitionStart);
        Ref<CopyTask> task = ImagingCopyTask::createImage(source, listOf(partitionOf(store_, kStoreStart)), s);
        ASSERT_TRUE(task);
        task->start();
        ASSERT_TRUE(waitForEnd(task)) << b.name;
        ASSERT_EQ(task->resultCode(), 0u) << b.name;
    }

    // The name is the one the backup was stored under and selects the image to restore. By default
    // the restore verifies and does not resize; tests that count verification results depend on
    // that default.
    static Ref<RestoreSettings> settings(const char* name, bool resize = false, bool verify = true) {
        Ref<RestoreSettings> s = RestoreSettings::create();
        s->setName(str(name));
        s->setVerify(verify);
        s->setResizeToTarget(resize);
        s->setBufferSize(0x10000);
        return s;
    }

    // Restores the image from store onto target and waits for the end.
    static Ref<CopyTask> restore(const std::string& store, const Ref<Medium>& target, const Ref<RestoreSettings>& s) {
        // The function returns a value, and the fatal assertions of googletest work only in void
        // functions, hence EXPECT plus an explicit null return. Each caller has to assert the task
        // itself before using it. A restore that is refused also has to reach its end here, so
        // refusals can be checked through the result code.
        Ref<CopyTask> task = ImagingCopyTask::restoreImage(partitionOf(store, kStoreStart), listOf(target), s);
        EXPECT_TRUE(task);
        if (!task) return nullptr;
        task->start();
        EXPECT_TRUE(waitForEnd(task));
        return task;
    }

    std::string blank(const std::string& name, u64 sectors) {
        const std::string path = dir_->file(name);
        EXPECT_TRUE(testkit::makeSparseFile(path, bytes(sectors)));
        return path;
    }

    // The expected contents are the files that buildDiskImage left in the temporary directory, not
    // a second read of the source disk. The fourth character picks the name on the volume: f[3] of
    // "fat1.bin" is '1', so "::/FAT1.BIN" is read; "fat2.bin" leads to "::/FAT2.BIN".
    static void expectFatFiles(const std::string& image, u64 start) {
        testkit::CommandResult check = testkit::checkFat(image, bytes(start));
        EXPECT_TRUE(check.ok()) << check.describe() << check.out;
        for (const char* f : {"fat1.bin", "fat2.bin"}) {
            const std::string name = std::string("::/") + (f[3] == '1' ? "FAT1.BIN" : "FAT2.BIN");
            EXPECT_TRUE(testkit::fatRead(image, bytes(start), name).out == copytest::readFile(dir_->file(f))) << f;
        }
    }
    // The NTFS tools get a file that holds nothing but the volume, so the region is cut out first.
    // size must cover the whole volume; a drive test passes the size from the restored entry. With
    // -n ntfsfix changes nothing, and it works on the extracted copy anyway.
    static void expectNtfsFiles(const std::string& image, u64 start, u64 size) {
        const std::string vol = dir_->file("ntfs-check.vol");
        ASSERT_TRUE(testkit::extractRegion(image, bytes(start), bytes(size), vol));
        testkit::CommandResult check = testkit::runTool({"ntfsfix", "-n", vol});
        EXPECT_TRUE(check.ok()) << check.describe() << check.out;
        EXPECT_TRUE(testkit::runTool({"ntfscat", vol, "/ntfs.bin"}).out == copytest::readFile(dir_->file("ntfs.bin")));
    }
    // The e2fsprogs tools reach a volume inside a disk image through a suffix on the file name:
    // start 63 gives "?offset=32256". With -n e2fsck opens the volume read-only, so the check
    // cannot repair what the restore got wrong and the later read sees the restored state.
    static void expectExtFiles(const std::string& image, u64 start) {
        const std::string spec = image + "?offset=" + std::to_string(bytes(start));
        testkit::CommandResult check = testkit::runTool({"e2fsck", "-fn", spec});
        EXPECT_TRUE(check.ok()) << check.describe() << check.out;
        EXPECT_TRUE(testkit::runTool({"debugfs", "-R", "cat /ext.bin", spec}).out ==
                    copytest::readFile(dir_->file("ext/ext.bin")));
    }

    // A restore with resizeToTarget onto a target the outside ext resizer can open.
    static void restoreGrowingExt(const std::string& target, const char* image);

    // Shared by all tests of the suite and static because SetUpTestSuite is. It is a plain pointer
    // so that TearDownTestSuite decides when the directory object goes; source_ and store_ are
    // paths beneath it and mean nothing afterwards.
    static testkit::TempDir* dir_;
    static std::string source_, store_;
};

testkit::TempDir* ImageRestoreTest::dir_ = nullptr;
std::string ImageRestoreTest::source_;
std::string ImageRestoreTest::store_;

// The target image published under a block-device name for the time of a test, as the
// outside ext resizer (a program of its own, reading the configuration file) finds it.
class PublishedTarget {
public:
    // Has to be the medium's name as well: the resizer gets the device's name from the medium and
    // looks it up in the [blockdev] section written below. restoreGrowingExt uses this constant
    // for both sides.
    static constexpr const char* kName = "RESTOREDISK";
    // Publishes the target twice, because two processes have to agree on it: the file named by
    // QUENDA_CONFIG is for the outside resizer, which inherits the environment, and
    // RuntimeConfig::install is for this process. saved_ is taken in the initializer list since
    // the text below already needs its embDir.
    PublishedTarget(const testkit::TempDir& dir, const std::string& image) : saved_(RuntimeConfig::current()) {
        const std::string ini = "[runtime]\nroot = " + dir.file("root") + "\nemb = " + saved_->embDir() +
                                "\n[blockdev]\nname = " + kName + "\npath = " + image + "\n";
        const std::string file = dir.file("quenda.ini");
        // The stream is a temporary, so it is flushed and closed at the end of this statement. The
        // file is complete before the variable names it and before a resizer can be started.
        std::ofstream(file) << ini;
        setenv("QUENDA_CONFIG", file.c_str(), 1);
        RuntimeConfig::install(RuntimeConfig::fromText(ini, dir.path(), [](const char* n) { return getenv(n); }));
    }
    // Undoes both halves, also when an assertion leaves the scope early. The object has to outlive
    // the whole restore, because the resizer runs in its post-processing, after the copy.
    ~PublishedTarget() {
        unsetenv("QUENDA_CONFIG");
        RuntimeConfig::install(saved_);
    }

private:
    Ref<RuntimeConfig> saved_;
};

// restore returns only after the task has ended, so published stays in force through the growth.
// An assertion that fails here leaves just this helper; the calling test carries on with its own
// checks of the target.
void ImageRestoreTest::restoreGrowingExt(const std::string& target, const char* image) {
    PublishedTarget published(*dir_, target);
    Ref<CopyTask> task = restore(store_, wholeDisk(target, PublishedTarget::kName), settings(image, true));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->resultCode(), 0u);
}

// Compares the first 1000000 bytes, which are sectors 0 to 1952 in full: the partition table and
// the start of a volume at sector 63 lie within them. The file has to be at least that long, since
// cmp reports a file that ends earlier as different.
bool allZero(const std::string& path) { return testkit::runCommand({"cmp", "-n", "1000000", path, "/dev/zero"}).ok(); }

// Reads the decimal number behind the first occurrence of label; strtoull skips the blanks between
// them, so "Block count:   40928" gives 40928. A missing label gives 0, which is why callers
// assert a block or cluster size above 0 before they divide by it.
u64 fieldAfter(const std::string& text, const std::string& label) {
    const size_t p = text.find(label);
    return p == std::string::npos ? 0 : std::strtoull(text.c_str() + p + label.size(), nullptr, 10);
}

}  // namespace

TEST_F(ImageRestoreTest, WholeDiskOfEverySectorRestoresByteIdentical) {
    const std::string target = blank("all.img", DiskLayout::kSectors);
    // The capture surrounds only the restore and is ended before the first check, so messages of
    // failing checks still reach the real output. It must be ended on every path, and restore
    // returns normally even when the task is null.
    testing::internal::CaptureStdout();
    Ref<CopyTask> task = restore(store_, wholeDisk(target), settings("all"));
    const std::string out = testing::internal::GetCapturedStdout();
    // The store's first sector (a FAT32 boot sector) is not dumped on standard output.
    EXPECT_EQ(out.find("eb 58 90"), std::string::npos) << out;
    ASSERT_TRUE(task);
    EXPECT_EQ(task->resultCode(), 0u);
    EXPECT_TRUE(task->copyCompleted());
    EXPECT_TRUE(task->verifyCompleted());
    EXPECT_EQ(task->verifyErrors() + task->verifyReadErrors() + task->writeErrors(), 0u);
    EXPECT_TRUE(testkit::runCommand({"cmp", source_, target}).ok());
}

// The whole disks are not compared, because blocks the file systems do not use are not part of
// this image and may differ on the target. What has to match is the table sector and, per volume,
// a clean check and the files' contents.
TEST_F(ImageRestoreTest, WholeDiskOfUsedBlocksGivesCleanVolumesWithEveryFile) {
    const std::string target = blank("used.img", DiskLayout::kSectors);
    Ref<CopyTask> task = restore(store_, wholeDisk(target), settings("used"));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->resultCode(), 0u);
    EXPECT_EQ(task->verifyErrors() + task->writeErrors(), 0u);
    EXPECT_EQ(fileBytes(target, 0, 512), fileBytes(source_, 0, 512));
    expectFatFiles(target, DiskLayout::kFatStart);
    expectNtfsFiles(target, DiskLayout::kNtfsStart, DiskLayout::kNtfsSize);
    expectExtFiles(target, DiskLayout::kExtStart);
}

TEST_F(ImageRestoreTest, PartitionImageOntoWholeDriveGetsOneActiveEntryAndBootCode) {
    struct Case {
        const char* image;
        u64 volumeSize;
        const char* type;
        u64 start;
    };
    // The first three images hold the volume without a boot area, so the plan puts it at
    // kFirstVolumeSector, 63. The type is text because sfdisk reports it so; its first character
    // also picks the file check below, '8' standing for "83".
    const Case cases[] = {
        {"fat", DiskLayout::kFatSize, "6", 63},
        {"ntfs", DiskLayout::kNtfsSize, "7", 63},
        {"ext", DiskLayout::kExtSize, "83", 63},
        // The volume follows the boot area it was stored with.
        {"fatboot", DiskLayout::kFatSize, "6", DiskLayout::kFatStart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const std::string target = blank(std::string("drive-") + c.image + ".img", 60000);
        Ref<CopyTask> task = restore(store_, wholeDisk(target), settings(c.image));
        ASSERT_TRUE(task);
        EXPECT_EQ(task->resultCode(), 0u);
        const std::vector<SfdiskEntry> e = sfdiskEntries(target);
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].start, c.start);
        EXPECT_EQ(e[0].type, c.type);
        EXPECT_TRUE(e[0].bootable);
        // The NTFS boot sector counts one sector less than its partition.
        EXPECT_GE(e[0].size, c.volumeSize - 1);
        // Without resizing the entry covers the volume and not the drive: for a volume at 63 the
        // room would be 60000 - 63 = 59937 sectors. writePartitionEntries gets the smaller number
        // from the volume's highest block and the file system's own sector count.
        EXPECT_LE(e[0].size, c.volumeSize);
        EXPECT_EQ(fileBytes(target, 0, bootCode().size()), bootCode());
        if (c.type[0] == '6') expectFatFiles(target, c.start);
        if (c.type[0] == '7') expectNtfsFiles(target, c.start, e[0].size);
        if (c.type[0] == '8') expectExtFiles(target, c.start);
    }
}

TEST_F(ImageRestoreTest, ResizeToTargetGrowsTheVolumeToTheWholeDrive) {
    constexpr u64 kDrive = 81920;
    // The volume starts at 63 and no tail follows it, so it may take all the rest: 81920 - 63 =
    // 81857 sectors. The entry and each of the three file systems are measured against this one
    // number.
    constexpr u64 kVolume = kDrive - 63;
    // The outside ext resizer opens the target by its published name.
    const std::string target = blank("grow-ext.img", kDrive);
    restoreGrowingExt(target, "ext");
    const std::vector<SfdiskEntry> ext = sfdiskEntries(target);
    ASSERT_EQ(ext.size(), 1u);
    EXPECT_EQ(ext[0].start, 63u);
    EXPECT_EQ(ext[0].size, kVolume);
    expectExtFiles(target, 63);
    const std::string head = testkit::runTool({"dumpe2fs", "-h", target + "?offset=" + std::to_string(bytes(63))}).out;
    const u64 blockSize = fieldAfter(head, "Block size:");
    ASSERT_GT(blockSize, 0u);
    // An ext file system counts whole blocks, so the division drops a remainder: with 1024-byte
    // blocks, 81857 sectors are 41910784 bytes and give 40928 blocks, with the last odd sector
    // left over.
    EXPECT_EQ(fieldAfter(head, "Block count:"), bytes(kVolume) / blockSize) << head;

    const std::string fat = blank("grow-fat.img", kDrive);
    Ref<CopyTask> task = restore(store_, wholeDisk(fat), settings("fat", true));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->resultCode(), 0u);
    const std::vector<SfdiskEntry> e = sfdiskEntries(fat);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].size, kVolume);
    expectFatFiles(fat, 63);
    const std::string info = testkit::runTool({"minfo", "-i", fat + "@@" + std::to_string(bytes(63)), "::"}, kMtools).out;
    // A FAT boot sector has a 16-bit and a 32-bit sector count. 81857 is above 65535 and so can
    // stand only in the 32-bit one, which minfo prints as the big size; no sum of both is needed
    // here.
    EXPECT_EQ(fieldAfter(info, "big size: "), kVolume) << info;

    const std::string ntfs = blank("grow-ntfs.img", kDrive);
    task = restore(store_, wholeDisk(ntfs), settings("ntfs", true));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->resultCode(), 0u);
    expectNtfsFiles(ntfs, 63, kVolume);
    const std::string vol = dir_->file("grown-ntfs.vol");
    ASSERT_TRUE(testkit::extractRegion(ntfs, bytes(63), bytes(kVolume), vol));
    const std::string m = testkit::runTool({"ntfsinfo", "-m", vol}).out;
    const u64 clusters = fieldAfter(m, "Volume Size in Clusters: ");
    const u64 clusterBytes = fieldAfter(m, "Cluster Size: ");
    ASSERT_GT(clusterBytes, 0u) << m;
    // NTFS keeps the partition's last sector for the backup boot sector and rounds down to whole
    // clusters, so it may miss up to a sector and part of a cluster. With 4096-byte clusters,
    // 81856 usable sectors give 10232 clusters, or 41910272 bytes, which lies between the two
    // bounds.
    EXPECT_GT(clusters * clusterBytes, bytes(kVolume) - clusterBytes - 512) << m;
    EXPECT_LE(clusters * clusterBytes, bytes(kVolume)) << m;
}

TEST_F(ImageRestoreTest, FreeSpaceRestoreStaysInsideItsGap) {
    struct Case {
        u64 gap;
        bool resize;
        bool fits;
    };
    // The gap begins where the first partition ends, 2048 + 6144 = 8192. The partition behind it
    // starts at 8192 + gap and reaches the end of the disk: a gap of 40000 puts it at 48192 on a
    // disk of 56384 sectors. The room therefore ends at a neighbour and not at the disk's end.
    constexpr u64 kGapStart = 8192;
    const Case cases[] = {
        {40000, true, true},    // grows to the gap
        {30000, false, true},   // keeps its size
        {16384, false, false},  // cut: the volume does not fit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap);
        const u64 next = kGapStart + c.gap;
        const std::string target = blank("gap.img", next + 8192);
        ASSERT_TRUE(testkit::sfdiskApply(target, "label: dos\nstart=2048, size=6144, type=83\nstart=" +
                                                     std::to_string(next) + ", size=8192, type=83\n"));
        // Random contents fill the following partition from its first sector on, so a restore that
        // runs even one sector past the gap changes bytes that are compared afterwards. On a blank
        // neighbour a stray write of zeros would go unseen.
        copytest::writeRandomFile(dir_->file("noise.bin"), bytes(8192), 9);
        ASSERT_TRUE(testkit::insertRegion(dir_->file("noise.bin"), target, bytes(next)));
        Ref<CopyTask> task = restore(store_, partitionOf(target, kGapStart), settings("fat", c.resize, false));
        ASSERT_TRUE(task);
        // Checked before the cases part, so it also covers the volume that does not fit: its
        // surplus must be dropped and counted, never written over the neighbour.
        EXPECT_TRUE(fileBytes(target, bytes(next), bytes(8192)) == fileBytes(dir_->file("noise.bin"), 0, bytes(8192)));
        const std::vector<SfdiskEntry> e = sfdiskEntries(target);
        ASSERT_EQ(e.size(), 3u);
        EXPECT_EQ(e[2].start, kGapStart);
        // The entry spans the whole gap in all three cases, because writePartitionEntries hands
        // the free room to addFreeSpaceEntry. With a gap of 30000 and no resizing the file system
        // inside stays smaller than its partition, which the size check below tells apart.
        EXPECT_EQ(e[2].size, c.gap);
        if (!c.fits) {
            EXPECT_GT(task->writeErrors(), 0u);
            EXPECT_EQ(task->resultCode(), u32(kResultTargetFailed));
            continue;
        }
        EXPECT_EQ(task->resultCode(), 0u);
        expectFatFiles(target, kGapStart);
        const std::string info =
            testkit::runTool({"minfo", "-i", target + "@@" + std::to_string(bytes(kGapStart)), "::"}, kMtools).out;
        // The sector count of a FAT volume stands in one of two fields and the other is 0, so the
        // sum gives the size whichever field is in use. A grown volume of 40000 sectors still fits
        // the 16-bit field.
        const u64 size = fieldAfter(info, "big size: ") + fieldAfter(info, "small size: ");
        EXPECT_EQ(size, c.resize ? c.gap : DiskLayout::kFatSize) << info;
    }
}

TEST_F(ImageRestoreTest, SmallerTargetCountsTheCutSectorsAsErrors) {
    const std::string target = blank("small.img", DiskLayout::kSectors / 2);
    Ref<CopyTask> task = restore(store_, wholeDisk(target), settings("used"));
    ASSERT_TRUE(task);
    EXPECT_GT(task->writeErrors(), 0u);
    EXPECT_EQ(task->resultCode(), u32(kResultTargetFailed));
    // Two separate outcomes: sectors that have no room on the target count as write errors and set
    // the result code, but the target is not given up for it. Compare the tests with failing
    // writes, where targetFailed is true.
    EXPECT_FALSE(task->targetFailed(0));
}

TEST_F(ImageRestoreTest, TargetWithOtherSectorSizeIsRefused) {
    // 4096-byte sectors against an image counted in 512-byte ones. The target is large enough in
    // bytes, so the size cannot be the reason for the refusal, and the count of 0 written sectors
    // shows that it comes before the copy.
    Ref<Medium> target = Medium::create(MemoryBlockDev::create(20000, 4096), Medium::kWholeDevice, str("4k"));
    Ref<CopyTask> task = restore(store_, target, settings("fat"));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->resultCode(), u32(kResultTargetFailed));
    EXPECT_EQ(task->sectorsWritten(0), 0u);
}

TEST_F(ImageRestoreTest, MissingImageGivesFailedTask) {
    // The task is never started: restoreImage looks for the image itself and hands back a task
    // that already carries the failure. Callers therefore get an object to ask for the result code
    // and not a null pointer.
    Ref<CopyTask> task = ImagingCopyTask::restoreImage(partitionOf(store_, kStoreStart),
                                                           listOf(wholeDisk(blank("none.img", 1000))), settings("nope"));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->resultCode(), u32(kResultImageOpen));
}

TEST_F(ImageRestoreTest, RawImageRoundTripIsByteExact) {
    const std::string target = blank("raw.img", DiskLayout::kSectors);
    Ref<CopyTask> task = restore(store_, wholeDisk(target), settings("raw"));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->resultCode(), 0u);
    EXPECT_TRUE(testkit::runCommand({"cmp", source_, target}).ok());
}

// A copy of the store whose file of the named image is cut to keep bytes.
class DamagedStore {
public:
    // Takes the file out of the copied store, cuts it on the host and puts it back, so the shared
    // store stays as it was. The names of the copy and the host file are fixed: two objects in the
    // same directory would overwrite each other, so use one at a time. In mcopy, -n allows
    // overwriting on the host side and -o on the FAT side.
    DamagedStore(testkit::TempDir& dir, const std::string& store, const std::string& file, u64 keep) {
        path = dir.file("damaged-store.img");
        EXPECT_TRUE(testkit::runCommand({"cp", "--sparse=always", store, path}).ok());
        const std::string at = path + "@@" + std::to_string(bytes(kStoreStart));
        const std::string host = dir.file("cut.bin");
        EXPECT_TRUE(testkit::runTool({"mcopy", "-n", "-i", at, "::/Vantora Images/" + file, host}, kMtools).ok());
        EXPECT_TRUE(testkit::runCommand({"truncate", "-s", std::to_string(keep), host}).ok());
        EXPECT_TRUE(testkit::runTool({"mcopy", "-o", "-i", at, host, "::/Vantora Images/" + file}, kMtools).ok());
    }
    std::string path;
};

TEST_F(ImageRestoreTest, ShortRawImageRestoresWithItsShortfallReported) {
    DamagedStore store(*dir_, store_, "raw.img/data", bytes(DiskLayout::kSectors / 2));
    const std::string target = blank("raw-short.img", DiskLayout::kSectors);
    Ref<CopyTask> task = restore(store.path, wholeDisk(target), settings("raw"));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->resultCode(), u32(kResultImageOpen));
    // The count is exact: the data file keeps half of the disk's sectors and each sector of the
    // other half is one read error. The image counts as faulty but what it holds is still written,
    // as the comparison of the first 1000 sectors shows.
    EXPECT_EQ(task->readErrors(), DiskLayout::kSectors / 2);
    EXPECT_FALSE(task->copyCompleted());
    EXPECT_TRUE(fileBytes(target, 0, bytes(1000)) == fileBytes(source_, 0, bytes(1000)));
}

// The file name of stream index of an image in the store.
std::string streamFile(const std::string& store, const char* image, size_t index) {
    // Each step yields null when the one before it failed, so any failure ends in an empty string,
    // which callers must check first. The result is relative to the folder of images, in the form
    // "fat.img/<stream>", just as DamagedStore takes it.
    Ref<BlockDev> part = MultiSievraTask::openMedium(partitionOf(store, kStoreStart), false);
    Ref<FSImageAccessorFactory> f = part ? FSImageAccessorFactory::create(part) : nullptr;
    Ref<ImageFileSet> set = f ? f->open(str(image)) : nullptr;
    Ref<StreamDescriptor> d = set ? set->header()->getStream(index) : nullptr;
    return d ? std::string(image) + ".img/" + std::string(sv(d->name())) : std::string();
}

TEST_F(ImageRestoreTest, ShortStreamIsReportedAndNotGrown) {
    const std::string file = streamFile(store_, "fat", 0);
    ASSERT_FALSE(file.empty());
    // Half the block stream: no end record, fewer blocks than the header lists.
    DamagedStore store(*dir_, store_, file, 900000);
    for (bool resize : {false, true}) {
        SCOPED_TRACE(resize);
        const std::string target = blank("short.img", 60000);
        Ref<CopyTask> task = restore(store.path, wholeDisk(target), settings("fat", resize));
        ASSERT_TRUE(task);
        EXPECT_EQ(task->resultCode(), u32(kResultImageOpen));
        EXPECT_GT(task->readErrors(), 0u);
        EXPECT_FALSE(task->copyCompleted());
        // What was read stays written; a half volume is never resized.
        const std::vector<SfdiskEntry> e = sfdiskEntries(target);
        ASSERT_EQ(e.size(), 1u);
        // With resizing on this is the telling check: growing() is false after an image fault, so
        // the entry is sized as in a plain restore. If the fault were ignored, the entry would
        // take all 60000 - 63 = 59937 sectors.
        EXPECT_LE(e[0].size, DiskLayout::kFatSize);
    }
}

TEST_F(ImageRestoreTest, AMissingStreamFileRestoresNothing) {
    const std::string file = streamFile(store_, "used", 3);
    ASSERT_FALSE(file.empty());
    const std::string path = dir_->file("missing-stream-store.img");
    ASSERT_TRUE(testkit::runCommand({"cp", "--sparse=always", store_, path}).ok());
    const std::string at = path + "@@" + std::to_string(bytes(kStoreStart));
    // The stream files are stored read-only, so the attribute is cleared before mdel removes the
    // file.
    ASSERT_TRUE(testkit::runTool({"mattrib", "-r", "-i", at, "::/Vantora Images/" + file}, kMtools).ok());
    ASSERT_TRUE(testkit::runTool({"mdel", "-i", at, "::/Vantora Images/" + file}, kMtools).ok());
    const std::string target = blank("missing-stream.img", DiskLayout::kSectors);
    Ref<CopyTask> task = restore(path, wholeDisk(target), settings("used"));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->resultCode(), u32(kResultImageOpen));
    EXPECT_FALSE(task->copyCompleted());
    // A stream that is absent altogether stops the restore before the first write, even though the
    // other streams are intact. A stream that is merely cut short is handled differently: what it
    // holds is restored and the rest is reported.
    EXPECT_EQ(task->sectorsWritten(0), 0u);
    EXPECT_TRUE(allZero(target));
}

// Reads of one sector come back with one byte changed.
class FlippingBlockDev : public ForwardingBlockDev {
public:
    // lba_ is the one sector that reads back changed. Writes pass through untouched, so the file
    // holds the right data and the difference exists only for a reader such as the verification.
    FlippingBlockDev(Ref<BlockDev> inner, u64 lba) : ForwardingBlockDev(std::move(inner)), lba_(lba) {}
    u32 read(u64 lba, u32 count, void* dst) override {
        const u32 n = ForwardingBlockDev::read(lba, count, dst);
        // Uses the count really read, so a short read that ends before the sector changes nothing.
        // For sector 65 in a read from 63 the byte is (65 - 63) * 512 + 17 = 1041. An XOR with a
        // value other than 0 never leaves the byte as it was.
        if (lba <= lba_ && lba_ < lba + n) static_cast<u8*>(dst)[(lba_ - lba) * 512 + 17] ^= 0x5A;
        return n;
    }

private:
    u64 lba_;
};

// A drive whose partition table sector cannot be written; every other sector can.
class TableSectorReadOnly : public ForwardingBlockDev {
public:
    explicit TableSectorReadOnly(Ref<BlockDev> inner) : ForwardingBlockDev(std::move(inner)) {}
    // Returning 0 reports that no sector was written. The request is judged by its first sector,
    // so one that starts at 0 is refused whole. writeFromBuffer needs the same override, since a
    // write can take either way to the device.
    u32 write(u64 lba, u32 count, const void* src) override {
        return lba == 0 ? 0 : ForwardingBlockDev::write(lba, count, src);
    }
    u32 writeFromBuffer(u64 lba, u32 count, u32 offset) override {
        return lba == 0 ? 0 : ForwardingBlockDev::writeFromBuffer(lba, count, offset);
    }
};

TEST_F(ImageRestoreTest, AnEntryThatCannotBeWrittenFailsTheRestore) {
    const std::string path = blank("no-table.img", 60000);
    Ref<BlockDev> dev(new TableSectorReadOnly(FileBlockDev::open(path)));
    Ref<CopyTask> task = restore(store_, Medium::create(dev, Medium::kWholeDevice, str("no-table")), settings("fat"));
    ASSERT_TRUE(task);
    // The volume's data arrived, but without its entry nobody finds it.
    EXPECT_FALSE(task->copyCompleted());
    // The failure comes from the post-processing: RestoreMbr's write of the entry returns false
    // and writePartitionEntries calls failTarget. The copy of the volume itself goes to sector 63
    // onwards and is not touched by the blocked sector 0.
    EXPECT_TRUE(task->targetFailed(0));
    EXPECT_EQ(task->resultCode(), u32(kResultTargetFailed));
    EXPECT_EQ(fileBytes(path, 510, 2), std::vector<u8>(2, 0)) << "the table sector stayed blank";
}

// A device that stops answering: the stop gives the restore up as a failure.
TEST_F(ImageRestoreTest, AStopGivesUpTheRestoreWhoseDeviceHangs) {
    for (bool hangTarget : {false, true}) {
        SCOPED_TRACE(hangTarget ? "the target hangs" : "the image's drive hangs");
        const std::string path = blank("hang.img", 60000);
        // One gate stands in for either side. Whichever medium is built on it hangs, and the other
        // one uses a plain file, so each round has exactly one silent device. The task is passed
        // on unstarted, because the restore helper would wait for an end that does not come by
        // itself.
        Ref<testkit::GateBlockDev> gate = testkit::GateBlockDev::create(FileBlockDev::open(hangTarget ? path : store_));
        Ref<Medium> source = hangTarget ? partitionOf(store_, kStoreStart) : Medium::create(gate, kStoreStart, str("store"));
        Ref<Medium> target = hangTarget ? Medium::create(gate, Medium::kWholeDevice, str("hang")) : wholeDisk(path);
        Ref<CopyTask> task = ImagingCopyTask::restoreImage(source, listOf(target), settings("fat"));
        ASSERT_TRUE(task);
        imagetasktest::expectStopGivesUpTheHangingTask(task, *gate);
    }
}

TEST_F(ImageRestoreTest, FaultyTargetsAreCountedAndReported) {
    enum class Fault { WriteFails, Unreadable, Flipped };
    // writeErrorsMin is a lower bound, as the number depends on how the requests are cut; the
    // verification counts are compared exactly. limit stands last with a default so that a row
    // names it only when it differs from 10.
    struct Case {
        Fault fault;
        u64 writeErrorsMin, verifyErrors, verifyReadErrors;
        u32 result;
        bool failed;
        u32 limit = 10;
    };
    const Case cases[] = {
        {Fault::WriteFails, 10, 0, 0, kResultTargetFailed, true},
        // Without a write-error limit the target is given up at the end all the same.
        {Fault::WriteFails, 100, 0, 0, kResultTargetFailed, true, 0},
        {Fault::Unreadable, 0, 0, 1, 0, false},  // exactly the one sector
        {Fault::Flipped, 0, 1, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.fault));
        const std::string path = blank("faulty.img", 60000);
        Ref<BlockDev> file = FileBlockDev::open(path);
        Ref<BlockDev> dev = file;
        // The volume starts at 63, so 63 + 2 is its third sector. The flipping device lies beneath
        // the fault device, and each row turns on one fault only. Writes that fail from 63 + 100
        // on leave the first 100 sectors of the volume writable.
        if (c.fault == Fault::Flipped) dev = Ref<BlockDev>(new FlippingBlockDev(file, 63 + 2));
        Ref<FaultBlockDev> faults = FaultBlockDev::create(dev);
        if (c.fault == Fault::WriteFails) faults->setWriteFailFrom(63 + 100);
        if (c.fault == Fault::Unreadable) faults->addUnreadable(63 + 2);
        Ref<RestoreSettings> s = settings("fat");
        s->setWriteErrorLimit(c.limit);
        Ref<CopyTask> task = restore(store_, Medium::create(faults, Medium::kWholeDevice, str("faulty")), s);
        ASSERT_TRUE(task);
        // The flags follow what happened: the only target failed, so nothing completed.
        EXPECT_EQ(task->copyCompleted(), !c.failed);
        // Completed means that the verification ran to its end on a target that was not given up,
        // not that it found no difference: the unreadable and the flipped sector leave both flags
        // true and the result code 0, and show in their counters alone.
        EXPECT_EQ(task->verifyCompleted(), !c.failed);
        EXPECT_GE(task->writeErrors(), c.writeErrorsMin);
        EXPECT_EQ(task->verifyErrors(), c.verifyErrors);
        EXPECT_EQ(task->verifyReadErrors(), c.verifyReadErrors);
        EXPECT_EQ(task->resultCode(), c.result);
        EXPECT_EQ(task->targetFailed(0), c.failed);
    }
}

namespace {

// Counts the write requests that reach a sector at or past `from`.
class LateWriteCounter : public ForwardingBlockDev {
public:
    LateWriteCounter(Ref<BlockDev> inner, u64 from) : ForwardingBlockDev(std::move(inner)), from_(from) {}
    u32 write(u64 lba, u32 count, const void* src) override {
        note(lba, count);
        return ForwardingBlockDev::write(lba, count, src);
    }
    u32 writeFromBuffer(u64 lba, u32 count, u32 offset) override {
        note(lba, count);
        return ForwardingBlockDev::writeFromBuffer(lba, count, offset);
    }
    u64 late() const { return late_.load(); }

private:
    void note(u64 lba, u32 count) {
        // lba + count is the sector after the request's last one. With from_ at 5000, a request of
        // 10 sectors at 4990 ends at 4999 and is not counted; one of 11 sectors touches 5000 and
        // is.
        if (lba + count > from_) ++late_;
    }
    u64 from_;
    std::atomic<u64> late_{0};
};

}  // namespace

// A target whose writes fail (a failing drive answers each request only after its
// time-out) gets nothing more after the first failure: the restore ends at the pace of
// the other targets, fails that one and counts what it did not get.
TEST_F(ImageRestoreTest, ATargetWhoseWritesFailIsGivenUpAtTheFirstFailure) {
    constexpr u64 kFrom = 5000;
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "the target runs full" : "writes fail from a sector on");
        const std::string failing = blank("failing.img", DiskLayout::kSectors);
        Ref<FaultBlockDev> faults = FaultBlockDev::create(FileBlockDev::open(failing));
        if (full) faults->setFreeSpace(kFrom);
        else faults->setWriteFailFrom(kFrom);
        // The counter sits outside the fault device, so it sees the requests that fail as well as
        // those that succeed. Placed beneath it, it could miss exactly the ones the test is about.
        Ref<LateWriteCounter> counter(new LateWriteCounter(faults, kFrom));
        const std::string good = blank("good.img", DiskLayout::kSectors);
        Ref<TList<Ref<Medium>>> targets = listOf(Medium::create(counter, Medium::kWholeDevice, str("failing")));
        targets->append(wholeDisk(good));
        Ref<CopyTask> task = ImagingCopyTask::restoreImage(partitionOf(store_, kStoreStart), targets, settings("all"));
        ASSERT_TRUE(task);
        task->start();
        ASSERT_TRUE(waitForEnd(task));
        // The request that crosses the failing sector, its rest, and at most the one
        // already on its way in the other half of the buffer.
        EXPECT_LE(counter->late(), 3u);
        EXPECT_TRUE(task->targetFailed(0));
        // The sectors after the failure are never sent, yet they count as errors, so the total
        // tells how much of the disk is absent from the target: at least everything from sector
        // 5000 on.
        EXPECT_GE(task->targetWriteErrors(0), DiskLayout::kSectors - kFrom);
        EXPECT_EQ(task->resultCode(), u32(kResultTargetFailed));
        EXPECT_FALSE(task->targetFailed(1));
        EXPECT_EQ(task->targetWriteErrors(1), 0u);
        // The flags speak for the restore as a whole and stay true because the second target got
        // everything; the result code still reports the first one. With the failing target alone,
        // as below, the flags are false too.
        EXPECT_TRUE(task->copyCompleted());
        EXPECT_TRUE(task->verifyCompleted());
        EXPECT_TRUE(testkit::runCommand({"cmp", source_, good}).ok());
    }
    // With no other target the restore ends as a failure.
    const std::string failing = blank("failing.img", DiskLayout::kSectors);
    Ref<FaultBlockDev> faults = FaultBlockDev::create(FileBlockDev::open(failing));
    faults->setWriteFailFrom(kFrom);
    Ref<CopyTask> task = restore(store_, Medium::create(faults, Medium::kWholeDevice, str("failing")), settings("all"));
    ASSERT_TRUE(task);
    EXPECT_FALSE(task->copyCompleted());
    EXPECT_FALSE(task->verifyCompleted());
    EXPECT_EQ(task->resultCode(), u32(kResultTargetFailed));
}

TEST_F(ImageRestoreTest, ResizeToTargetOfWholeDiskGrowsTheLastVolumeAndMovesTheTail) {
    constexpr u64 kDrive = 100000;
    constexpr u64 kTail = 4096;  // the sectors after the extended partition
    // The plan keeps the tail's length free behind the growing volume, which therefore ends at
    // 100000 - 4096 = 95904 whatever its start. The tail then fills sectors 95904 to 99999.
    constexpr u64 kGrown = kDrive - DiskLayout::kExtStart - kTail;
    const std::string target = blank("grow-disk.img", kDrive);
    restoreGrowingExt(target, "used");
    const std::vector<SfdiskEntry> e = sfdiskEntries(target);
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[3].start, DiskLayout::kExtStart);
    EXPECT_EQ(e[3].size, kGrown);
    // The grown volume is a logical one, so the extended partition around it has to end at the
    // same sector. If only the logical entry were enlarged, it would reach out of its container.
    EXPECT_EQ(e[2].start + e[2].size, DiskLayout::kExtStart + kGrown);
    expectFatFiles(target, DiskLayout::kFatStart);
    expectNtfsFiles(target, DiskLayout::kNtfsStart, DiskLayout::kNtfsSize);
    expectExtFiles(target, DiskLayout::kExtStart);
    const std::string spec = target + "?offset=" + std::to_string(bytes(DiskLayout::kExtStart));
    const std::string head = testkit::runTool({"dumpe2fs", "-h", spec}).out;
    const u64 blockSize = fieldAfter(head, "Block size:");
    ASSERT_GT(blockSize, 0u);
    EXPECT_EQ(fieldAfter(head, "Block count:"), bytes(kGrown) / blockSize) << head;
    // The trailing area ends on the drive's last sector.
    EXPECT_TRUE(fileBytes(target, bytes(kDrive - kTail), bytes(kTail)) ==
                fileBytes(source_, bytes(DiskLayout::kSectors - kTail), bytes(kTail)));
}

TEST_F(ImageRestoreTest, StoppedRestoreIsNotCompleteAndNotGrown) {
    const std::string target = blank("stopped.img", 60000);
    Ref<CopyTask> task = ImagingCopyTask::restoreImage(partitionOf(store_, kStoreStart), listOf(wholeDisk(target)),
                                                           settings("fat", true, false));
    ASSERT_TRUE(task);
    task->setThrottle(20, 0);
    task->start();
    // The throttle is set before the start, and the loop leaves as soon as the first sectors are
    // counted, so the stop falls into the middle of the copy. The comparison of the two counters
    // after the stop confirms that it did; otherwise the test would show nothing about an
    // unfinished restore.
    for (int i = 0; i < 2000 && task->sectorsCopied() == 0; ++i) Thd::sleep(2);
    EXPECT_GT(task->sectorsCopied(), 0u);
    task->stop();
    EXPECT_FALSE(task->copyCompleted());
    EXPECT_LT(task->sectorsCopied(), task->sectorsToCopy());
    // The volume keeps its own size: no entry over the whole drive, no FAT grown.
    const Bytes boot = fileBytes(target, bytes(63), 512);
    EXPECT_EQ(fileBytes(source_, bytes(DiskLayout::kFatStart), 512), boot);
}

TEST_F(ImageRestoreTest, HostDriveImagesRestoreAsContainerAndRaw) {
    // Host drive D is the folder <root>/drives/D of the runtime configuration.
    const std::string root = dir_->file("hostroot");
    ASSERT_TRUE(testkit::runCommand({"mkdir", "-p", root + "/drives/D"}).ok());
    const Ref<RuntimeConfig> saved = RuntimeConfig::current();
    const std::string ini = "[runtime]\nroot = " + root + "\nemb = " + saved->embDir() + "\n";
    RuntimeConfig::install(RuntimeConfig::fromText(ini, dir_->path(), [](const char* n) { return getenv(n); }));
    // Drives are numbered from A as 0, so D is 3.
    constexpr u32 kDriveD = 3;
    for (bool raw : {false, true}) {
        SCOPED_TRACE(raw);
        const char* name = raw ? "hostraw" : "hostfat";
        Ref<BackupSettings> b = BackupSettings::create();
        b->setName(str(name));
        b->setRawImage(raw);
        b->setWholeDisk(false);
        b->setBufferSize(0x10000);
        Ref<TList<u32>> drives = TList<u32>::create();
        drives->append(kDriveD);
        Ref<CopyTask> backup = ImagingCopyTask::createImageW32(partitionOf(source_, DiskLayout::kFatStart), drives, b);
        ASSERT_TRUE(backup);
        backup->start();
        ASSERT_TRUE(waitForEnd(backup));
        ASSERT_EQ(backup->resultCode(), 0u);

        // The target is exactly as large as the volume and has no table: as a partition at sector
        // 0 it takes the volume from its first sector, with no entry to write. The files are
        // therefore expected at offset 0 for the container and the raw image alike.
        const std::string target = blank(std::string(name) + ".img", DiskLayout::kFatSize);
        Ref<CopyTask> task = ImagingCopyTask::restoreImageW32(kDriveD, listOf(partitionOf(target, 0)), settings(name));
        ASSERT_TRUE(task);
        task->start();
        ASSERT_TRUE(waitForEnd(task));
        EXPECT_EQ(task->resultCode(), 0u);
        expectFatFiles(target, 0);
    }
    // The raw image's data file measured on the host drive: a cut one restores what it
    // holds with the rest reported, a missing one is refused with the target untouched.
    const std::string data = root + "/drives/D/Vantora Images/hostraw.img/data";
    // The order of the rounds matters: the first cuts the data file to 1000 sectors and the second
    // deletes it, after which there is nothing left to cut. Both use the image that the last round
    // of the loop above made.
    for (bool missing : {false, true}) {
        SCOPED_TRACE(missing);
        ASSERT_TRUE(testkit::runCommand({"truncate", "-s", missing ? "0" : std::to_string(bytes(1000)), data}).ok());
        if (missing) {
            ASSERT_TRUE(testkit::runCommand({"rm", "-f", data}).ok());
        }
        const std::string target = blank("hostraw-cut.img", DiskLayout::kFatSize);
        Ref<CopyTask> task = ImagingCopyTask::restoreImageW32(kDriveD, listOf(partitionOf(target, 0)), settings("hostraw"));
        ASSERT_TRUE(task);
        task->start();
        ASSERT_TRUE(waitForEnd(task));
        EXPECT_EQ(task->resultCode(), u32(kResultImageOpen));
        EXPECT_FALSE(task->copyCompleted());
        if (missing) {
            EXPECT_TRUE(allZero(target));
        } else {
            // The file still holds 1000 sectors, and each further sector of the volume is one read
            // error.
            EXPECT_EQ(task->readErrors(), DiskLayout::kFatSize - 1000);
        }
    }
    RuntimeConfig::install(saved);
}

TEST_F(ImageRestoreTest, TargetsAreCommittedBeforeTheRestoreCompletes) {
    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing);
        const std::string path = blank("committed.img", 60000);
        Ref<testkit::SyncCountingFile> dev = testkit::SyncCountingFile::open(path, failing);
        ASSERT_TRUE(dev);
        Ref<CopyTask> task = restore(store_, Medium::create(dev, Medium::kWholeDevice, str("committed")), settings("fat"));
        ASSERT_TRUE(task);
        // Once after the copy (its cache dropped for the verification), once at the end.
        EXPECT_GE(dev->syncs.load(), failing ? 1 : 2);
        // The data was written without errors here; a failing commit alone fails the target. Since
        // it is the only target, nothing counts as completed either.
        EXPECT_EQ(task->resultCode(), failing ? u32(kResultTargetFailed) : 0u);
        EXPECT_EQ(task->targetFailed(0), failing);
        EXPECT_EQ(task->copyCompleted(), !failing);
        EXPECT_EQ(task->verifyCompleted(), !failing);
        if (!failing) expectFatFiles(path, 63);
    }
}

TEST_F(ImageRestoreTest, AVolumeThatCannotBeGrownFailsItsTarget) {
    // The outside ext resizer cannot open a target that is published under no name.
    const std::string target = blank("ungrown-ext.img", 81920);
    Ref<CopyTask> task = restore(store_, wholeDisk(target, "NOSUCHDISK"), settings("ext", true));
    ASSERT_TRUE(task);
    // resizeFileSystem returns false, postProcessTarget passes that on and growVolumes fails the
    // target. The file check afterwards shows that the volume keeps its contents although it did
    // not grow into its room.
    EXPECT_EQ(task->resultCode(), u32(kResultTargetFailed));
    EXPECT_TRUE(task->targetFailed(0));
    expectExtFiles(target, 63);
}

namespace {

// A copy of the store in which the header of one image was changed by edit.
class EditedStore {
public:
    // Reads the header with the program's own reader, lets edit change it and writes it back, so
    // the file stays well formed apart from the edited numbers. path has to be set first because
    // at() builds on it. The edited copy has a fixed name, so use one object at a time.
    EditedStore(testkit::TempDir& dir, const std::string& store, const std::string& image,
                const std::function<void(ImageHeader&)>& edit) {
        path = dir.file("edited-store.img");
        EXPECT_TRUE(testkit::runCommand({"cp", "--sparse=always", store, path}).ok());
        const std::string file = "::/Vantora Images/" + image + ".img/" + image + ".img";
        const std::string host = dir.file("header.bin");
        EXPECT_TRUE(testkit::runTool({"mcopy", "-n", "-i", at(), file, host}, kMtools).ok());
        // This local hides the function bytes() for the rest of the constructor; at() is not
        // affected and still converts sectors with it.
        const std::string bytes = copytest::readFile(host);
        Ref<ImageHeader> header = ImageHeader::create();
        EXPECT_TRUE(header->read(MemInStrm::create(bytes.data(), u32(bytes.size()))));
        edit(*header);
        Ref<MemOutStrm> out = MemOutStrm::create(u32(bytes.size()) + 4096);
        EXPECT_TRUE(header->write(out));
        // Only the bytes really written are saved, not the whole buffer with its 4096 spare bytes,
        // and trunc removes the old contents in case the new header is shorter. The temporary
        // stream is closed at the end of the statement, before mcopy reads the file.
        std::ofstream(host, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(out->data()), std::streamsize(out->position()));
        EXPECT_TRUE(testkit::runTool({"mattrib", "-r", "-i", at(), file}, kMtools).ok());
        EXPECT_TRUE(testkit::runTool({"mcopy", "-o", "-i", at(), host, file}, kMtools).ok());
    }
    std::string at() const { return path + "@@" + std::to_string(bytes(kStoreStart)); }
    std::string path;
};

std::vector<std::string> listedNames(const std::string& store) {
    std::vector<std::string> names;
    Ref<ImageList> list = ImagingCopyTask::listImages(partitionOf(store, kStoreStart));
    for (u32 i = 0; i < list->size(); ++i) names.emplace_back(sv(list->get(i)->name()));
    return names;
}

}  // namespace

TEST_F(ImageRestoreTest, HeaderNumbersThatOverflowRefuseTheImage) {
    struct Case {
        const char* what;
        const char* image;
        u64 highestBlock, blockCount, start;
    };
    constexpr u64 kAll = ~u64(0);
    // The sums wrap in 64 bits: 2^64-1 plus 1 is 0, and start 100 plus 2^64-11 is 89, so a check
    // made after the addition would see small, harmless numbers. In the last row a highest block
    // of 10 allows 11 blocks, but 100 are claimed. A 0 for count or start leaves the stored value.
    const Case cases[] = {
        {"raw, highest block + 1 overflows", "raw", kAll, 0, 0},
        {"raw, highest block 2^64-2", "raw", kAll - 1, 0, 0},
        {"container, start + highest block overflows", "fat", kAll - 10, 0, 100},
        {"container, more blocks than the highest block allows", "fat", 10, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditedStore store(*dir_, store_, c.image, [&](ImageHeader& h) {
            Ref<StreamDescriptor> d = h.getStream(0);
            d->setHighestBlock(c.highestBlock);
            if (c.blockCount) d->setBlockCount(c.blockCount);
            if (c.start) d->setStart(c.start);
        });
        const std::vector<std::string> names = listedNames(store.path);
        EXPECT_EQ(std::count(names.begin(), names.end(), c.image), 0) << "a refused header is not listed";
        // One bad header must not spoil the listing: the other images in the same store still
        // appear.
        EXPECT_EQ(std::count(names.begin(), names.end(), "all"), 1);
        const std::string target = blank("overflow.img", DiskLayout::kSectors);
        Ref<CopyTask> task = restore(store.path, wholeDisk(target), settings(c.image));
        ASSERT_TRUE(task);
        EXPECT_EQ(task->resultCode(), u32(kResultImageOpen));
        // The refused numbers do not find their way into the error counter, which would otherwise
        // report an absurd amount of lost data.
        EXPECT_LT(task->readErrors(), DiskLayout::kSectors);
        EXPECT_TRUE(allZero(target)) << "nothing written";
    }
}

TEST_F(ImageRestoreTest, RawImageWithoutItsDataOrWithAnotherSizeIsRefused) {
    const std::string target = blank("nodata.img", DiskLayout::kSectors);
    {
        // An empty data file is refused outright, unlike one cut to half, which is restored as far
        // as it goes. The same blank target serves for both halves of this test, as neither may
        // write to it.
        DamagedStore cut(*dir_, store_, "raw.img/data", 0);
        Ref<CopyTask> task = restore(cut.path, wholeDisk(target), settings("raw"));
        ASSERT_TRUE(task);
        EXPECT_EQ(task->resultCode(), u32(kResultImageOpen));
        EXPECT_TRUE(allZero(target));
    }
    EditedStore longer(*dir_, store_, "raw", [](ImageHeader& h) { h.getStream(0)->setHighestBlock(DiskLayout::kSectors * 2); });
    Ref<CopyTask> task = restore(longer.path, wholeDisk(target), settings("raw"));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->resultCode(), u32(kResultImageOpen));
    EXPECT_TRUE(allZero(target));
}

TEST_F(ImageRestoreTest, AnImageIsListedAndOpenedByItsFolder) {
    // A copied image folder: its header still names the image it was copied from.
    const std::string path = dir_->file("copied-store.img");
    ASSERT_TRUE(testkit::runCommand({"cp", "--sparse=always", store_, path}).ok());
    const std::string at = path + "@@" + std::to_string(bytes(kStoreStart));
    const std::string host = dir_->file("copied");
    // mcopy -s creates host as the copied folder itself, but only if it does not exist yet; an old
    // one would receive the folder as a subfolder. That is why host + "/fat.img" is the header
    // file inside the image folder. It is renamed first and the folder after it, as an image's
    // header file carries the folder's name.
    ASSERT_TRUE(testkit::runCommand({"rm", "-rf", host}).ok());
    ASSERT_TRUE(testkit::runTool({"mcopy", "-s", "-n", "-i", at, "::/Vantora Images/fat.img", host}, kMtools).ok());
    ASSERT_TRUE(testkit::runCommand({"mv", host + "/fat.img", host + "/Copy of fat.img"}).ok());
    ASSERT_TRUE(testkit::runCommand({"mv", host, dir_->file("Copy of fat.img")}).ok());
    ASSERT_TRUE(
        testkit::runTool({"mcopy", "-s", "-i", at, dir_->file("Copy of fat.img"), "::/Vantora Images/"}, kMtools).ok());
    const std::vector<std::string> names = listedNames(path);
    std::string all;
    for (const std::string& n : names) all += n + " ";
    EXPECT_EQ(std::count(names.begin(), names.end(), "Copy of fat"), 1) << all;
    EXPECT_EQ(std::count(names.begin(), names.end(), "fat"), 1);
    const std::string target = blank("by-folder.img", DiskLayout::kFatSize);
    Ref<CopyTask> task = restore(path, partitionOf(target, 0), settings("Copy of fat"));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->resultCode(), 0u);
    expectFatFiles(target, 0);
}

namespace {

// A FAT16 volume with one file, at start of image, of sectors sectors.
void fatWithFile(const testkit::TempDir& dir, const std::string& image, u64 start, u64 sectors, const char* file) {
    testkit::FatOptions o;
    o.fatBits = 16;
    o.clusterSectors = 2;
    o.offset = bytes(start);
    o.size = bytes(sectors);
    ASSERT_TRUE(testkit::makeFat(image, o));
    // The start sector seeds the contents, so volumes on one disk hold different files, and a
    // volume restored to another's place is noticed. The host copy stays in dir as the reference
    // for expectFatFile, so each volume of a disk needs its own file name.
    copytest::writeRandomFile(dir.file(file), 300000, unsigned(start));
    ASSERT_TRUE(testkit::fatCopyIn(image, bytes(start), dir.file(file), std::string("::/") + file));
}

void expectFatFile(const testkit::TempDir& dir, const std::string& image, u64 start, const char* file) {
    testkit::CommandResult check = testkit::checkFat(image, bytes(start));
    EXPECT_TRUE(check.ok()) << check.describe() << check.out;
    EXPECT_TRUE(testkit::fatRead(image, bytes(start), std::string("::/") + file).out == copytest::readFile(dir.file(file)))
        << file;
}

}  // namespace

TEST_F(ImageRestoreTest, AWholeDiskWithOneVolumeKeepsItsStoredEntry) {
    // Not bootable, and the entry longer than its file system.
    const std::string disk = dir_->file("one-volume.img");
    ASSERT_TRUE(testkit::makeSparseFile(disk, bytes(60000)));
    ASSERT_TRUE(testkit::sfdiskApply(disk, "label: dos\nstart=2048, size=30000, type=6\n"));
    fatWithFile(*dir_, disk, 2048, 28000, "one.bin");
    backUpFrom(disk, {"onevolume", true, 0, true, false});
    const std::string target = blank("one-volume-target.img", 80000);
    Ref<CopyTask> task = restore(store_, wholeDisk(target), settings("onevolume"));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->resultCode(), 0u);
    const std::vector<SfdiskEntry> e = sfdiskEntries(target);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].start, 2048u);
    // Three sizes are possible and each would show: 28000 is the file system's, 77952 the room
    // behind sector 2048 on the target, and 30000 the stored entry's. With a stored entry
    // writePartitionEntries copies it and changes its size only for a volume that grows.
    EXPECT_EQ(e[0].size, 30000u);
    EXPECT_EQ(e[0].type, "6");
    EXPECT_FALSE(e[0].bootable);
    expectFatFile(*dir_, target, 2048, "one.bin");
}

TEST_F(ImageRestoreTest, AGptDiskIsRestoredAsOneWholeAtItsOwnPlaces) {
    constexpr u64 kDisk = 60000;
    const std::string disk = dir_->file("gpt.img");
    ASSERT_TRUE(testkit::makeSparseFile(disk, bytes(kDisk)));
    ASSERT_TRUE(testkit::sfdiskApply(disk, "label: gpt\nstart=2048, size=30000, type=linux\n"));
    fatWithFile(*dir_, disk, 2048, 30000, "gpt.bin");
    backUpFrom(disk, {"gpt", true, 0, true, false});
    // Asked for its volumes only, the disk is stored whole all the same.
    backUpFrom(disk, {"gptvolumes", true, 0, true, false, false});
    for (const char* image : {"gpt", "gptvolumes"}) {
        for (bool resize : {false, true}) {
            SCOPED_TRACE(testing::Message() << image << " resize " << resize);
            // The larger target for resizing offers 30000 spare sectors, but postProcess returns
            // early for an opaque plan, so the result has to be the same as without resizing. Only
            // the first 60000 sectors are compared, since the larger target goes on behind them.
            const std::string target = blank("gpt-target.img", resize ? 90000 : kDisk);
            Ref<CopyTask> task = restore(store_, wholeDisk(target), settings(image, resize));
            ASSERT_TRUE(task);
            EXPECT_EQ(task->resultCode(), 0u);
            EXPECT_TRUE(testkit::runCommand({"cmp", "-n", std::to_string(bytes(kDisk)), disk, target}).ok())
                << "every sector at its own place, the protective table as stored";
            const testkit::CommandResult dump = testkit::sfdiskDump(target);
            EXPECT_NE(dump.out.find("label: gpt"), std::string::npos) << dump.out;
            // The blanks belong to the column layout of sfdisk's dump and have to match it
            // exactly.
            EXPECT_NE(dump.out.find("start=        2048, size=       30000"), std::string::npos) << dump.out;
            expectFatFile(*dir_, target, 2048, "gpt.bin");
        }
    }
}

TEST_F(ImageRestoreTest, AVolumeWithoutATableGoesBackAsStoredWhereNoTableFits) {
    constexpr u64 kVolume = 30000;
    enum class Kind { Fat, Ext3, Ntfs };
    for (Kind kind : {Kind::Fat, Kind::Ext3, Kind::Ntfs}) {
        SCOPED_TRACE(int(kind));
        const std::string disk = dir_->file("bare.img");
        const std::string name = "bare" + std::to_string(int(kind));
        // All three kinds use the same path, so the old file is removed first; remains of the
        // previous file system could otherwise be recognised in the new one.
        ASSERT_TRUE(testkit::runCommand({"rm", "-f", disk}).ok());
        ASSERT_TRUE(testkit::makeSparseFile(disk, bytes(kVolume)));
        if (kind == Kind::Fat) {
            fatWithFile(*dir_, disk, 0, kVolume, "bare.bin");
        } else if (kind == Kind::Ext3) {
            testkit::ExtOptions o;
            o.type = "ext3";
            ASSERT_TRUE(testkit::makeExt(disk, o));
        } else {
            ASSERT_TRUE(testkit::makeNtfs(disk, {}));
        }
        backUpFrom(disk, {name.c_str(), true, 0, true, false});
        // Exactly its size: no table in front; with room for one: a new table at 63.
        for (u64 size : {kVolume, kVolume + 1000}) {
            SCOPED_TRACE(size);
            const std::string target = blank("bare-target.img", size);
            Ref<CopyTask> task = restore(store_, wholeDisk(target), settings(name.c_str()));
            ASSERT_TRUE(task);
            EXPECT_EQ(task->resultCode(), 0u);
            // A table in front needs 63 more sectors than the volume, so the limit is 30063: a
            // target of 30000 takes the volume at sector 0, one of 31000 takes it at 63 behind a
            // new table.
            const bool fits = size > kVolume + 63;
            const u64 at = fits ? 63 : 0;
            if (fits) {
                const std::vector<SfdiskEntry> e = sfdiskEntries(target);
                ASSERT_EQ(e.size(), 1u);
                EXPECT_EQ(e[0].start, 63u);
                EXPECT_LE(e[0].size, size - 63);
                EXPECT_EQ(e[0].type, kind == Kind::Fat ? "6" : kind == Kind::Ext3 ? "83" : "7");
            }
            if (kind == Kind::Fat) expectFatFile(*dir_, target, at, "bare.bin");
            const testkit::CommandResult check = kind == Kind::Ext3 ? testkit::checkExt(target, bytes(at), bytes(kVolume))
                                                 : kind == Kind::Ntfs ? testkit::checkNtfs(target, bytes(at), bytes(kVolume))
                                                                      : testkit::checkFat(target, bytes(at));
            EXPECT_TRUE(check.ok()) << check.describe() << check.out;
        }
    }
}

TEST_F(ImageRestoreTest, ADiskStoredAsOneStreamIsRestoredAtItsOwnPlace) {
    // A table without entries: the disk is stored as one stream from sector 0.
    constexpr u64 kDisk = 20000;
    const std::string disk = dir_->file("tableless.img");
    copytest::writeRandomFile(disk, bytes(kDisk), 5);
    ASSERT_TRUE(testkit::sfdiskApply(disk, "label: dos\n"));
    backUpFrom(disk, {"tableless", true, 0, false, false});
    const std::string target = blank("tableless-target.img", 30000);
    Ref<CopyTask> task = restore(store_, wholeDisk(target), settings("tableless"));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->resultCode(), 0u);
    // The comparison starts at sector 0 of both, so it also shows that the stream was not taken
    // for a volume and moved to 63 behind a new table.
    EXPECT_TRUE(testkit::runCommand({"cmp", "-n", std::to_string(bytes(kDisk)), disk, target}).ok());
}

TEST_F(ImageRestoreTest, GrowingRestoreGrowsTheLastVolumeInDiskOrder) {
    // A primary after the extended partition: it is the volume that grows; the logical
    // before it keeps its entry and its file system.
    constexpr u64 kDisk = 69632, kTarget = 100000;
    constexpr u64 kLogical = 18432, kLogicalSize = 16384, kLast = 38912, kLastSize = 24576;
    const std::string disk = dir_->file("primary-last.img");
    ASSERT_TRUE(testkit::makeSparseFile(disk, bytes(kDisk)));
    // The script lists the last primary before the logical one, so the table's order differs from
    // the disk's. On the disk the extended partition covers 16384 to 36863 with the logical at
    // 18432 inside it, and the primary follows from 38912 to 63487. lastInDiskOrder goes by the
    // highest start and so picks the primary.
    ASSERT_TRUE(testkit::sfdiskApply(disk, "label: dos\nstart=2048, size=12288, type=6\n"
                                           "start=16384, size=20480, type=5\n"
                                           "start=38912, size=24576, type=6\n"
                                           "start=18432, size=16384, type=6\n"));
    fatWithFile(*dir_, disk, 2048, 12288, "first.bin");
    fatWithFile(*dir_, disk, kLogical, kLogicalSize, "logical.bin");
    fatWithFile(*dir_, disk, kLast, kLastSize, "last.bin");
    backUpFrom(disk, {"primarylast", true, 0, true, false});
    const std::string target = blank("primary-last-target.img", kTarget);
    Ref<CopyTask> task = restore(store_, wholeDisk(target), settings("primarylast", true));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->resultCode(), 0u);
    const u64 tail = kDisk - (kLast + kLastSize);
    // The tail is 69632 - 63488 = 6144 sectors long, so the last volume may grow to 100000 - 38912
    // - 6144 = 54944. It then ends at 93856, and the moved tail fills the drive to its last
    // sector.
    const u64 grown = kTarget - kLast - tail;
    bool sawLogical = false, sawLast = false;
    // Entries are matched by their start because their index does not follow the disk's order. The
    // two flags make an entry that is absent a failure; without them the loop would simply find
    // nothing to check.
    for (const SfdiskEntry& e : sfdiskEntries(target)) {
        if (e.start == kLogical) {
            sawLogical = true;
            EXPECT_EQ(e.size, kLogicalSize);
        }
        if (e.start == kLast) {
            sawLast = true;
            EXPECT_EQ(e.size, grown);
        }
    }
    EXPECT_TRUE(sawLogical && sawLast);
    expectFatFile(*dir_, target, 2048, "first.bin");
    expectFatFile(*dir_, target, kLogical, "logical.bin");
    expectFatFile(*dir_, target, kLast, "last.bin");
    const auto sizeOf = [&](u64 start) {
        const std::string info =
            testkit::runTool({"minfo", "-i", target + "@@" + std::to_string(bytes(start)), "::"}, kMtools).out;
        return fieldAfter(info, "big size: ") + fieldAfter(info, "small size: ");
    };
    // The entries alone do not prove which file system grew, so the size inside each volume is
    // checked too: the logical one stays at 16384 sectors and the last one fills its new entry.
    EXPECT_EQ(sizeOf(kLogical), kLogicalSize);
    EXPECT_EQ(sizeOf(kLast), grown);
}
