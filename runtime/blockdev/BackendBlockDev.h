#pragma once
// Common part of the runtime's own devices (memory, host file, Linux block device):
// fixed size and sector size, clipping at the end, the read-only flag, configurable
// identity and options, and the IDENTIFY answer of devices set up as IDE disks.
// Subclasses only move already clipped, non-empty sector ranges.
#include <atomic>
#include <mutex>

#include "runtime/blockdev/AtaIdentify.h"
#include "runtime/blockdev/BlockDevBase.h"
#include "runtime/blockdev/BlockDevIdentity.h"

class QRT_API BackendBlockDev : public BlockDevBase {
public:
    [[nodiscard]] u32 sectorSize() override { return sectorSize_; }
    [[nodiscard]] u64 sectorCount() override { return sectorCount_; }
    [[nodiscard]] u32 read(u64 lba, u32 count, void* dst) override;
    // A read-only device answers 0 and leaves its contents alone.
    [[nodiscard]] u32 write(u64 lba, u32 count, const void* src) override;

    [[nodiscard]] Ref<String> controllerText() override;
    [[nodiscard]] Ref<String> channelText() override;
    [[nodiscard]] Ref<String> deviceText() override;
    [[nodiscard]] Ref<String> unitText() override;
    [[nodiscard]] Ref<String> model() override;
    [[nodiscard]] Ref<String> serial() override;
    [[nodiscard]] Ref<String> vendor() override;
    [[nodiscard]] Ref<String> revision() override;
    [[nodiscard]] u32 supportedOptions() override;
    [[nodiscard]] u32 options() override { return options_.load(std::memory_order_acquire); }
    // new = (requested AND supported) OR (current AND NOT supported); answers new.
    [[nodiscard]] u32 setOptions(u32 requested) override;
    [[nodiscard]] u32 cacheSize() override;
    [[nodiscard]] u32 auxFlag() override;

    // Replaces identity and options (the options restart from identity.options).
    void setIdentity(const BlockDevIdentity& identity);
    BlockDevIdentity identity() const;
    [[nodiscard]] bool readOnly() const noexcept { return readOnly_; }
    // The IDENTIFY block this device answers; false when it is not an IDE disk.
    [[nodiscard]] bool identifyData(AtaIdentifyData& out) const;

protected:
    BackendBlockDev(u32 sectorSize, u64 sectorCount, bool readOnly)
        : sectorSize_(sectorSize), sectorCount_(sectorCount), readOnly_(readOnly) {}
    // Move n sectors (n > 0, inside the device); answer the sectors moved.
    [[nodiscard]] virtual u32 readSectors(u64 lba, u32 n, void* dst) = 0;
    [[nodiscard]] virtual u32 writeSectors(u64 lba, u32 n, const void* src) = 0;

private:
    [[nodiscard]] Ref<String> text(Ref<String> BlockDevIdentity::*field) const;

    const u32 sectorSize_;
    const u64 sectorCount_;
    const bool readOnly_;
    mutable std::mutex identityMutex_;
    BlockDevIdentity identity_;
    std::atomic<u32> options_{0};
};
