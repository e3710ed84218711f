// The loopback device's part arithmetic, limits and identity, over part files in
// memory and over the NTFS handle layer's stand-in.
#include <gtest/gtest.h>

#include "engine/imagefiles/LoopbackBlockDev.h"
#include "engine/imagefiles/tests/ImageFilesTestKit.h"

using namespace imagefilestest;

namespace {

// The same device class as the FAT variant, over files in memory.
Ref<LoopbackBlockDev> memDevice(MemFiles& files, u64 partBytes, bool writable) {
    // The constructor counts part size in sectors, while callers here pass bytes. The host keeps a
    // reference to files, so the MemFiles must outlive the device.
    return Ref<LoopbackBlockDev>(new FatLoopbackBlockDev(Ref<PartFileHost>(new MemPartHost(files)), str("img"),
                                                         partBytes / 512, writable));
}

}  // namespace

TEST(Loopback, SectorsMapToPartsWithLowercaseSuffixes) {
    MemFiles files;
    // A part here is 2 GiB, so only sizes are tracked and no bytes are stored.
    files.countOnly = true;
    Ref<LoopbackBlockDev> dev = memDevice(files, 0x80000000ull, true);
    EXPECT_EQ(dev->partSectors(), 4194304u);
    const u8 sector[512] = {1};
    // The part index is lba / 4194304, written in hex after the dot and left off for part 0.
    // Sector 10 * 4194304 + 1 falls in part 10, "img.a", at offset 512, so that file ends at 1024.
    // Each case hits a different part, so no size depends on an earlier case.
    const struct {
        u64 lba;
        const char* part;
        u64 size;
    } cases[] = {{4194304, "img.1", 512}, {8388608, "img.2", 512}, {4194303, "img", 4194304ull * 512},
                 {10 * 4194304ull + 1, "img.a", 1024}};
    for (const auto& c : cases) {
        ASSERT_EQ(dev->write(c.lba, 1, sector), 1u) << c.lba;
        EXPECT_EQ(files.sizes[c.part], c.size) << c.lba;
    }
}

TEST(Loopback, PartSizesUnder512BytesAreRefused) {
    Ref<FakeNtfs> ntfs(new FakeNtfs);
    // A part must hold at least one whole sector. 511 / 512 is 0, which would leave nothing to
    // divide sector numbers by; 512 is the smallest size that works.
    for (u64 bytes : {0ull, 1ull, 511ull}) {
        EXPECT_FALSE(LoopbackBlockDev::createOnNtfs(ntfs, str("/x"), bytes, true, LoopbackBlockDev::kUnlimited)) << bytes;
    }
    EXPECT_TRUE(LoopbackBlockDev::createOnNtfs(ntfs, str("/x"), 512, true, LoopbackBlockDev::kUnlimited));
}

TEST(Loopback, IdentityAndCounts) {
    MemFiles files;
    Ref<LoopbackBlockDev> dev = memDevice(files, 1 << 20, true);
    EXPECT_EQ(dev->sectorSize(), 512u);
    // Until a count is set, the device answers the largest 32-bit value; it is not derived from
    // part files, as none exist here.
    EXPECT_EQ(dev->sectorCount(), 0xFFFFFFFFu);
    dev->setSectorCount(1234);
    EXPECT_EQ(dev->sectorCount(), 1234u);
    EXPECT_EQ(sv(dev->controllerText()), "Virtual non-existing non-functional retarded loopback controller");
    EXPECT_EQ(sv(dev->deviceText()), "Virtual non-existing non-functional retarded loopback device");
    EXPECT_EQ(sv(dev->model()), "img");
    EXPECT_EQ(sv(dev->serial()), "");
    EXPECT_EQ(dev->auxFlag(), 1u);
    EXPECT_EQ(dev->supportedOptions(), 0u);
}

TEST(Loopback, ReadErrorsAreReportedNotFilledIn) {
    MemFiles files;
    Ref<LoopbackBlockDev> dev = memDevice(files, 8 * 512, true);
    const Bytes data = pattern(24 * 512);
    ASSERT_EQ(dev->write(0, 24, data.data()), 24u);
    // img.1 keeps its 4,096 bytes but its reads now return 0. That sets a failed read apart from a
    // part that was never written, which reads as zeros.
    files.unreadable.insert("img.1");
    Bytes got(24 * 512);
    // The count covers only the unbroken run from the start: part 0 gives 8 sectors, and part 2 is
    // not counted although it is readable.
    EXPECT_EQ(dev->read(0, 24, got.data()), 8u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 8 * 512), Bytes(data.begin(), data.begin() + 8 * 512));
}

TEST(Loopback, BufferTransfersGoThroughTheTransferBuffer) {
    MemFiles files;
    Ref<LoopbackBlockDev> dev = memDevice(files, 4 * 512, true);
    Ref<PMem> mem = PMem::create(16 * 512);
    ASSERT_TRUE(dev->setBuffer(mem));
    const Bytes data = pattern(6 * 512);
    std::copy(data.begin(), data.end(), mem->address() + 512);
    // The arguments are sector, count and byte offset in the buffer. Sectors 3 to 8 touch three
    // parts of 4 sectors: the last of part 0, all of part 1 and the first of part 2.
    EXPECT_EQ(dev->writeFromBuffer(3, 6, 512), 6u);
    // The data goes back to a different place, bytes 4096 to 7167, so the match cannot come from
    // the source bytes still lying at 512 to 3583.
    EXPECT_EQ(dev->readToBuffer(3, 6, 8 * 512), 6u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), mem->address() + 8 * 512));
}

TEST(LoopbackNtfs, HandleVariantStopsAtMissingDataAndAtTheLimit) {
    Ref<FakeNtfs> ntfs(new FakeNtfs);
    ntfs->nodes["/Vantora Images"].directory = true;
    Ref<LoopbackBlockDev> dev = LoopbackBlockDev::createOnNtfs(ntfs, str("/Vantora Images/raw.img/data"), 8 * 512, true, 20);
    ASSERT_TRUE(dev);
    const Bytes data = pattern(30 * 512);
    // Folders are made on the way; the write stops at the limit and says so.
    EXPECT_EQ(dev->write(0, 30, data.data()), 20u);
    EXPECT_TRUE(ntfs->nodes.count("/Vantora Images/raw.img"));
    // 20 sectors at 8 to a part are 8 + 8 + 4, so the third part holds 4.
    EXPECT_EQ(ntfs->nodes["/Vantora Images/raw.img/data.2"].data.size(), 4u * 512);
    Bytes got(30 * 512);
    // The limit bounds reads as well as writes.
    EXPECT_EQ(dev->read(0, 30, got.data()), 20u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 20 * 512), Bytes(data.begin(), data.begin() + 20 * 512));
    // Beyond the written data the handle variant answers a short count.
    Ref<LoopbackBlockDev> all = LoopbackBlockDev::createOnNtfs(ntfs, str("/Vantora Images/raw.img/data"), 8 * 512, false,
                                                               LoopbackBlockDev::kUnlimited);
    // Sectors 16 to 23 are all of part 2, which holds only 4. The next read falls in part 3, which
    // does not exist, and gives 0 where the FAT variant would give zeros.
    EXPECT_EQ(all->read(16, 8, got.data()), 4u);
    EXPECT_EQ(all->read(24, 8, got.data()), 0u);
}

TEST(LoopbackNtfs, FullVolumeWithoutASinkEndsTheWrite) {
    Ref<FakeNtfs> ntfs(new FakeNtfs);
    ntfs->capacity = 10 * 512;
    Ref<LoopbackBlockDev> dev = LoopbackBlockDev::createOnNtfs(ntfs, str("/raw"), 64 * 512, true, LoopbackBlockDev::kUnlimited);
    const Bytes data = pattern(16 * 512);
    EXPECT_EQ(dev->write(0, 16, data.data()), 10u);

    // With a sink: 0x1000, then 0 once the task was resumed, and the write goes on.
    Ref<LoopbackBlockDev> dev2 = LoopbackBlockDev::createOnNtfs(ntfs, str("/raw2"), 64 * 512, true, LoopbackBlockDev::kUnlimited);
    Ref<RecordingSink> sink(new RecordingSink([&](s32 code) {
        // /raw still fills the first 10 sectors, so /raw2 starts with no room at all. Adding 64
        // sectors makes space for a whole part.
        if (code == 0x1000) ntfs->capacity += 64 * 512;
        return true;
    }));
    dev2->setErrorSink(sink);
    EXPECT_EQ(dev2->write(0, 16, data.data()), 16u);
    EXPECT_EQ(sink->codes, (std::vector<s32>{0x1000, 0}));
    // Equal vectors also mean equal length: the part ends at 16 sectors, not at its full 64.
    EXPECT_EQ(ntfs->nodes["/raw2"].data, data);
}
