// A FAT volume restored into a larger target: the block mapper places the used sectors
// and the FAT resize completes the target in place into a volume that fsck.fat passes
// and whose files mtools reads back unchanged.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/imaging/FatBlockMapper.h"
#include "engine/imaging/ImagingJobs.h"
#include "engine/imaging/tests/ImagingTestKit.h"
#include "filesystems/fat/FatResize.h"
#include "filesystems/fat/FatVolume.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"

using namespace imgtest;

namespace {

// Gives the status of std::system(), 0 on success. The redirection is added to the end of the
// text, so in a pipeline it would silence only the last command.
int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// Collects standard output only and drops the exit status, so callers must make success visible in
// the text. If popen() fails the result is empty.
std::string slurp(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    return out;
}

}  // namespace

TEST(FatGrowthAgreement, MapperPlacementAndResizeMakeAWholeVolume) {
    struct Case {
        const char* name;
        std::string mkfs;
        // Both counts are in 512-byte sectors, the size that every mkfs row sets with -S 512.
        u64 sectors, newSectors;
    };
    const Case cases[] = {
        {"FAT16 grows", "-F 16 -s 4 -S 512", 100000, 200000},
        {"FAT16 becomes FAT32", "-F 16 -s 4 -S 512", 100000, 300000},
        {"FAT32 grows", "-F 32 -s 1 -S 512", 140000, 300000},
    };
    for (const Case& c : cases) {
        testkit::TempDir dir;
        const std::string src = dir.file("src.img"), dst = dir.file("dst.img"), payload = dir.file("payload.bin");
        ASSERT_TRUE(testkit::makeSparseFile(src, c.sectors * 512));
        ASSERT_EQ(run("mkfs.fat " + c.mkfs + " " + src), 0) << "mkfs.fat (dosfstools) is needed: " << c.name;
        {
            std::ofstream f(payload, std::ios::binary);
            // Adding i >> 9 raises the pattern by one every 512 bytes, so neighbouring sectors
            // differ: the first starts with 0, the second with 1. Without it all sectors would be
            // alike and a misplaced one could pass the comparison.
            for (u32 i = 0; i < 300000; ++i) f.put(static_cast<char>(i * 7 + (i >> 9)));
        }
        // One copy goes into a subdirectory and one into the root, so the final check depends on
        // both kinds of directory surviving the move.
        ASSERT_EQ(run("mmd -i " + src + " ::/dir"), 0) << "mtools is needed: " << c.name;
        ASSERT_EQ(run("mcopy -i " + src + " " + payload + " ::/dir/payload.bin"), 0) << c.name;
        ASSERT_EQ(run("mcopy -i " + src + " " + payload + " ::/top.bin"), 0) << c.name;

        Ref<FileBlockDev> source = FileBlockDev::open(src);
        ASSERT_TRUE(source) << c.name;
        Bytes boot(512);
        ASSERT_EQ(source->read(0, 1, boot.data()), 1u);
        Ref<BlockMapper> mapper = FatBlockMapper::create(c.newSectors, 0, boot.data());
        ASSERT_TRUE(mapper) << c.name;

        // The target starts as a sparse file of zeros, so all it holds before the resize is what
        // the write jobs put there.
        ASSERT_TRUE(testkit::makeSparseFile(dst, c.newSectors * 512));
        Ref<FileBlockDev> target = FileBlockDev::open(dst);
        ASSERT_TRUE(target) << c.name;
        // One buffer of 256 sectors serves both devices: what a read job leaves in it is what the
        // following write job puts out. Its size is also the limit for n below.
        Region srcBuf = giveBuffer(source, 256 * 512);
        ASSERT_TRUE(target->setBuffer(srcBuf.mem)) << c.name;
        {
            Ref<FatVolume> vol = FatVolume::openVolume(source);
            ASSERT_TRUE(vol) << c.name;
            vol->rewind(true);
            SectorExtent e;
            while (vol->nextUsedExtent(&e)) {
                // Extents include their last sector, hence <= and the + 1. An extent from 10 to
                // 600 goes in three pieces: 256 sectors at 10, 256 at 266 and 79 at 522.
                for (u64 at = e.first; at <= e.last; at += 256) {
                    const u32 n = static_cast<u32>(std::min<u64>(256, e.last - at + 1));
                    // Both jobs get the old sector number; only the write job has the mapper,
                    // which turns that number into the place in the grown layout. Each pair must
                    // finish before the next read reuses the buffer.
                    Ref<DeviceTransferJob> rd = DeviceTransferJob::create(source, at, n, 0, DeviceTransferJob::kRead);
                    rd->run();
                    ASSERT_EQ(rd->blocksDone(), n);
                    Ref<DeviceTransferJob> wr =
                        DeviceTransferJob::create(target, at, n, 0, DeviceTransferJob::kWrite, mapper);
                    wr->run();
                    ASSERT_EQ(wr->blocksDone(), n);
                }
            }
        }
        (void)target->setBuffer(nullptr);  // letting go answers false by design
        {
            // At this point the target has the old boot sector but its FATs and data already sit
            // where the grown layout wants them. The resize has to bring the boot sector and the
            // tables in line with that placement.
            Ref<FatVolume> grown = FatVolume::openVolume(target);
            ASSERT_TRUE(grown) << c.name;
            ASSERT_TRUE(FatResize::resize(*grown, c.newSectors, nullptr, nullptr)) << c.name;
        }
        // Both devices are let go before fsck.fat and mtools open the image by its path.
        target = nullptr;
        source = nullptr;
        // With -n fsck.fat only checks and changes nothing, so it cannot mend the volume before
        // mcopy reads it. The second run, for the message, happens only when the check fails.
        EXPECT_EQ(run("fsck.fat -n " + dst), 0) << c.name << "\n" << slurp("fsck.fat -n " + dst + " 2>&1");
        // cmp prints nothing and succeeds when the bytes match, and only then does echo run. A
        // difference, or an mcopy that yields nothing, leaves out the word "same".
        EXPECT_EQ(slurp("mcopy -i " + dst + " ::/dir/payload.bin - | cmp - " + payload + " && echo same"), "same\n") << c.name;
        EXPECT_EQ(slurp("mcopy -i " + dst + " ::/top.bin - | cmp - " + payload + " && echo same"), "same\n") << c.name;
    }
}
