#pragma once
// The commands that reveal capacity a drive hides: the host protected area (ATACmdHPA)
// and the device configuration overlay (ATACmdDCO).
#include "drivers/ata/AtaDriveInfo.h"

class ATACmdHPA : public virtual Object {
public:
    explicit ATACmdHPA(Ref<ATADriveInfo> info);
    [[nodiscard]] bool readNativeMax(u32* max);
    [[nodiscard]] bool readNativeMaxExt(u64* max);
    [[nodiscard]] bool setMax(u32 lba, bool keepAfterPowerCycle);
    [[nodiscard]] bool setMaxExt(u64 lba, bool keepAfterPowerCycle);

private:
    Ref<ATADriveInfo> info_;
    AtaCommandBlock blocks_[ata::kHpaCount];
    u8 result_[ata::kRegisterCount] = {};
};

class ATACmdDCO : public virtual Object {
public:
    explicit ATACmdDCO(Ref<ATADriveInfo> info);
    [[nodiscard]] bool identify(void* buffer512);
    [[nodiscard]] bool restore();
    [[nodiscard]] bool set(const void* buffer512);
    // The largest LBA the overlay allows: words 3-6 of its identify data.
    static u64 maxLba(const void* buffer512);

private:
    bool run(u32 index, void* data);
    Ref<ATADriveInfo> info_;
    AtaCommandBlock blocks_[ata::kDcoCount];
    u8 result_[ata::kRegisterCount] = {};
};
