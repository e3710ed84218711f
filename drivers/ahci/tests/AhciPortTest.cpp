// The HBA and its ports on the model: port discovery, device detection, command
// execution through slot 0, completion without "descriptor processed", time-outs and
// the polled path.
#include <cstring>
#include <vector>

#include "drivers/ahci/tests/AhciFixture.h"
#include "drivers/ata/AtaTransferCommands.h"
#include "runtime/core/Clock.h"

namespace {
struct Drive {
    Ref<ATADriveInfo> info;
    Ref<ATACmdLBA48> cmd;
};
// Both returned objects are built on the same port device 0, and LBA mode is set on that device
// before the 48-bit command object is made.
Drive open(const Ref<AHCIPort>& port) {
    Drive d;
    Ref<ATADevice> dev = port->device(0);
    d.info = Ref<ATADriveInfo>(new ATADriveInfo(dev));
    dev->setLbaMode(true);
    d.cmd = Ref<ATACmdLBA48>(new ATACmdLBA48(d.info));
    return d;
}
}  // namespace

TEST(AhciLayout, PortsInAbarAndVendorQuirk) {
    // The global registers take the first 0x100 bytes and each port takes 0x80 after them, so
    // 0x180 gives (0x180 - 0x100) / 0x80 = 1 and 0x400 gives 6. 0x2000 would hold 62 by that sum,
    // but the result is capped at 32.
    EXPECT_EQ(AHCIController::portsInAbar(0x180), 1u);
    EXPECT_EQ(AHCIController::portsInAbar(0x100), 0u);
    EXPECT_EQ(AHCIController::portsInAbar(0x1100), 32u);
    EXPECT_EQ(AHCIController::portsInAbar(0x2000), 32u);
    EXPECT_EQ(AHCIController::portsInAbar(0x400), 6u);
    // The true rows are scattered among neighbouring device IDs, so a range test would not pass.
    // The last row repeats a matching device ID under another vendor, which must not match.
    struct Case { u16 vendor, device; bool quirk; };
    const Case cases[] = {{0x197B, 0x2360, true},  {0x197B, 0x2361, true},  {0x197B, 0x2362, false},
                          {0x197B, 0x2363, true},  {0x197B, 0x2364, false}, {0x197B, 0x2366, true},
                          {0x197B, 0x2367, false}, {0x197B, 0x235F, false}, {0x8086, 0x2360, false}};
    for (const auto& c : cases) EXPECT_EQ(AHCIController::needsQuirk(c.vendor, c.device), c.quirk) << std::hex << c.device;
}

// port(i) takes an ordinal among the implemented ports, not a hardware port number.
TEST_F(AhciTest, ImplementedPortsAreCreatedInOrderWithTheirDevices) {
    AhciHbaModel::PortSetup none, linkDown, atapi;
    linkDown.drive = disk(64);
    linkDown.linkDown = true;
    atapi.drive = disk(64);
    atapi.atapi = true;
    // Mask 0b11010 has bits 1, 3 and 4 set, so ordinals 0, 1 and 2 stand for hardware ports 1, 3
    // and 4. Ports 0 and 2 are left out by the mask, whatever is attached to them.
    plug({none, {disk(4096)}, linkDown, {disk(2048)}, atapi}, 0b11010);
    ASSERT_TRUE(startController());
    ASSERT_EQ(controller_->portCount(), 3u);
    EXPECT_EQ(controller_->portMask(), 0b11010u);
    EXPECT_EQ(controller_->port(0)->portNumber(), 1u);
    EXPECT_EQ(controller_->port(1)->portNumber(), 3u);
    EXPECT_EQ(controller_->port(0)->deviceType(), ATADevice::kAta);
    EXPECT_EQ(controller_->port(1)->deviceType(), ATADevice::kAta);
    EXPECT_EQ(controller_->port(2)->deviceType(), ATADevice::kAtapi);
    // An ordinal past the last port yields a null reference.
    EXPECT_FALSE(controller_->port(3));
    Drive d = open(controller_->port(1));
    EXPECT_EQ(d.info->capacity(), 2048u);
    EXPECT_TRUE(controller_->irqUsable());
}

// Here the mask does include the port with the dead link, so it is still created and counted; it
// just reports no device.
TEST_F(AhciTest, PortWithoutLinkHasNoDevice) {
    AhciHbaModel::PortSetup linkDown;
    linkDown.drive = disk(64);
    linkDown.linkDown = true;
    plug({linkDown}, 1);
    ASSERT_TRUE(startController());
    ASSERT_EQ(controller_->portCount(), 1u);
    EXPECT_EQ(controller_->port(0)->deviceType(), ATADevice::kNone);
    EXPECT_FALSE(controller_->port(0)->isPresent());
}

TEST_F(AhciTest, TransfersCompleteOnSlotClearWithoutWaitingOutTheTimeout) {
    Ref<AtaDriveModel> media = disk(4096);
    plug({{media}}, 1);
    ASSERT_TRUE(startController());
    Drive d = open(controller_->port(0));
    std::vector<u8> buf(256 * 512);
    // The clock starts after detection and open(), so the limit at the end covers the five
    // commands and the checks between them, not start-up.
    const u64 t0 = Clock::nowMs();
    // PIO through the bounce buffer: 256 sectors in one PRD entry.
    ASSERT_TRUE(d.cmd->read(100, 256, buf.data()));
    EXPECT_EQ(std::memcmp(buf.data(), media->media().data() + 100 * 512, buf.size()), 0);
    // DMA by physical address into a pool buffer.
    Ref<PMem> dma = PMem::create(64 * 512, true, 4096);
    ASSERT_TRUE(dma);
    ASSERT_TRUE(d.cmd->readDma(7, 64, static_cast<u32>(dma->physical())));
    EXPECT_EQ(std::memcmp(dma->address(), media->media().data() + 7 * 512, 64 * 512), 0);
    // Writes both ways.
    std::memset(buf.data(), 0xA5, 512 * 3);
    ASSERT_TRUE(d.cmd->write(10, 3, buf.data()));
    std::memset(dma->address(), 0x3C, 512 * 2);
    ASSERT_TRUE(d.cmd->writeDma(20, 2, static_cast<u32>(dma->physical())));
    // The PIO write covers sectors 10 to 12, and this is the last byte of sector 12, which proves
    // that the whole count arrived.
    EXPECT_EQ(media->media()[10 * 512 + 3 * 512 - 1], 0xA5);
    EXPECT_EQ(media->media()[20 * 512], 0x3C);
    // The DMA write covers sectors 20 and 21, so sector 22 must keep its fill pattern. Its first
    // byte is 22 (0x16), which cannot be mistaken for the written 0x3C.
    EXPECT_EQ(media->media()[22 * 512], static_cast<u8>(22 * 512 * 7 + 22)) << "one sector too many";
    EXPECT_TRUE(d.cmd->flush());
    // Each command above would have sat out its second had completion waited for DPS.
    EXPECT_LT(Clock::nowMs() - t0, 900u);
}

TEST_F(AhciTest, DeviceErrorFailsWithTheDevicesRegisters) {
    Ref<AtaDriveModel> media = disk(4096);
    media->failSector(50);
    plug({{media}}, 1);
    ASSERT_TRUE(startController());
    Drive d = open(controller_->port(0));
    std::vector<u8> buf(16 * 512);
    // The read spans sectors 45 to 60, so the bad sector 50 lies inside it and not at its start. A
    // result of 50 therefore cannot be the request's own start address.
    EXPECT_FALSE(d.cmd->read(45, 16, buf.data()));
    // This is a reference into the command object, so the checks after the second read see that
    // command's results without fetching the block again.
    const AtaCommandBlock& b = d.cmd->block(ata::kRead48);
    EXPECT_EQ(b.result[ata::kRegStatus] & ata::kStError, ata::kStError);
    EXPECT_EQ(b.result[ata::kRegLbaLow], 50) << "the failing sector from this command's FIS";
    EXPECT_TRUE(d.cmd->read(0, 16, buf.data())) << "the next command starts afresh";
    EXPECT_EQ(b.result[ata::kRegStatus] & ata::kStError, 0) << "no stale register FIS";
}

TEST_F(AhciTest, ResultRegistersNeverComeFromAnEarlierCommandsFis) {
    Ref<AtaDriveModel> media = disk(4096);
    media->failSector(50);
    Ref<AhciHbaModel> hba = plug({{media}}, 1);
    ASSERT_TRUE(startController());
    Drive d = open(controller_->port(0));
    std::vector<u8> buf(16 * 512);
    ASSERT_FALSE(d.cmd->read(45, 16, buf.data()));  // leaves an error FIS naming sector 50
    hba->omitRegisterFis(0, true);
    u8 result[ata::kRegisterCount];
    // 0xEE marks bytes nobody wrote. A stale FIS would replace it with the error status and the 50
    // of the failed read.
    std::memset(result, 0xEE, sizeof result);
    // The template is copied so that its result pointer can be aimed at the local array, apart
    // from the result registers d.cmd keeps.
    AtaCommandBlock flush = ata::kLba48Templates[ata::kFlush48];
    flush.result = result;
    // The command must succeed even without a register FIS: completion does not depend on one, and
    // the result bytes simply stay untouched.
    EXPECT_TRUE(controller_->port(0)->device(0)->execute(flush));
    for (u32 r : {ata::kRegStatus, ata::kRegError, ata::kRegLbaLow}) EXPECT_EQ(result[r], 0xEE) << r;
}

TEST_F(AhciTest, StuckCommandTimesOutAndThePortRunsAgain) {
    Ref<AhciHbaModel> hba = plug({{disk(4096)}}, 1);
    ASSERT_TRUE(startController());
    Drive d = open(controller_->port(0));
    std::vector<u8> buf(512);
    hba->setStuck(0, true);
    const u64 t0 = Clock::nowMs();
    EXPECT_FALSE(d.cmd->read(0, 1, buf.data()));
    // The lower bound shows that the failure came from waiting out the time-out and not from an
    // early error.
    EXPECT_GE(Clock::nowMs() - t0, AHCIPort::kCommandTimeoutMs);
    hba->setStuck(0, false);
    // The same read on the same port must pass, so the time-out has to leave the port able to take
    // a new command with no help from the caller.
    EXPECT_TRUE(d.cmd->read(0, 1, buf.data()));
}

TEST_F(AhciTest, WithoutInterruptsCommandsStillComplete) {
    Ref<AhciHbaModel> hba = plug({{disk(4096)}}, 1, 0);  // no interrupt line: IS is polled
    ASSERT_TRUE(startController());
    EXPECT_FALSE(controller_->irqUsable());
    Drive d = open(controller_->port(0));
    std::vector<u8> buf(8 * 512);
    const u64 t0 = Clock::nowMs();
    EXPECT_TRUE(d.cmd->read(0, 8, buf.data()));
    hba->setInterrupts(false);  // a line that never fires
    EXPECT_TRUE(d.cmd->read(8, 8, buf.data()));
    EXPECT_LT(Clock::nowMs() - t0, 900u);
}

TEST_F(AhciTest, VendorQuirkWritesConfigurationAndResets) {
    Ref<AhciHbaModel> quirky = plug({{disk(64)}}, 1, 11, 0x197B, 0x2360);
    ASSERT_TRUE(startController());
    EXPECT_EQ(quirky->quirkWord(0x40), 0x80C0A131u);
    EXPECT_EQ(quirky->quirkWord(0x80), 0x01200000u);
    EXPECT_EQ(quirky->resets(), 1u);
    // TearDown stops interrupts just for the controller held at that moment, so this one must be
    // stopped before controller_ is replaced.
    controller_->stopInterrupts();
    // Same vendor but a device ID outside the quirk list: the configuration word stays 0 and
    // start-up performs no reset.
    Ref<AhciHbaModel> plain = plug({{disk(64)}}, 1, 11, 0x197B, 0x2362);
    controller_ = AHCIController::create(PCISpace::create(ahci::kClass, ahci::kSubclass));
    ASSERT_TRUE(controller_);
    EXPECT_EQ(plain->quirkWord(0x40), 0u);
    EXPECT_EQ(plain->resets(), 0u);
}
