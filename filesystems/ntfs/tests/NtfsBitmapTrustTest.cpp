// A cluster bitmap that marks a system file's clusters free is not trusted: the analyzer
// then reports the whole volume, so that a used-blocks copy keeps the file system (judged
// by ntfsfix and ntfscat) instead of leaving a target without one.
#include <gtest/gtest.h>

#include <functional>

#include "engine/base/tests/LogCapture.h"
#include "filesystems/ntfs/NtfsLayout.h"
#include "filesystems/ntfs/tests/BitmapRunShift.h"
#include "filesystems/ntfs/tests/NtfsTestKit.h"

using namespace ntfstest;
using namespace ntfs;
using testkit::runTool;

namespace {

// One base image serves the whole suite, and the tests that do damage work on copies of it. A
// first driver object edits the bitmap in the copy and is then destroyed, and a second open judges
// the map that was left on disk. Distrust shows as no free sectors, a single extent over the whole
// device, and refusal to resize or clear bad clusters.
constexpr u32 kCluster = 4096;

// Resident attributes are passed over because they occupy no clusters of their own. The result is
// null if the record cannot be read or has no match.
Ref<NTFSAttribute> dataOf(NTFSFileSystem& fs, u64 record, u32 type = kAttrData) {
    Ref<NTFSFileRecord> r = fs.mftReader()->readRecord(record);
    if (!r) return nullptr;
    for (const Ref<NTFSAttribute>& a : r->attributes())
        if (a->type() == type && !a->isResident()) return a;
    return nullptr;
}

// Marks the clusters of a system file's non-resident attribute free in the bitmap.
bool clearInBitmap(NTFSFileSystem& fs, u64 record, u32 type) {
    Ref<NTFSAttribute> target = dataOf(fs, record, type);
    Ref<NTFSAttribute> bitmap = dataOf(fs, kRecordBitmap);
    if (!target || !bitmap) return false;
    NTFSBitmapReader writer(bitmap->openStream());
    // Only the bits change, while the clusters keep their contents. Holes are skipped, as they
    // have no clusters to mark.
    for (const auto& r : target->runs().runs())
        if (!r.sparse && !writer.clearBits(r.first, r.count)) return false;
    return true;
}

// apply returns false when the damage could not be done, and the test asserts on it, so that an
// intact image is never taken for a damaged one.
struct Damage {
    const char* what;
    const char* logged; // the file the log line names
    std::function<bool(NTFSFileSystem&)> apply;
};

class NtfsBitmapTrust : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir;
        files_ = new Files;
        base_ = dir_->file("base.img");
        ASSERT_TRUE(makeVolume(base_, {kCluster, 512, 16u << 20}, "TRUST"));
        ASSERT_TRUE(fillVolume(base_, *dir_, kCluster, files_));
    }
    static void TearDownTestSuite() {
        delete files_;
        delete dir_;
    }

    // Static because gtest creates a new fixture object for each test, while the base image is
    // built once. Tests must leave base_ unchanged, since later ones start from it.
    static testkit::TempDir* dir_;
    static Files* files_;
    static std::string base_;
};

testkit::TempDir* NtfsBitmapTrust::dir_ = nullptr;
Files* NtfsBitmapTrust::files_ = nullptr;
std::string NtfsBitmapTrust::base_;

} // namespace

TEST_F(NtfsBitmapTrust, SoundVolumeIsTrustedAndCopiedInPart) {
    Ref<BlockDev> dev = fileDevice(base_, 512, true);
    Ref<NTFSFileSystem> fs = NTFSFileSystem::open(dev);
    ASSERT_TRUE(fs);
    EXPECT_TRUE(fs->bitmapTrusted());
    const u64 copied = usedBlocksCopy(*fs, *dev, dir_->file("sound-copy.img"));
    EXPECT_GT(copied, 0u);
    // The image has 32768 sectors, so a copy guided by the bitmap must stay under 16384.
    EXPECT_LT(copied, dev->sectorCount() / 2);
}

TEST_F(NtfsBitmapTrust, MapMarkingSystemFilesFreeYieldsTheWholeVolume) {
    const Damage cases[] = {
        {"$Bitmap run one cluster off", "the boot sector", shiftBitmapRun},
        {"$LogFile marked free", "$LogFile", [](NTFSFileSystem& fs) { return clearInBitmap(fs, 2, kAttrData); }},
        {"root folder's index blocks marked free", "the root folder",
         [](NTFSFileSystem& fs) { return clearInBitmap(fs, 5, kAttrIndexAllocation); }},
        {"$MFTMirr marked free", "$MFTMirr",
         [](NTFSFileSystem& fs) { return clearInBitmap(fs, kRecordMftMirror, kAttrData); }},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = dir_->file("damaged.img");
        // A fresh copy for each case keeps one kind of damage from adding to the next.
        ASSERT_TRUE(runTool({"cp", "--sparse=always", base_, image}).ok());
        {
            Ref<NTFSFileSystem> fs = NTFSFileSystem::open(fileDevice(image, 512));
            ASSERT_TRUE(fs);
            ASSERT_TRUE(c.apply(*fs));
        }
        const auto sourceCheck = runTool({"ntfsfix", "-n", image});
        ASSERT_TRUE(sourceCheck.ok()) << "the damage must not be one the tools see: " << sourceCheck.describe();

        Ref<BlockDev> dev = fileDevice(image, 512, true);
        // The capture has to exist before the open, or messages logged during it would be missed.
        EngineLogCapture log;
        Ref<NTFSFileSystem> fs = NTFSFileSystem::open(dev);
        ASSERT_TRUE(fs);
        EXPECT_FALSE(fs->bitmapTrusted());
        EXPECT_TRUE(log.contains("free; the map is not trusted")) << log.all();
        EXPECT_TRUE(log.contains(std::string(" of ") + c.logged + " free")) << log.all();
        EXPECT_EQ(fs->freeSectors(), 0u);
        // Asks for used space only, unlike rewind(false), yet the answer must still be the whole
        // device because the map cannot say what is used.
        fs->rewind(true);
        SectorExtent e;
        ASSERT_TRUE(fs->nextUsedExtent(&e));
        EXPECT_EQ(e.first, 0u);
        EXPECT_EQ(e.last, dev->sectorCount() - 1);
        EXPECT_FALSE(fs->nextUsedExtent(&e));

        const std::string copy = dir_->file("copy.img");
        EXPECT_EQ(usedBlocksCopy(*fs, *dev, copy), dev->sectorCount());
        const auto fix = runTool({"ntfsfix", "-n", copy});
        EXPECT_TRUE(fix.ok()) << fix.describe();
        expectFiles(copy, *files_);
    }
}

TEST_F(NtfsBitmapTrust, UntrustedMapIsNeverWritten) {
    const std::string image = dir_->file("unwritten.img");
    // The extra 4 MiB is exactly the 8192 sectors requested from resize below, so a refusal cannot
    // be put down to a lack of room.
    ASSERT_TRUE(growImage(base_, image, (16u << 20) + (4u << 20)));
    {
        Ref<NTFSFileSystem> fs = NTFSFileSystem::open(fileDevice(image, 512));
        ASSERT_TRUE(fs);
        ASSERT_TRUE(shiftBitmapRun(*fs));
    }
    // Taken after the damage, so the sum covers the shifted run. md5sum also prints the path,
    // which is the same both times, so the outputs can be compared whole.
    const auto before = runTool({"md5sum", image});
    Ref<NTFSFileSystem> fs = NTFSFileSystem::open(fileDevice(image, 512));
    ASSERT_TRUE(fs);
    ASSERT_FALSE(fs->bitmapTrusted());
    // Growing or clearing bad clusters would allocate from, or write into, whatever the
    // misplaced run points at.
    EXPECT_FALSE(fs->resize(fs->totalSectors() + 8192, nullptr, nullptr));
    EXPECT_FALSE(fs->clearBadBlocks());
    EXPECT_EQ(runTool({"md5sum", image}).out, before.out);
}
