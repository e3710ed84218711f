#pragma once
// What the block devices of both controller drivers share: the identity strings, the
// option flags and their switching, the shared transfer buffer and the choice of
// command for one chunk of a transfer.
#include <string>
#include <vector>

#include "drivers/ata/AtaTransferCommands.h"
#include "runtime/ipc/BlockDevice.h"

class AtaBlockdevBase : public BlockDevice {
public:
    u32 sectorSize() override { return ata::kSectorBytes; }
    u64 sectorCount() override { return sectorCount_; }
    bool setBuffer(Ref<PMem> buffer) override;
    Ref<String> controllerText() override { return identity_[0]; }
    Ref<String> channelText() override { return identity_[1]; }
    Ref<String> deviceText() override { return identity_[2]; }
    Ref<String> unitText() override { return identity_[3]; }
    Ref<String> model() override { return identity_[4]; }
    Ref<String> serial() override { return identity_[5]; }
    Ref<String> vendor() override { return identity_[6]; }
    Ref<String> revision() override { return identity_[7]; }
    u32 supportedOptions() override { return supported_; }
    u32 options() override { return options_; }
    // flags: the service's merge of the requested and current flags.
    u32 setOptions(u32 flags) override;
    u32 cacheSize() override { return info_->cacheSize(); }
    u32 auxFlag() override { return 0; }

    const std::string& name() const noexcept { return name_; }

protected:
    AtaBlockdevBase(std::string name, Ref<ATADriveInfo> info, Ref<AtaTransferCommands> commands, u32 pioSectors);

    // IDENTIFY DEVICE into the PIO buffer and id; strings 4-7 from it (vendor "N/A"),
    // look-ahead and the write cache switched on where the drive has them. False when
    // the drive did not answer (strings 4-7 stay "N/A").
    bool readIdentity(AtaIdentifyData& id);
    // The fresh IDENTIFY block a read at the all-ones address returns.
    u32 readIdentifyBlock(void* dst);
    bool useDmaFor(u32 count) const { return useDma_ && (count > 1 || !singleSectorPio_); }
    // One chunk by DMA (physical) or PIO (mapped), multiple mode where it is on.
    bool transferChunk(bool dma, bool toDevice, u64 lba, u32 n, u8* mapped, u32 physical);
    // ReadToBuffer / WriteFromBuffer in chunks of at most chunkMax (chunkMaxDma by DMA).
    u32 bufferTransfer(u64 lba, u32 count, u32 offset, bool toDevice, u32 chunkMaxDma, u32 chunkMaxPio);

    std::string name_;
    Ref<ATADriveInfo> info_;
    Ref<AtaTransferCommands> commands_;
    Ref<PMem> dmaBuffer_, shared_;
    Ref<String> identity_[8];
    std::vector<u8> pio_;
    u64 sectorCount_;
    bool useDma_ = false, useMultiple_ = false, singleSectorPio_ = true;
    u32 options_ = 0, supported_ = 0;
};
