// IDE channels and their controller on the controller model: device detection, the
// native/compatibility decision, PRD tables, the transfer protocols, the simplex lock
// and the recovery from missing interrupts and a drive that stays busy.
#include <cstring>
#include <string>
#include <vector>

#include "drivers/ata/AtaTransferCommands.h"
#include "drivers/ide/tests/IdeFixture.h"
#include "runtime/core/Thread.h"

namespace {
using Config = IdeControllerModel::Config;

// Exercises the controller, its channels and the DMA tables straight against the controller model.
// The usual path is withDisks() for a config, plug(), startController(), then commandsFor() on a
// channel's device to get the command set for the transfers. Tests that loop over machine set-ups
// call freshMachine() for each row, so no controller, machine or log text carries over. Faults are
// injected through the drive, as a failing sector, or through the controller model, as dropped
// interrupts or a stuck busy state. Results are compared with the drive's media, the model's
// counters and the log.
Config withDisks(Ref<AtaDriveModel> primary, Ref<AtaDriveModel> secondary = nullptr, u8 progIf = 0x8A) {
    Config c;
    c.progIf = progIf;
    c.channels[0].master = std::move(primary);
    c.channels[1].master = std::move(secondary);
    return c;
}

// Sets the device's LBA mode from the identify data before any command is issued. The 48-bit set
// wins whenever the drive reports it, so a case that wants 28-bit commands must switch lba48 off
// in the drive's config.
Ref<AtaTransferCommands> commandsFor(const Ref<ATADevice>& device) {
    Ref<ATADriveInfo> info(new ATADriveInfo(device));
    device->setLbaMode(info->lbaSupported());
    if (info->lba48()) return Ref<AtaTransferCommands>(new ATACmdLBA48(info));
    return Ref<AtaTransferCommands>(new ATACmdLBA28(info));
}
}  // namespace

class IdeChannelTest : public IdeTest {
protected:
    // A machine of its own for each case of a table.
    void freshMachine(u32 n) {
        // The old controller is stopped and released while its machine is still installed; only
        // then is the machine replaced. Clearing the captured output keeps logged() from matching
        // a line of an earlier case.
        if (controller_) controller_->stop();
        controller_.reset();
        machine_ = ModelMachine::create("ide-case" + std::to_string(n), 8u << 20);
        ASSERT_TRUE(machine_);
        HwMachine::install(machine_);
        out_->clear();
    }
};

TEST_F(IdeChannelTest, DetectsDevicesAtEachPosition) {
    AtaDriveModel::Config packet;
    packet.packet = true;
    struct Case {
        const char* name;
        bool slave, phantom, atapiSlave;
        // Expected deviceType() values: 2 for a disk, 3 for the packet device and 0 where
        // detection must find nothing.
        u32 master, slaveType;
    };
    const Case cases[] = {
        {"master only", false, false, false, 2, 0},
        {"master and slave", true, false, false, 2, 2},
        {"phantom slave mirroring the master", false, true, false, 2, 0},
        {"packet device as slave", false, false, true, 2, 3},
    };
    u32 n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        freshMachine(n++);
        Config c = withDisks(disk(1000));
        if (k.slave) c.channels[0].slave = disk(500);
        if (k.atapiSlave) c.channels[0].slave = Ref<AtaDriveModel>(new AtaDriveModel(packet));
        // The phantom answers in the slave position with the master's data. Detection has to
        // compare the two identify blocks and drop the slave when they are equal, which is why
        // this row expects type 0.
        c.channels[0].phantomSlave = k.phantom;
        plug(c);
        ASSERT_TRUE(startController());
        Ref<IDEChannel> ch = controller_->channel(true);
        ASSERT_TRUE(ch);
        EXPECT_EQ(ch->deviceType(true), k.master);
        EXPECT_EQ(ch->deviceType(false), k.slaveType);
        EXPECT_EQ(ch->device(false) != nullptr, k.slaveType != 0);
        EXPECT_TRUE(logged("DEVSIG0 = 00000101")) << "ATA signature after the diagnostic";
        if (k.phantom) {
            EXPECT_TRUE(logged("- identify data different false"));
        }
        // The empty secondary channel is kept (its ports are the controller's) but holds nothing.
        Ref<IDEChannel> second = controller_->channel(false);
        ASSERT_TRUE(second);
        EXPECT_FALSE(second->device(true));
        EXPECT_FALSE(second->device(false));
    }
}

TEST_F(IdeChannelTest, ChoosesNativeOrCompatibilityModePerChannel) {
    struct Case {
        u8 progIf, line;
        bool native, interrupts;
        const char* line1;
    };
    const Case cases[] = {
        {0x8A, 11, true, true, "- IRQ: OK"},                // programmable: switched to native
        {0x8A, 14, false, true, "- try legacy mode"},       // native needs a line other than 14/15
        {0x80, 11, false, true, "- native mode: FAILED"},   // fixed compatibility: 0x1F0 / IRQ 14
        {0x85, 14, true, false, "- work with polling"},     // fixed native without a usable line
        {0x85, 11, true, true, "- address range: OK"},
    };
    u32 n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(n);
        freshMachine(n++);
        Ref<AtaDriveModel> a = disk(600), b = disk(700);
        Ref<IdeControllerModel> model = plug(withDisks(a, b, k.progIf), k.line);
        ASSERT_TRUE(startController());
        EXPECT_TRUE(logged(k.line1));
        for (u32 i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            // The model's own mode is asked, not the driver's opinion of it. Both channels must
            // end in the same mode, since they share one PCI interrupt line.
            EXPECT_EQ(model->native(i), k.native);
            Ref<IDEChannel> ch = controller_->channel(i == 0);
            ASSERT_TRUE(ch);
            EXPECT_EQ(ch->irqEnabled(), k.interrupts);
            Ref<AtaTransferCommands> cmd = commandsFor(ch->device(true));
            std::vector<u8> got(8 * 512);
            // A real read proves that the chosen ports and completion method work together,
            // including the row that has to poll.
            ASSERT_TRUE(cmd->read(40, 8, got.data()));
            const auto& media = (i ? b : a)->media();
            EXPECT_EQ(std::memcmp(got.data(), media.data() + 40 * 512, got.size()), 0);
        }
    }
}

TEST_F(IdeChannelTest, PrdTablesSplitAt32KiBAndCountEntries) {
    plug(withDisks(disk(100)));
    Ref<PCISpace> space = PCISpace::create(ide::kClass, ide::kSubclassIde);
    ASSERT_TRUE(space);
    (void)space->write16(pci::kOffCommand, 0x7);
    Ref<PCIHeader> header = PCIHeader::create(space);
    // The bus-master registers lie behind BAR 4. The DMA controller is used without an
    // IDEController and no transfer is started, so the addresses in the table need not belong to
    // allocated memory.
    DMAController dma(static_cast<u16>(header->bar(4).base));
    Ref<DMAChannel> ch = dma.channel(true);
    ASSERT_TRUE(ch);
    struct Case {
        u32 address, bytes;
        bool ok;
        std::vector<u32> counts;  // first entries' byte counts; all others 32 KiB
        u32 entries;
    };
    const u32 k8M = 8u << 20;
    // In the first row 0x1000 bytes reach the 32 KiB boundary at 0x10008000, a full 0x8000
    // follows, and 0x7000 is left. From 0x10000200 the first entry holds 0x7E00; 255 full entries
    // then end exactly at 8 MiB minus 0x200, and another 0x200 bytes would need entry 257.
    const Case cases[] = {
        {0x10007000, 0x10000, true, {0x1000, 0x8000, 0x7000}, 3},
        {0x10000000, 512, true, {512}, 1},
        {0x10000000, k8M, true, {0x8000}, 256},
        {0x10000200, k8M - 0x200, true, {0x7E00}, 256},
        {0x10000200, k8M, false, {}, 0},  // 257 entries: more than the table holds
        {0x10000000, 0, false, {}, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.bytes);
        ASSERT_EQ(ch->prepare(k.address, k.bytes, false), k.ok);
        if (!k.ok) continue;
        ASSERT_EQ(ch->entries(), k.entries);
        u32 total = 0, at = k.address;
        for (u32 i = 0; i < k.entries; ++i) {
            const ide::PrdEntry e = ch->entry(i);
            // The byte count sits in the low 16 bits and the end mark above them. A 32 KiB piece
            // fits there without wrapping to zero.
            const u32 bytes = e.count & 0xFFFF;
            EXPECT_EQ(bytes, i < k.counts.size() ? k.counts[i] : 0x8000u) << i;
            // Each entry must start where the one before it ended, so gaps and overlaps show up
            // here even if the total is right.
            EXPECT_EQ(e.address, at);
            EXPECT_EQ((e.count & ide::kPrdLast) != 0, i + 1 == k.entries) << i;
            at += bytes;
            total += bytes;
        }
        EXPECT_EQ(total, k.bytes);
    }
}

TEST_F(IdeChannelTest, TransfersByEveryProtocol) {
    struct Case {
        const char* name;
        bool lba48, polled;
    };
    const Case cases[] = {{"28-bit with interrupts", false, false},
                          {"48-bit with interrupts", true, false},
                          {"48-bit polled (nIEN)", true, true}};
    u32 n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        freshMachine(n++);
        // Must come before startController(), whose channels take up the setting. The 0 also
        // clears what an earlier polled row would have left behind.
        Sys::setInfo(11, k.polled ? kNoInterrupts : 0);
        AtaDriveModel::Config cfg;
        cfg.lba48 = k.lba48;
        Ref<AtaDriveModel> a = disk(4000, cfg);
        a->failSector(3000);
        Ref<IdeControllerModel> model = plug(withDisks(a));
        ASSERT_TRUE(startController());
        Ref<IDEChannel> ch = controller_->channel(true);
        ASSERT_TRUE(ch);
        EXPECT_EQ(ch->irqEnabled(), !k.polled);
        Ref<AtaTransferCommands> cmd = commandsFor(ch->device(true));
        // With blocks of 8 sectors, the 20-sector write below ends in a block of 4 and the
        // 21-sector read in a block of 5, so the short last block is covered too.
        ASSERT_EQ(cmd->driveInfo()->setMultipleMode(8), 8);
        Ref<PMem> buf = PMem::create(256 * 512, true, 4096);
        ASSERT_TRUE(buf);
        const u32 phys = static_cast<u32>(buf->physical());
        // The DMA write takes 256 sectors starting at byte 1024, which is two sectors in; hence
        // 258 sectors of source data.
        std::vector<u8> data(258 * 512), got(256 * 512);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 13 + n);

        // Compares against the drive's media directly. After a write this checks the drive, after
        // a read it checks the caller's buffer.
        auto expectMedia = [&](u64 lba, u32 count, const u8* want) {
            EXPECT_EQ(std::memcmp(a->media().data() + lba * 512, want, size_t(count) * 512), 0) << lba;
        };
        ASSERT_TRUE(cmd->write(10, 3, data.data()));
        expectMedia(10, 3, data.data());
        ASSERT_TRUE(cmd->writeMultiple(20, 20, data.data() + 512));
        expectMedia(20, 20, data.data() + 512);
        std::memcpy(buf->address(), data.data() + 1024, 256 * 512);
        // 256 sectors is the largest 28-bit transfer; its 8-bit count register then holds 0.
        ASSERT_TRUE(cmd->writeDma(100, 256, phys));
        expectMedia(100, 256, data.data() + 1024);
        ASSERT_TRUE(cmd->read(100, 256, got.data()));
        expectMedia(100, 256, got.data());
        ASSERT_TRUE(cmd->readMultiple(19, 21, got.data()));
        expectMedia(19, 21, got.data());
        // The buffer still holds the data just written, so it is cleared to make sure the next
        // comparison sees bytes the read delivered.
        std::memset(buf->address(), 0, 256 * 512);
        ASSERT_TRUE(cmd->readDma(5, 256, phys));
        expectMedia(5, 256, buf->address());
        ASSERT_TRUE(cmd->flush());
        ASSERT_TRUE(cmd->verify(0, 100));
        // Counts the one DMA write and the one DMA read so far; it has to stand before the failing
        // transfers below.
        EXPECT_EQ(model->dmaTransfers(0), 2u);
        // A bad sector fails the command by every path, and the channel goes on.
        EXPECT_FALSE(cmd->readDma(2990, 20, phys));
        // The bad sector 3000 is the second of these two, so the command fails after a good first
        // sector.
        EXPECT_FALSE(cmd->read(2999, 2, got.data()));
        EXPECT_TRUE(logged("PIN: "));
        EXPECT_TRUE(logged("Error : 4"));
        // Sectors 2999 and 3001 lie on either side of the bad one. Both must be readable at once,
        // by PIO and by DMA, with no error state left over from the failures.
        ASSERT_TRUE(cmd->read(2999, 1, got.data()));
        ASSERT_TRUE(cmd->readDma(3001, 1, phys));
        // freshMachine() or TearDown() stops the same controller again, so stop() has to tolerate
        // a second call.
        controller_->stop();
    }
}

TEST_F(IdeChannelTest, SimplexControllerRunsOneTransferAtATime) {
    Ref<AtaDriveModel> a = disk(2000), b = disk(2000);
    Config c = withDisks(a, b, 0x8F);
    c.simplex = true;
    Ref<IdeControllerModel> model = plug(c);
    ASSERT_TRUE(startController());
    EXPECT_TRUE(logged("- SIMPLEX DMA controller found"));
    // Each thread writes its own element and the test reads them after both joins, so no lock is
    // needed.
    bool ok[2] = {true, true};
    auto worker = [&](u32 i) {
        Ref<AtaTransferCommands> cmd = commandsFor(controller_->channel(i == 0)->device(true));
        Ref<PMem> buf = PMem::create(64 * 512, true, 4096);
        for (u32 round = 0; round < 30 && buf; ++round) {
            // With 30 rounds the largest start is 29 * 37 = 1073, so the 64 sectors end well
            // inside the 2000-sector disk.
            const u64 lba = round * 37 % 1900;
            // Once a round has failed, the && keeps this thread from issuing further transfers,
            // and the total of 60 below is missed as well.
            ok[i] = ok[i] && cmd->readDma(lba, 64, static_cast<u32>(buf->physical())) &&
                    std::memcmp(buf->address(), (i ? b : a)->media().data() + lba * 512, 64 * 512) == 0;
        }
        ok[i] = ok[i] && buf;
    };
    Ref<Thd> t0 = Thd::spawn("dma0", 0, Thd::kDefaultStack, FnExec::create([&] { worker(0); }));
    Ref<Thd> t1 = Thd::spawn("dma1", 0, Thd::kDefaultStack, FnExec::create([&] { worker(1); }));
    ASSERT_TRUE(t0 && t1);
    t0->join();
    t1->join();
    EXPECT_TRUE(ok[0]);
    EXPECT_TRUE(ok[1]);
    // The model counts overlapping transfers itself. Correct data alone would not prove that the
    // two channels took turns.
    EXPECT_EQ(model->simplexOverlaps(), 0u);
    EXPECT_EQ(model->dmaTransfers(0) + model->dmaTransfers(1), 60u);
}

TEST_F(IdeChannelTest, ThirdMissedInterruptSwitchesToPolling) {
    Ref<AtaDriveModel> a = disk(1000);
    Ref<IdeControllerModel> model = plug(withDisks(a));
    ASSERT_TRUE(startController());
    Ref<IDEChannel> ch = controller_->channel(true);
    ASSERT_TRUE(ch->irqEnabled());
    Ref<AtaTransferCommands> cmd = commandsFor(ch->device(true));
    // Armed after start-up, so that detection does not use up any of the three losses.
    model->dropInterrupts(0, 3);
    for (u32 i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(cmd->flush()) << "the device is idle: the command still succeeds";
        // The first two losses leave interrupts on; the third, at i = 2, turns them off for this
        // channel.
        EXPECT_EQ(ch->irqEnabled(), i < 2);
    }
    EXPECT_TRUE(logged("IRQ failure, IRQ disabled"));
    std::vector<u8> got(4 * 512);
    ASSERT_TRUE(cmd->read(7, 4, got.data()));
    EXPECT_EQ(std::memcmp(got.data(), a->media().data() + 7 * 512, got.size()), 0);
}

TEST_F(IdeChannelTest, SilentInterruptsDuringDetectionSwitchToPolling) {
    Ref<AtaDriveModel> a = disk(1000);
    Ref<IdeControllerModel> model = plug(withDisks(a));
    // Armed before the controller starts, unlike in the test above, so detection itself has to
    // notice the silence.
    model->dropInterrupts(0, 1000);  // the primary channel never raises one
    ASSERT_TRUE(startController());
    Ref<IDEChannel> ch = controller_->channel(true);
    ASSERT_TRUE(ch);
    EXPECT_EQ(ch->deviceType(true), 2u) << "detection still finds the drive";
    EXPECT_FALSE(ch->irqEnabled());
    EXPECT_TRUE(logged("- IRQ confirmed = false"));
    std::vector<u8> got(8 * 512);
    Ref<AtaTransferCommands> cmd = commandsFor(ch->device(true));
    ASSERT_TRUE(cmd->read(9, 8, got.data()));
    EXPECT_EQ(std::memcmp(got.data(), a->media().data() + 9 * 512, got.size()), 0);
}

TEST_F(IdeChannelTest, BusyDriveIsResetAndTheCommandFails) {
    Ref<AtaDriveModel> a = disk(1000);
    Ref<IdeControllerModel> model = plug(withDisks(a));
    ASSERT_TRUE(startController());
    Ref<IDEChannel> ch = controller_->channel(true);
    ASSERT_TRUE(ch);
    Ref<AtaTransferCommands> cmd = commandsFor(ch->device(true));
    model->stickBusy(0);
    // A lost interrupt leaves an idle drive and the command counts as done. Here the drive never
    // leaves the busy state, so the command must fail and the channel be reset.
    EXPECT_FALSE(cmd->flush());
    EXPECT_TRUE(logged("RESET"));
    EXPECT_TRUE(logged("PND: 1"));
    // One reset is enough; a higher count would mean the recovery ran again for the same command.
    EXPECT_EQ(model->softResets(0), 1u);
    std::vector<u8> got(512);
    EXPECT_TRUE(cmd->read(3, 1, got.data())) << "the channel works again after the reset";
    EXPECT_TRUE(ch->irqEnabled()) << "a busy drive is no interrupt failure";
}
