#pragma once
// A PCI IDE function on the model machine: two channels in compatibility mode (fixed
// ports 0x1F0/0x3F6 and 0x170/0x376, lines 14 and 15) or native mode (BARs 0-3, the PCI
// line), programmable-interface bits, an SFF-8038i bus master in BAR 4 (optionally
// simplex) and an ATA drive model at each master and slave position. A missing slave
// can be a phantom that mirrors the master, as some drives answer for an absent slave.
// Faults on call: dropped interrupts and a drive that stays busy until a soft reset.
//
// Like the emulated controller, the bus master's interrupt bit stays clear while the
// drive's interrupt is disabled (nIEN).
#include <atomic>
#include <vector>

#include "drivers/ata/models/AtaDriveModel.h"
#include "drivers/ide/IdeDefs.h"
#include "runtime/hw/DeviceModel.h"

class IdeControllerModel : public DeviceModel {
public:
    struct ChannelSetup {
        Ref<AtaDriveModel> master, slave;
        bool phantomSlave = false;
    };
    struct Config {
        u8 subclass = ide::kSubclassIde;  // another value: found by no class search (legacy probing)
        u8 progIf = 0x8A;                 // bus master, both channels programmable, compatibility
        bool simplex = false;
        ChannelSetup channels[2];
    };
    explicit IdeControllerModel(Config config);

    u32 regRead(u32 bar, u64 offset, u32 bytes) override;
    void regWrite(u32 bar, u64 offset, u32 bytes, u32 value) override;
    bool decodesFixedPort(u64 port, u32& region, u64& offset) const override;

    // The next count interrupts of the channel are not raised (the commands still end).
    void dropInterrupts(u32 channel, u32 count) { drop_[channel].store(count); }
    // The next command on the channel leaves the drive busy until a soft reset.
    void stickBusy(u32 channel) { stick_[channel].store(true); }
    u32 simplexOverlaps() const { return overlaps_.load(); }
    u32 softResets(u32 channel) const { return resets_[channel].load(); }
    // PRD entries of the channel's last bus-master transfer.
    u32 lastPrdEntries(u32 channel) const { return prdEntries_[channel].load(); }
    u32 dmaTransfers(u32 channel) const { return dmaCount_[channel].load(); }
    bool native(u32 channel) const { return configRead(0x09, 1) & ide::nativeBit(channel); }

private:
    enum Region : u32 { kCommand, kControl };
    struct Position {
        u8 cur[8] = {}, prev[8] = {};
        u8 error = 0, status = 0;
    };
    struct Channel {
        ChannelSetup setup;
        Position pos[2];
        u32 selected = 0;
        u8 control = 0;
        bool pending = false;
        // Data phase of a PIO command.
        std::vector<u8> data;
        size_t at = 0, block = 512;
        bool pioIn = false, pioOut = false;
        u8 regs[16] = {};  // the command being carried out
        bool dmaWaiting = false;
        // Bus master.
        u8 bmCommand = 0, bmStatus = 0;
        u32 prd = 0;
    };
    AtaDriveModel* target(Channel& c);
    Position* answering(Channel& c, bool& floating);
    u32 channelOf(u32 region, u32 bar) const;
    u8 taskRead(u32 ch, u32 reg);
    void taskWrite(u32 ch, u32 reg, u8 v);
    u16 dataRead(u32 ch);
    void dataWrite(u32 ch, u16 v);
    void controlWrite(u32 ch, u8 v);
    void command(u32 ch, u8 op);
    void finish(u32 ch, const u8 r[16], bool raise);
    void diagnose(Channel& c);
    void busMasterWrite(u32 ch, u32 offset, u32 bytes, u32 v);
    void runDma(u32 ch);
    void raise(u32 ch);
    void updateLines();

    Channel ch_[2];
    std::atomic<u32> drop_[2] = {0, 0};
    std::atomic<bool> stick_[2] = {false, false};
    std::atomic<u32> overlaps_{0}, resets_[2] = {0, 0}, prdEntries_[2] = {0, 0}, dmaCount_[2] = {0, 0};
    bool simplex_;
};
