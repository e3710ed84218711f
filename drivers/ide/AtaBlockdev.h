#pragma once
// One ATA disk on an IDE channel as a block device: at construction it reads the
// drive's identity, turns look-ahead and the write cache on, undoes a host protected
// area and a configuration overlay that hide capacity, and probes which transfer modes
// work; afterwards the runtime's block-device service serves it (and clamps requests
// to the capacity and to maxTransfer before they reach it).
#include "drivers/ata/AtaBlockdevBase.h"
#include "drivers/ata/AtaConfigCommands.h"

class ATABlockdev : public AtaBlockdevBase {
public:
    static constexpr u32 kTransferChunk = 256, kProbeDma = 128;

    // name: "IDE" + instance + channel + device.
    ATABlockdev(Ref<AtaTransferCommands> commands, Ref<ATADriveInfo> driveInfo, std::string name);

    u32 readToBuffer(u64 lba, u32 count, u32 offset) override;
    u32 read(u64 lba, u32 count, void* dst) override;
    u32 writeFromBuffer(u64 lba, u32 count, u32 offset) override;
    u32 write(u64 lba, u32 count, const void* src) override;
    u32 maxTransfer() override { return kTransferChunk; }

    // The start-up capacity checks (construction runs both).
    void setMaxAddress();
    void restoreDco();

private:
    void probe();
    u32 messageTransfer(u64 lba, u32 count, u8* data, bool toDevice);

    Ref<ATACmdHPA> hpa_;
    Ref<ATACmdDCO> dco_;
    AtaIdentifyData id_{};
};
