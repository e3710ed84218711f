#pragma once
// One ATA disk on an IDE channel as a block device: at construction it reads the
// drive's identity, turns look-ahead and the write cache on, undoes a host protected
// area and a configuration overlay that hide capacity, and probes which transfer modes
// work; afterwards the runtime's block-device service serves it (and clamps requests
// to the capacity and to maxTransfer before they reach it).
#include <string>
#include <vector>

#include "drivers/ata/AtaConfigCommands.h"
#include "drivers/ata/AtaTransferCommands.h"
#include "runtime/ipc/BlockDevice.h"

class ATABlockdev : public BlockDevice {
public:
    static constexpr u32 kTransferChunk = 256, kProbeDma = 128;

    // name: "IDE" + instance + channel + device.
    ATABlockdev(Ref<AtaTransferCommands> commands, Ref<ATADriveInfo> driveInfo, std::string name);

    u32 sectorSize() override { return ata::kSectorBytes; }
    u64 sectorCount() override { return sectorCount_; }
    u32 readToBuffer(u64 lba, u32 count, u32 offset) override;
    u32 read(u64 lba, u32 count, void* dst) override;
    u32 writeFromBuffer(u64 lba, u32 count, u32 offset) override;
    u32 write(u64 lba, u32 count, const void* src) override;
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
    u32 setOptions(u32 flags) override;
    u32 cacheSize() override { return info_->cacheSize(); }
    u32 auxFlag() override { return 0; }
    u32 maxTransfer() override { return kTransferChunk; }

    // The start-up capacity checks (construction runs both).
    void setMaxAddress();
    void restoreDco();

    const std::string& name() const noexcept { return name_; }

private:
    void readIdentity();
    void probe();
    bool useDmaFor(u32 count) const { return useDma_ && (count > 1 || !singleSectorPio_); }
    bool chunk(bool dma, bool toDevice, u64 lba, u32 n, u8* mapped, u32 physical);
    u32 messageTransfer(u64 lba, u32 count, u8* data, bool toDevice);
    u32 bufferTransfer(u64 lba, u32 count, u32 offset, bool toDevice);

    Ref<AtaTransferCommands> commands_;
    Ref<ATADriveInfo> info_;
    std::string name_;
    Ref<ATACmdHPA> hpa_;
    Ref<ATACmdDCO> dco_;
    Ref<PMem> dmaBuffer_, shared_;
    Ref<String> identity_[8];
    std::vector<u8> pio_;
    AtaIdentifyData id_{};
    u64 sectorCount_;
    bool useDma_ = false, useMultiple_ = false, singleSectorPio_ = true;
    u32 options_ = 0, supported_ = 0;
};
