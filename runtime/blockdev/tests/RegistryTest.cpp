/*
 * Exercises the device registry, buffered sector transfers and memory buffers. The device tests
 * use a small device backed by a vector, so each transfer can be checked by its count and bytes.
 * Published names and the allocation limit are reached through static calls, so the tests that
 * change them put them back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/blockdev/BlockDevBase.h"

namespace {

// A small in-test device: sectors of 512 bytes in a vector.
class VecDev : public BlockDevBase {
public:
    explicit VecDev(u64 sectors) : data_(sectors * 512) {}
    u32 sectorSize() override { return 512; }
    u64 sectorCount() override { return data_.size() / 512; }
    u32 read(u64 lba, u32 count, void* dst) override {
        u32 n = clip(lba, count, sectorCount());
        // When the clipped count is 0 the copy is skipped, so no pointer is formed from a start
        // sector beyond the vector.
        if (n) std::memcpy(dst, data_.data() + lba * 512, n * 512u);
        return n;
    }
    u32 write(u64 lba, u32 count, const void* src) override {
        u32 n = clip(lba, count, sectorCount());
        if (n) std::memcpy(data_.data() + lba * 512, src, n * 512u);
        return n;
    }

private:
    std::vector<u8> data_;
};

TEST(BlockDevRegistry, PublishOpenWithdraw) {
    Ref<BlockDev> d(new VecDev(8));
    EXPECT_FALSE(BlockDev::create("REGTEST0"));
    ASSERT_TRUE(BlockDev::publish("REGTEST0", d));
    EXPECT_FALSE(BlockDev::publish("REGTEST0", d));
    EXPECT_EQ(BlockDev::create("REGTEST0").get(), d.get());
    EXPECT_TRUE(BlockDev::withdraw("REGTEST0"));
    EXPECT_FALSE(BlockDev::create("REGTEST0"));
}

TEST(BlockDevBase, BufferTransfersUseTheGivenBufferAndClip) {
    Ref<BlockDev> d(new VecDev(4));
    u8 sector[512];
    EXPECT_EQ(d->readToBuffer(0, 1, 0), 0u);  // no buffer yet
    Ref<PMem> buf = PMem::create(4096);
    ASSERT_TRUE(buf);
    ASSERT_TRUE(d->setBuffer(buf));
    std::memset(buf->address() + 512, 0x5A, 512);
    // Of sectors 3 and 4 only 3 exists, so one sector is written, taken from buffer bytes 512 to
    // 1023, the part just filled.
    EXPECT_EQ(d->writeFromBuffer(3, 2, 512), 1u);  // clipped at the end
    EXPECT_EQ(d->read(3, 1, sector), 1u);
    EXPECT_EQ(sector[0], 0x5A);
    EXPECT_EQ(d->readToBuffer(4, 1, 0), 0u);       // at the end
    // 4000 + 512 = 4512 bytes, more than the 4096 the buffer holds.
    EXPECT_EQ(d->readToBuffer(0, 1, 4000), 0u);    // does not fit the buffer
    EXPECT_EQ(d->readToBuffer(0, 0, 0), 0u);
}

TEST(PMem, SlicesAndLimit) {
    Ref<PMem> buf = PMem::create(8192);
    ASSERT_TRUE(buf);
    Ref<PMemSlice> half = PMemSlice::create(buf, 4096, 4096);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->address(), buf->address() + 4096);
    EXPECT_EQ(half->physical(), buf->physical() + 4096);
    // 4096 + 4097 = 8193, one byte past the parent's 8192.
    EXPECT_FALSE(PMemSlice::create(buf, 4096, 4097));
    const u64 old = PMem::limit();
    PMem::setLimit(4096);
    EXPECT_FALSE(PMem::create(8192));
    PMem::setLimit(old);
    // buf must still be alive here, since its handle leads to the descriptor it keeps open.
    Ref<PMem> again = PMem::open(buf->handle());
    ASSERT_TRUE(again);
    buf->address()[10] = 0x77;
    EXPECT_EQ(again->address()[10], 0x77);  // the same memory through its handle
}

}  // namespace
