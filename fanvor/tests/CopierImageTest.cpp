// One source image made with the real tools, copied to 1, 2 and 16 image files in every
// buffer mode: each target must equal the source byte for byte (cmp) and hold a clean
// file system.
#include <gtest/gtest.h>

#include "fanvor/tests/CopierTestKit.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"

using namespace fanvortest;

namespace {

// At 512 bytes a sector the image has 16384 sectors. The partition starts at sector 2048, byte
// 1048576, which leaves 7 MiB for the file system.
constexpr u64 kImageBytes = 8ull << 20;
constexpr u64 kPartStart = 2048;

struct ImageCase {
    u32 targets;
    Mode mode;
    bool verify;
};

// The name carries the target count and the mode, as in 16targets_shared, but not the verify flag.
// Two cases that differ only in verify would get the same name, and gtest needs unique ones made
// of letters, digits and underscores.
std::string caseName(const testing::TestParamInfo<ImageCase>& i) {
    return std::to_string(i.param.targets) + "targets_" + i.param.mode.name;
}

class CopierImageTest : public testing::TestWithParam<ImageCase> {
protected:
    // Runs once, before the first case, so all cases copy the same image and must leave it
    // unchanged.
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir();
        source_ = dir_->file("source.img");
        ASSERT_TRUE(testkit::makeSparseFile(source_, kImageBytes));
        // The start given here has to match kPartStart, from which the offsets for making, filling
        // and checking the file system are computed.
        ASSERT_TRUE(testkit::sfdiskApply(source_, "label: dos\nstart=2048, type=c\n"));
        testkit::FatOptions fat;
        fat.offset = kPartStart * 512;
        fat.size = kImageBytes - fat.offset;
        fat.label = "SOURCE";
        ASSERT_TRUE(testkit::makeFat(source_, fat));
        const std::string file = dir_->file("data.bin");
        std::string data;
        // Without the i >> 7 term the bytes would repeat every 256, and all sectors of the file
        // would be alike. With it byte 0 is 0 and byte 512 is 4, so a sector written to its
        // neighbour's place shows up in cmp.
        for (u32 i = 0; i < 300000; ++i) data += char(i * 31 + (i >> 7));
        FILE* f = fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(data.data(), 1, data.size(), f);
        // Closing flushes the buffered bytes, so the whole file is there when it is copied into
        // the image.
        fclose(f);
        ASSERT_TRUE(testkit::fatCopyIn(source_, fat.offset, file, "::/DATA.BIN"));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static testkit::TempDir* dir_;
    static std::string source_;
};

testkit::TempDir* CopierImageTest::dir_ = nullptr;
std::string CopierImageTest::source_;

TEST_P(CopierImageTest, EveryTargetEqualsTheSource) {
    const ImageCase& c = GetParam();
    testkit::TempDir out;
    std::vector<std::string> paths;
    std::vector<Ref<BlockDev>> targets;
    for (u32 t = 0; t < c.targets; ++t) {
        paths.push_back(out.file("target" + std::to_string(t) + ".img"));
        ASSERT_TRUE(testkit::makeSparseFile(paths.back(), kImageBytes));
        targets.push_back(FileBlockDev::open(paths.back()));
        ASSERT_TRUE(targets.back());
    }
    FileBlockDev::Settings readOnly;
    readOnly.readOnly = true;
    Ref<BlockDev> source = FileBlockDev::open(source_, readOnly);
    ASSERT_TRUE(source);
    Ref<CopierMult> copier = fanvortest::copier(source, targets);
    ASSERT_TRUE(copier);
    // A buffer of 0x40000 bytes holds 512 sectors, or four chunks of 128. The image is exactly 32
    // such buffers, so no short tail occurs here.
    ASSERT_TRUE(configure(copier, c.mode, c.verify, 0x40000, 128));
    ASSERT_TRUE(runToEnd(copier));
    EXPECT_TRUE(copier->copyCompleted());
    EXPECT_EQ(copier->verifyCompleted(), c.verify);
    EXPECT_EQ(copier->readErrors(), 0u);
    EXPECT_EQ(copier->writeErrors(), 0u);
    EXPECT_EQ(copier->verifyErrors(), 0u);
    EXPECT_EQ(copier->sectorsToCopy(), kImageBytes / 512);
    for (u32 t = 0; t < c.targets; ++t) {
        EXPECT_FALSE(copier->targetFailed(t));
        EXPECT_EQ(copier->sectorsWritten(t), kImageBytes / 512);
        EXPECT_EQ(copier->targetSectorsDone(t), copier->targetTotalSectors(t));
    }
    // The copier and the target devices are let go before other tools open the files by path.
    copier.reset();
    targets.clear();
    for (const std::string& p : paths) {
        const testkit::CommandResult cmp = testkit::runTool({"cmp", source_, p});
        EXPECT_TRUE(cmp.ok()) << cmp.describe() << cmp.out;
    }
    // One target is enough here, since cmp has already compared each of them with the source.
    const testkit::CommandResult fsck = testkit::checkFat(paths.back(), kPartStart * 512);
    EXPECT_TRUE(fsck.ok()) << fsck.describe() << fsck.out;
}

const Mode kHeap{"heap", 0, false, false, 3};
const Mode kHeapOverlapped{"heap_overlapped", 1, false, false, 3};
const Mode kShared{"shared", 0, true, false, 3};
const Mode kSharedOverlapped{"shared_overlapped", 1, true, false, 3};
const Mode kOverlappedRetryPass{"overlapped_retrypass", 1, false, true, 3};

INSTANTIATE_TEST_SUITE_P(Modes, CopierImageTest,
                         testing::Values(ImageCase{1, kHeap, true}, ImageCase{1, kSharedOverlapped, true},
                                         ImageCase{2, kHeapOverlapped, true}, ImageCase{2, kShared, true},
                                         ImageCase{2, kOverlappedRetryPass, false},
                                         ImageCase{16, kHeapOverlapped, true}, ImageCase{16, kShared, true}),
                         caseName);

}  // namespace
