// A stored volume stream read back by the independent image reader (not by this
// system's decoder), laid out again as a volume and checked with the FAT tools: the
// volume is sound and holds the source's files.
#include <fstream>

#include "engine/backup/tests/BackupTestKit.h"

using namespace backuptest;
using L = copytest::DiskLayout;
using T = TargetLayout;

namespace {

// Writes the blocks of the reader's output ("u64 number, 512 bytes" each, numbered from
// the stream's start) into a blank volume file.
bool layOut(const std::string& blocks, const std::string& volume) {
    std::fstream out(volume, std::ios::binary | std::ios::in | std::ios::out);
    if (!out) return false;
    for (size_t p = 0; p + 8 + 512 <= blocks.size(); p += 8 + 512) {
        u64 n = 0;
        for (int i = 7; i >= 0; --i) n = n << 8 | u8(blocks[p + i]);
        if (n >= L::kFatSize) return false;
        out.seekp(std::streamoff(n * 512));
        out.write(blocks.data() + p + 8, 512);
    }
    return bool(out);
}

}  // namespace

TEST(IndependentReadBack, VolumeStreamRebuildsTheFatVolume) {
    TestDisks d;
    ASSERT_TRUE(d.build());
    Ref<BackupSettings> s = settingsFor("readback", false);
    s->setWholeDisk(false);
    Ref<CopyTask> task = ImagingCopyTask::createImage(partitionOf(d.source, L::kFatStart),
                                                      mediaList({partitionOf(d.target, T::kImageStart)}), s);
    task->start();
    ASSERT_TRUE(waitForEnd(task));
    ASSERT_EQ(task->resultCode(), 0u);
    Ref<ImageFileSet> image = openImage(d.target, T::kImageStart, "readback");
    ASSERT_TRUE(image && image->header()->streamCount() == 1);
    const std::string streamName(sv(image->header()->getStream(0)->name()));

    // The header and stream files as mtools reads them.
    const u64 at = T::bytes(T::kImageStart);
    const testkit::CommandResult header = testkit::fatRead(d.target, at, "::/Vantora Images/readback.img/readback.img");
    const testkit::CommandResult stream = testkit::fatRead(d.target, at, "::/Vantora Images/readback.img/" + streamName);
    ASSERT_TRUE(header.ok() && stream.ok()) << header.describe() << stream.describe();
    std::ofstream(d.dir.file("header.bin"), std::ios::binary) << header.out;
    std::ofstream(d.dir.file("stream.bin"), std::ios::binary) << stream.out;
    const std::string script = std::string(QUENDA_SOURCE_DIR) + "/engine/imaging/tests/read_image.py";
    const testkit::CommandResult reader = testkit::runTool(
        {"python3", script, d.dir.file("header.bin"), d.dir.file("stream.bin"), "512", d.dir.file("blocks.bin")});
    ASSERT_TRUE(reader.ok()) << reader.describe() << reader.out;

    const std::string volume = d.dir.file("volume.img");
    ASSERT_TRUE(testkit::makeSparseFile(volume, L::bytes(L::kFatSize)));
    ASSERT_TRUE(layOut(copytest::readFile(d.dir.file("blocks.bin")), volume));
    const testkit::CommandResult fsck = testkit::checkFat(volume);
    EXPECT_TRUE(fsck.ok()) << fsck.describe() << fsck.out;
    for (const char* file : {"::/FAT1.BIN", "::/FAT2.BIN"}) {
        const testkit::CommandResult got = testkit::fatRead(volume, 0, file);
        const testkit::CommandResult want = testkit::fatRead(d.source, L::bytes(L::kFatStart), file);
        ASSERT_TRUE(got.ok() && want.ok()) << got.describe();
        EXPECT_TRUE(got.out == want.out) << file;
    }
}
