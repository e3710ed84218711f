#pragma once
// One ATA disk behind an AHCI port as a block device: at construction it reads the
// identity, turns look-ahead and the write cache on, undoes a host protected area and a
// configuration overlay that hide capacity, and probes which transfer paths work; then
// the runtime's block-device service serves it on its own channel and thread.
#include "drivers/ata/AtaBlockdevBase.h"
#include "drivers/ata/AtaConfigCommands.h"
#include "runtime/ipc/BlockdevService.h"

class AHCIBlockdev : public AtaBlockdevBase {
public:
    static constexpr u32 kRequestLimit = 256, kDmaChunk = 128, kPioChunk = 256;

    // name: "AHCI" + instance + port + "0".
    AHCIBlockdev(std::string name, Ref<ATADriveInfo> driveInfo, Ref<AtaTransferCommands> commands);
    // Publishes the device on its channel, served by a thread of its own.
    Ref<BlockdevService> serve();

    u32 read(u64 lba, u32 count, void* dst) override;
    u32 write(u64 lba, u32 count, const void* src) override;
    u32 readToBuffer(u64 lba, u32 count, u32 offset) override;
    u32 writeFromBuffer(u64 lba, u32 count, u32 offset) override;
    u32 maxTransfer() override { return kRequestLimit; }

private:
    void raiseHiddenCapacity(const AtaIdentifyData& id);
    void probe();
    // Read and Write through the DMA or PIO buffer.
    u32 messageTransfer(u64 lba, u32 count, u8* data, bool toDevice);

    Ref<ATACmdHPA> hpa_;
    Ref<ATACmdDCO> dco_;
};
