#pragma once
// One ATA disk behind an AHCI port as a block device: at construction it reads the
// identity, turns look-ahead and the write cache on, undoes a host protected area and a
// configuration overlay that hide capacity, and probes which transfer paths work; then
// the runtime's block-device service serves it on its own channel and thread.
#include <vector>

#include "drivers/ata/AtaConfigCommands.h"
#include "drivers/ata/AtaTransferCommands.h"
#include "runtime/ipc/BlockDevice.h"
#include "runtime/ipc/BlockdevService.h"

class AHCIBlockdev : public BlockDevice {
public:
    static constexpr u32 kRequestLimit = 256, kDmaChunk = 128, kPioChunk = 256;

    // name: "AHCI" + instance + port + "0".
    AHCIBlockdev(std::string name, Ref<ATADriveInfo> driveInfo, Ref<AtaTransferCommands> commands);
    // Publishes the device on its channel, served by a thread of its own.
    Ref<BlockdevService> serve();

    u32 sectorSize() override { return ata::kSectorBytes; }
    u64 sectorCount() override { return sectorCount_; }
    u32 read(u64 lba, u32 count, void* dst) override;
    u32 write(u64 lba, u32 count, const void* src) override;
    u32 readToBuffer(u64 lba, u32 count, u32 offset) override;
    u32 writeFromBuffer(u64 lba, u32 count, u32 offset) override;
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
    u32 setOptions(u32 requested) override;
    u32 cacheSize() override { return info_->cacheSize(); }
    u32 auxFlag() override { return 0; }
    u32 maxTransfer() override { return kRequestLimit; }

    const std::string& name() const noexcept { return name_; }

private:
    void readIdentity();
    void raiseHiddenCapacity(const AtaIdentifyData& id);
    void probe();
    bool useDmaFor(u32 count) const { return useDma_ && (count > 1 || !singleSectorPio_); }
    // One chunk of a transfer by the path chosen for the whole request.
    bool transferChunk(bool dma, bool toDevice, u64 lba, u32 n, u8* mapped, u32 physical);
    // Read and Write through the DMA or PIO buffer.
    u32 messageTransfer(u64 lba, u32 count, u8* data, bool toDevice);
    u32 bufferTransfer(u64 lba, u32 count, u32 offset, bool toDevice);

    std::string name_;
    Ref<ATADriveInfo> info_;
    Ref<AtaTransferCommands> commands_;
    Ref<ATACmdHPA> hpa_;
    Ref<ATACmdDCO> dco_;
    Ref<PMem> dmaBuffer_, shared_;
    Ref<String> identity_[8];
    std::vector<u8> pio_;
    u64 sectorCount_;
    bool useDma_ = false, useMultiple_ = false, singleSectorPio_ = true;
    u32 options_ = 0, supported_ = 0;
};
