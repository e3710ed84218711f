#pragma once
// A block device that shows an inclusive window of sectors of another device.
#include "disk/DiskBuild.h"
#include "runtime/blockdev/BlockDevBase.h"

DISK_NS_BEGIN

class RangeBlockDev : public ForwardingBlockDev {
public:
    // Never null. The window is clipped to the inner device; a first sector at or past
    // its end, or last below first, gives an empty window.
    [[nodiscard]] static Ref<RangeBlockDev> create(Ref<BlockDev> inner, u64 first, u64 last);

    [[nodiscard]] u32 sectorSize() override { return inner()->sectorSize(); }
    [[nodiscard]] u64 sectorCount() override { return count_; }
    [[nodiscard]] u32 readToBuffer(u64 lba, u32 count, u32 offset) override;
    [[nodiscard]] u32 read(u64 lba, u32 count, void* dst) override;
    [[nodiscard]] u32 writeFromBuffer(u64 lba, u32 count, u32 offset) override;
    [[nodiscard]] u32 write(u64 lba, u32 count, const void* src) override;
    [[nodiscard]] u32 auxFlag() override { return 1; }
    void readAhead(u64 lba, u32 count) override;

    [[nodiscard]] u64 first() const noexcept { return first_; }
    [[nodiscard]] u64 last() const noexcept { return last_; }

private:
    RangeBlockDev(Ref<BlockDev> inner, u64 first, u64 last, u64 count)
        : ForwardingBlockDev(std::move(inner)), first_(first), last_(last), count_(count) {}

    u64 first_;
    u64 last_;
    u64 count_;
};

DISK_NS_END
