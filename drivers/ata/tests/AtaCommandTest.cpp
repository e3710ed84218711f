// The ATA command layer against a recording executor and the disk model: register
// images of the transfer commands, IDENTIFY decoding and the drive settings.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "drivers/ata/AtaConfigCommands.h"
#include "drivers/ata/AtaTransferCommands.h"
#include "drivers/ata/models/AtaDriveModel.h"

namespace {
// Runs blocks on a disk model as a controller would, and keeps the last block seen.
class ModelExecutor : public AtaExecutor {
public:
    explicit ModelExecutor(AtaDriveModel::Config c) : drive(new AtaDriveModel(std::move(c))) {}
    // The drive runs on a scratch copy of the registers and a scratch buffer sized by the block.
    // Without a data pointer the command still runs, and a write then carries zeros.
    bool execute(AtaCommandBlock& b) override {
        // Copied before the drive runs, so tests see the registers as issued. The status and error
        // the drive reports go into regs and leave last.regs alone.
        last = b;
        u8 regs[16];
        std::memcpy(regs, b.regs, 16);
        std::vector<u8> data(b.dataBytes());
        if (b.direction == ata::Direction::Out && b.data) std::memcpy(data.data(), b.data, data.size());
        const bool ok = drive->execute(regs, data);
        // Copied only on success, so a failed read leaves the caller's buffer as it was.
        if (b.direction == ata::Direction::In && b.data && ok) std::memcpy(b.data, data.data(), b.dataBytes());
        // The result registers go back after a failure too, because that is when the caller needs
        // status and error.
        if (b.result) std::memcpy(b.result, regs, 16);
        return ok;
    }
    Ref<AtaDriveModel> drive;
    AtaCommandBlock last;
};

// A driver stack over one model drive. The executor is declared first, so its reference is
// released last, after the device that was given a plain pointer to it.
struct Rig {
    explicit Rig(AtaDriveModel::Config c = {}) : exec(new ModelExecutor(std::move(c))) {
        device = Ref<ATADevice>(new ATADevice(exec.get(), 0, ATADevice::kAta));
        info = Ref<ATADriveInfo>(new ATADriveInfo(device));
        // The addressing mode depends on what info learned about the drive, so this must follow
        // its construction.
        device->setLbaMode(info->lbaSupported());
    }
    Ref<ModelExecutor> exec;
    Ref<ATADevice> device;
    Ref<ATADriveInfo> info;
};
}  // namespace

TEST(AtaCommands, Lba28RegisterImages) {
    Rig rig;
    ATACmdLBA28 cmd(rig.info);
    std::vector<u8> buf(256 * 512);
    struct Case { u64 lba; u32 count; u8 countReg, low, mid, high, device; };
    // The count register has 8 bits, so 256 is sent as 0. For 0x5000001 the low 24 bits fill the
    // three address registers and the remaining 5 joins 0xE0 in the device register, giving 0xE5.
    // These addresses lie beyond the model's default 2048 sectors, so only the issued registers
    // are checked, not the outcome of the read.
    const Case cases[] = {
        {0x0ABCDEF, 255, 255, 0xEF, 0xCD, 0xAB, 0xE0},
        {0x0ABCDEF, 256, 0, 0xEF, 0xCD, 0xAB, 0xE0},
        {0x0123456, 1, 1, 0x56, 0x34, 0x12, 0xE0},
        {0x5000001, 0, 0, 0x01, 0x00, 0x00, 0xE5},  // bits 24-27 under the select byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        (void)cmd.read(c.lba, c.count, buf.data());
        const auto& r = rig.exec->last.regs;
        EXPECT_EQ(r[ata::kRegCommand], 0x20);
        EXPECT_EQ(r[ata::kRegCount], c.countReg);
        EXPECT_EQ(r[ata::kRegLbaLow], c.low);
        EXPECT_EQ(r[ata::kRegLbaMid], c.mid);
        EXPECT_EQ(r[ata::kRegLbaHigh], c.high);
        EXPECT_EQ(r[ata::kRegDevice], c.device);
        // A count register of 0 stands for both 256 and 0 here; sectorCount must still tell them
        // apart.
        EXPECT_EQ(rig.exec->last.sectorCount, c.count);
    }
}

TEST(AtaCommands, Lba48RegisterImages) {
    Rig rig;
    ATACmdLBA48 cmd(rig.info);
    struct Case { u64 lba; u32 count; u8 count0, count1; };
    // The 16-bit count is split into a low byte (count0) and a high byte (count1): 256 is 0x0100,
    // so 0 and 1, while 65536 does not fit and becomes 0 and 0. The address splits the same way:
    // BC, 9A, 78 go to the current registers and 56, 34, 12 to the previous ones.
    const Case cases[] = {{0x123456789ABCull, 65536, 0, 0}, {0x123456789ABCull, 65535, 0xFF, 0xFF},
                          {0x123456789ABCull, 256, 0x00, 0x01}, {0x123456789ABCull, 1, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        (void)cmd.readDma(c.lba, c.count, 0x10000);
        const auto& r = rig.exec->last.regs;
        EXPECT_EQ(r[ata::kRegCommand], 0x25);
        EXPECT_EQ(r[ata::kRegCount], c.count0);
        EXPECT_EQ(r[ata::kRegCountPrev], c.count1);
        EXPECT_EQ(r[ata::kRegLbaLow], 0xBC);
        EXPECT_EQ(r[ata::kRegLbaMid], 0x9A);
        EXPECT_EQ(r[ata::kRegLbaHigh], 0x78);
        EXPECT_EQ(r[ata::kRegLbaLowPrev], 0x56);
        EXPECT_EQ(r[ata::kRegLbaMidPrev], 0x34);
        EXPECT_EQ(r[ata::kRegLbaHighPrev], 0x12);
        EXPECT_EQ(r[ata::kRegDevice], 0xE0);  // low nibble 0 under the select byte
        EXPECT_EQ(rig.exec->last.physical, 0x10000u);
        EXPECT_EQ(rig.exec->last.protocol, ata::Protocol::Dma);
    }
}

TEST(AtaCommands, ChsDriveConvertsAndReadsTheRightSector) {
    AtaDriveModel::Config c;
    c.lba = false;
    c.lba48 = false;
    // 20 cylinders of 16 heads and 63 sectors make 20160 sectors. One cylinder is 1008 sectors, so
    // sector 1071 is 1008 + 63: cylinder 1, head 1, sector 1.
    c.sectors = 20 * 16 * 63;
    c.cylinders = 20;
    Rig rig(c);
    ASSERT_FALSE(rig.info->lbaSupported());
    // The packed value holds the sector in the low byte, the cylinder from bit 8 and the head from
    // bit 24. Sectors count from 1, the other two from 0.
    EXPECT_EQ(rig.info->lbaToChs(1008), 1u | 1u << 8 | 0u << 24);  // cylinder 1, head 0, sector 1
    EXPECT_EQ(rig.info->lbaToChs(1071), 1u | 1u << 8 | 1u << 24);  // head 1
    EXPECT_EQ(rig.info->capacity(), 20u * 16 * 63);
    // Marks the first byte of sector 1071. Reading it back shows that the driver's conversion to
    // CHS and the model's conversion back agree.
    rig.exec->drive->media()[1071 * 512] = 0x5A;
    ATACmdLBA28 cmd(rig.info);
    std::vector<u8> buf(512);
    ASSERT_TRUE(cmd.read(1071, 1, buf.data()));
    EXPECT_EQ(rig.exec->last.regs[ata::kRegDevice], 0xA1);  // head 1, no LBA bit
    EXPECT_EQ(buf[0], 0x5A);
}

TEST(AtaCommands, WritesReachTheMediaAndBadSectorsFail) {
    Rig rig;
    ATACmdLBA48 cmd(rig.info);
    std::vector<u8> data(4 * 512, 0xC3);
    ASSERT_TRUE(cmd.write(10, 4, data.data()));
    // Sectors 10 to 13 were written, so this is the very last byte of the transfer.
    EXPECT_EQ(rig.exec->drive->media()[13 * 512 + 511], 0xC3);
    // Sector 12 lies inside the range 10 to 13, so one bad sector must fail the whole four-sector
    // read.
    rig.exec->drive->failSector(12);
    std::vector<u8> back(4 * 512);
    EXPECT_FALSE(cmd.read(10, 4, back.data()));
    EXPECT_TRUE(cmd.flush());
    // 0xEA is FLUSH CACHE EXT, the flush that belongs to the 48-bit command set.
    EXPECT_EQ(rig.exec->last.regs[ata::kRegCommand], 0xEA);
}

TEST(AtaDriveInfo, IdentifyVariants) {
    struct Case {
        const char* name;
        AtaDriveModel::Config cfg;
        bool ata, cfa, lba48;
        u64 capacity;
    };
    AtaDriveModel::Config big, small, swapped, cf, packet;
    big.sectors = 0x123456789ull;  // past 28 bits: the 48-bit count wins
    big.dcoSectors = 0;
    small.sectors = 5000;
    small.lba48 = false;
    swapped.sectors = 20 * 16 * 63;
    swapped.cylinders = 20;
    // The double words are stored in the other order, yet the capacity must still come out as
    // 20160.
    swapped.highWordFirst = true;
    cf.cfa = true;
    cf.sectors = 4096;
    cf.lba48 = false;
    packet.packet = true;
    // Only the identify block matters here, so the big disk keeps no media.
    const Case cases[] = {
        {"lba28", small, true, false, false, 5000},
        {"high word first", swapped, true, false, true, 20 * 16 * 63},
        {"compact flash", cf, true, true, false, 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.cfg);
        EXPECT_EQ(rig.info->isAta(), c.ata);
        EXPECT_EQ(rig.info->isCfa(), c.cfa);
        EXPECT_EQ(rig.info->lba48(), c.lba48);
        EXPECT_EQ(rig.info->capacity(), c.capacity);
        EXPECT_TRUE(rig.info->dmaSupported());
        EXPECT_EQ(rig.info->multipleMax(), 16);
        EXPECT_EQ(rig.info->cacheSize(), 0x40000u);
    }
    {
        // Builds the identify block by hand and decodes it without a drive, which avoids
        // allocating media for a disk of this size.
        AtaIdentifyData d{};
        AtaIdentifyParams p;
        p.sectors = big.sectors;
        AtaIdentify::build(p, d);
        d.commandSet2 = 0x4400;
        d.capabilities = 0x300;
        // The 48-bit count is stored low word first: 0x123456789 becomes 0x6789, 0x2345, 0x0001.
        d.lba48Sectors[0] = 0x6789;
        d.lba48Sectors[1] = 0x2345;
        d.lba48Sectors[2] = 0x0001;
        ATADriveInfo info(nullptr, d);
        EXPECT_TRUE(info.lba48());
        EXPECT_EQ(info.capacity(), 0x123456789ull);
    }
    {
        // A packet device: IDENTIFY DEVICE fails, so nothing is known.
        Rig rig(packet);
        EXPECT_FALSE(rig.info->isAta());
        EXPECT_EQ(rig.info->capacity(), 0u);
    }
}

TEST(AtaDriveInfo, TextFields) {
    AtaIdentifyData d{};
    // 40 characters fill the ATA model field completely, so text() has to stop at the size it is
    // given and not at a terminator. The serial checks that leading blanks are dropped, and the
    // empty firmware that a placeholder is returned.
    std::string forty(40, 'M');
    AtaIdentify::putText(d.model, sizeof d.model, forty);
    AtaIdentify::putText(d.serial, sizeof d.serial, "      SERIAL42");
    AtaIdentify::putText(d.firmware, sizeof d.firmware, "");
    EXPECT_EQ(ATADriveInfo::text(d.model, sizeof d.model)->view(), forty);
    EXPECT_EQ(ATADriveInfo::text(d.serial, sizeof d.serial)->view(), "SERIAL42");
    EXPECT_EQ(ATADriveInfo::text(d.firmware, sizeof d.firmware)->view(), "N/A");
}

TEST(AtaDriveInfo, SettingsGoToTheDrive) {
    Rig rig;
    EXPECT_EQ(rig.info->multipleCount(), 0);
    // The return value is the count that took effect, not the one requested.
    EXPECT_EQ(rig.info->setMultipleMode(64), 16);  // limited to the drive's maximum
    EXPECT_EQ(rig.info->multipleCount(), 16);
    ATACmdLBA48 cmd(rig.info);
    std::vector<u8> buf(128 * 512);
    EXPECT_TRUE(cmd.readMultiple(0, 128, buf.data()));
    // The transfer command has to pick up the count set above: 128 sectors go out as 8 blocks of
    // 16.
    EXPECT_EQ(rig.exec->last.sectorsPerBlock, 16u);
    EXPECT_TRUE(rig.info->setLookAhead(true));
    EXPECT_TRUE(rig.info->setWriteCache(true));
    EXPECT_TRUE(rig.exec->drive->lookAheadOn());
    EXPECT_TRUE(rig.exec->drive->writeCacheOn());
    // The cache is switched on and then off, so a flag stuck in either state would fail the test.
    EXPECT_TRUE(rig.info->setWriteCache(false));
    EXPECT_FALSE(rig.exec->drive->writeCacheOn());
}

TEST(AtaConfig, HostProtectedAreaAndOverlay) {
    AtaDriveModel::Config c;
    // Three nested limits: 1000 sectors visible, 1500 once the protected area is opened, 2000 once
    // the overlay is removed too.
    c.sectors = 1000;
    c.nativeSectors = 1500;
    c.dcoSectors = 2000;
    Rig rig(c);
    ATACmdHPA hpa(rig.info);
    u64 max48 = 0;
    u32 max28 = 0;
    ASSERT_TRUE(hpa.readNativeMaxExt(&max48));
    ASSERT_TRUE(hpa.readNativeMax(&max28));
    // The drive reports the last address, not a count, so 1500 native sectors give 1499.
    EXPECT_EQ(max48, 1499u);
    EXPECT_EQ(max28, 1499u);
    ASSERT_TRUE(hpa.setMaxExt(max48, false));
    // Bit 0 of the count register asks for a limit that survives power-off; passing false leaves
    // it clear.
    EXPECT_EQ(rig.exec->last.regs[ata::kRegCount], 0);
    EXPECT_EQ(rig.exec->drive->visibleSectors(), 1500u);
    ATACmdDCO dco(rig.info);
    std::vector<u8> buf(512);
    ASSERT_TRUE(dco.identify(buf.data()));
    EXPECT_EQ(ATACmdDCO::maxLba(buf.data()), 1999u);
    ASSERT_TRUE(dco.restore());
    EXPECT_EQ(rig.exec->drive->visibleSectors(), 2000u);
}
