#pragma once
// A drive's parameters as its IDENTIFY DEVICE data tells them, and the settings that
// change them: multiple mode, read look-ahead and the write cache.
#include "drivers/ata/AtaDevice.h"
#include "runtime/blockdev/AtaIdentify.h"
#include "runtime/core/String.h"

class ATADriveInfo : public virtual Object {
public:
    // Reads IDENTIFY DEVICE from the device; when that fails every field stays 0.
    explicit ATADriveInfo(Ref<ATADevice> device);
    // The fields of given identify data (no command is issued).
    ATADriveInfo(Ref<ATADevice> device, const AtaIdentifyData& data);

    const Ref<ATADevice>& device() const noexcept { return device_; }
    const AtaIdentifyData& identifyData() const noexcept { return data_; }
    bool identified() const noexcept { return identified_; }
    bool isCfa() const noexcept { return isCfa_; }
    bool isAta() const noexcept { return isAta_; }
    bool lbaSupported() const noexcept { return lba_; }
    bool dmaSupported() const noexcept { return dma_; }
    bool lba48() const noexcept { return lba48_; }
    u32 cylinders() const noexcept { return cylinders_; }
    u32 heads() const noexcept { return heads_; }
    u32 sectorsPerTrack() const noexcept { return sectors_; }
    u64 capacity() const noexcept { return capacity_; }
    u8 multipleMax() const noexcept { return multipleMax_; }
    u8 multipleCount() const noexcept { return multipleCount_; }
    u32 cacheSize() const noexcept { return cacheSize_; }

    // The register image of lba in CHS form: sector | cylinder << 8 | head << 24.
    u32 lbaToChs(u32 lba) const noexcept;
    // Limits sectors to multipleMax, sets the mode and reads it back; the count now in
    // effect (0: single-sector blocks).
    u8 setMultipleMode(u8 sectors);
    [[nodiscard]] bool setLookAhead(bool on);
    [[nodiscard]] bool setWriteCache(bool on);

    // An ATA text field decoded: bytes of each word swapped, blanks trimmed, "N/A" when
    // nothing is left.
    static Ref<String> text(const u8* field, size_t bytes);

private:
    void parse();

    Ref<ATADevice> device_;
    AtaIdentifyData data_{};
    bool identified_ = false;
    bool isCfa_ = false, isAta_ = false, lba_ = false, dma_ = false, lba48_ = false;
    u32 cylinders_ = 0, heads_ = 0, sectors_ = 0;
    u64 capacity_ = 0;
    u8 multipleMax_ = 0, multipleCount_ = 0;
    u32 cacheSize_ = 0;
    AtaCommandBlock info_[ata::kInfoCount];
    u8 result_[ata::kRegisterCount] = {};
};
