// The DMA pool: bounds of model DMA, sharing buffers by handle across processes,
// alignment, exhaustion, reclaiming buffers of ended processes and a damaged table.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/hw/DmaPool.h"
#include "runtime/hw/tests/HwFixture.h"

// The pool is driven from three sides: by a toy device writing through its registers, by a peer
// process opening buffers by handle, and by direct allocation. Physical addresses tie them
// together, since the device, the peer and the test must agree on them. Buffers live as long as
// some holder does, so the tests drop references on purpose and watch handles and counts follow.
TEST_F(HwTest, DmaOutsideHandedOutBuffersFailsAndTouchesNothing) {
    plugToy();
    Ref<PciFunction> f = machine_->claim(toy::kClass, toy::kSubclass);
    ASSERT_TRUE(f);
    Ref<MmioWindow> regs = f->mapBar(toy::kRegBar);
    ASSERT_TRUE(f->setConfig16(pci::kOffCommand, pci::kCmdMemorySpace));
    Ref<PMem> a = PMem::create(4096), b = PMem::create(4096);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(b->physical(), a->physical() + 4096) << "first fit puts them side by side";
    std::memset(b->address(), 0x77, 16);
    struct Case {
        u64 address;
        u32 length;
        bool busMaster;
        bool fault;
    } cases[] = {
        {a->physical() + 4096 - 16, 32, true, true},  // runs into the next buffer
        {a->physical() - 8, 16, true, true},          // starts before it
        {ModelMachine::kDmaPhysicalBase, 16, true, true},  // the pool's own table
        {0x1000, 16, true, true},                      // not pool memory at all
        {a->physical(), 16, false, false},             // no bus mastering: refused outright
        {a->physical() + 4096 - 16, 16, true, false},  // the last bytes: fine
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(f->setConfig16(pci::kOffCommand, pci::kCmdMemorySpace | (c.busMaster ? pci::kCmdBusMaster : 0)));
        // Writes away the status of the case before, so that the value read below comes from this
        // transfer alone.
        regs->write32(toy::kRegStatus, ~0u);
        regs->write32(toy::kRegDmaAddress, static_cast<u32>(c.address));
        regs->write32(toy::kRegDmaLength, c.length);
        regs->write32(toy::kRegControl, toy::kCtlFill);
        const bool good = c.busMaster && !c.fault;
        EXPECT_EQ(regs->read32(toy::kRegStatus), good ? toy::kStDone : toy::kStDone | toy::kStError) << c.address;
        // A transfer without bus mastering ends in an error but is not counted as a fault. The
        // running total is also what TearDown compares with the machine.
        if (c.fault) ++expectedFaults_;
        EXPECT_EQ(machine_->dmaFaults(), expectedFaults_) << c.address;
    }
    EXPECT_EQ(b->address()[0], 0x77) << "the neighbour was not written";
}

TEST_F(HwTest, BuffersAreSharedByHandleAcrossProcesses) {
    Ref<PMem> buf = PMem::create(8192, true, 4096);
    ASSERT_TRUE(buf);
    ASSERT_NE(buf->handle(), 0u);
    ASSERT_EQ(runPeer({"write", kMachine, std::to_string(buf->handle()), "0x5A"}), 0);
    u64 peerPhysical = 0;
    std::memcpy(&peerPhysical, buf->address(), sizeof peerPhysical);
    EXPECT_EQ(peerPhysical, buf->physical()) << "one physical address in every process";
    EXPECT_EQ(buf->address()[8191], 0x5A);
    // The peer's exit code 1 reports a handle it could not open.
    EXPECT_EQ(runPeer({"write", kMachine, "999999", "1"}), 1) << "no such handle";
    Ref<PMem> again = PMem::open(buf->handle());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->physical(), buf->physical());
    const u32 handle = buf->handle();
    buf.reset();
    // The reference opened here dies at the end of the statement, so again is once more the only
    // holder and its reset frees the buffer.
    EXPECT_TRUE(PMem::open(handle)) << "the second holder keeps it";
    again.reset();
    EXPECT_FALSE(PMem::open(handle)) << "freed with its last holder";
}

TEST_F(HwTest, PoolAlignsReclaimsAndRunsOut) {
    DmaPool& pool = machine_->dma();
    // The count starts at zero, so the zero after the peer's exit means its buffer was taken back,
    // not merely that the number is unchanged.
    EXPECT_EQ(pool.bufferCount(), 0u);
    ASSERT_EQ(runPeer({"leak", kMachine}), 0);
    EXPECT_EQ(pool.bufferCount(), 0u) << "the ended peer's buffer was reclaimed";
    // 0x40000 is a quarter of the 1 MiB window, so a large alignment must still find a place. Each
    // buffer is freed before the next round.
    for (u64 align : {u64(1), u64(512), u64(0x10000), u64(0x40000)}) {
        Ref<PMem> b = pool.allocate(100, align);
        ASSERT_TRUE(b) << align;
        EXPECT_EQ(b->physical() % align, 0u) << align;
    }
    EXPECT_FALSE(pool.allocate(100, 3)) << "not a power of two";
    EXPECT_FALSE(pool.allocate(0, 4096));
    // The largest request that can succeed: everything behind the table. It needs the pool to be
    // empty again, which the loop above leaves it.
    Ref<PMem> most = pool.allocate(pool.windowSize() - DmaPool::kTableBytes, 4096);
    ASSERT_TRUE(most);
    EXPECT_FALSE(pool.allocate(4096, 4096)) << "full";
    most.reset();
    EXPECT_TRUE(pool.allocate(4096, 4096));
}

TEST_F(HwTest, DamagedTableIsLaidOutAfresh) {
    // Filled with 0xEE so that the table is garbage and a new buffer would show any byte not
    // zeroed.
    std::vector<u8> window(64 * 1024, 0xEE);
    Ref<DmaPool> pool = DmaPool::create(window.data(), 0x200000, window.size(), file("lock"), nullptr);
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->bufferCount(), 0u);
    Ref<PMem> b = pool->allocate(4096, 4096);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->physical(), 0x200000 + DmaPool::kTableBytes);
    EXPECT_EQ(b->address()[0], 0) << "zeroed";
    // 0xFFFF0000 plus 128 KiB ends 64 KiB past 4 GiB. The length given is twice the real memory,
    // so the refusal must come before the window is touched.
    EXPECT_FALSE(DmaPool::create(window.data(), 0xFFFF0000, window.size() * 2, file("lock"), nullptr))
        << "above 4 GiB";
}
