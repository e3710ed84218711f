#pragma once
// Groups the small transfers of a file-system driver into window-sized device
// transfers through one cached window of consecutive sectors held in a block buffer.
// Written sectors (the span from the first to the last one written) reach the device
// when the window moves, on flush, or at destruction;
// flush answers whether the write-back worked, so every writer ends with it. A failed
// write-back keeps the window dirty (its data is not dropped) and makes the transfer
// that needed the room answer short.
//
// The window moves with the inner device's plain transfers into the block buffer's
// memory, so the inner device's own transfer-buffer binding (which other users of that
// device may set) is never touched. The buffer transfers of this device go through the
// same cache (with the transfer buffer set on this device), so cached data and the
// device never disagree. Transfers of a window or of 64 KiB or more bypass the window
// (after writing back what of it they overlap). Not locked: one user at a time.
#include "engine/BlockBuffer.h"
#include "engine/base/SievraApi.h"
#include "runtime/blockdev/IdentityForwarder.h"
#include "runtime/ipc/BlockDevice.h"

class SIEVRA_API BufferedBlockDevice : public IdentityForwarder<BlockDevice> {
public:
    static constexpr u64 kAll = ~u64(0);

    // start all ones means 0. Null for a null device or buffer.
    [[nodiscard]] static Ref<BufferedBlockDevice> create(Ref<BlockDev> device, bool writable, u64 start, Ref<BlockBuffer> buffer);
    ~BufferedBlockDevice() override;

    // Writes a dirty window back; false when the device took less than all of it.
    [[nodiscard]] bool flush();

    [[nodiscard]] u32 sectorSize() override { return sectorSize_; }
    [[nodiscard]] u64 sectorCount() override;
    [[nodiscard]] u32 maxTransfer() override;
    [[nodiscard]] u32 read(u64 lba, u32 count, void* dst) override;
    [[nodiscard]] u32 write(u64 lba, u32 count, const void* src) override;
    [[nodiscard]] u32 readToBuffer(u64 lba, u32 count, u32 offset) override;
    [[nodiscard]] u32 writeFromBuffer(u64 lba, u32 count, u32 offset) override;
    [[nodiscard]] bool setBuffer(Ref<PMem> buffer) override;

private:
    friend struct ::Creation;
    BufferedBlockDevice(Ref<BlockDev> device, bool writable, u64 start, Ref<BlockBuffer> buffer);
    [[nodiscard]] u8* windowSector(u64 sector) const { return cache_->address() + (sector - first_) * sectorSize_; }
    [[nodiscard]] bool inWindow(u64 sector) const { return sector >= first_ && sector - first_ < count_; }
    [[nodiscard]] bool fill(u64 sector);
    // A transfer of at least a window, or of kDirectBytes, goes straight between the
    // caller's memory and the device: grouping gains little there, and copying through
    // the window costs a pass over the data.
    static constexpr u64 kDirectBytes = 0x10000;
    [[nodiscard]] bool bypasses(u32 count) const {
        return capacity_ != 0 && (count >= capacity_ || u64(count) * sectorSize_ >= kDirectBytes);
    }
    [[nodiscard]] bool overlapsWindow(u64 lba, u32 count) const;
    [[nodiscard]] u8* userSpan(u32 count, u32 offset);
    void markDirty(u64 sector);

    bool writable_;
    u64 start_;
    Ref<BlockBuffer> cache_;
    u32 sectorSize_;
    u32 capacity_; // sectors the block buffer holds
    u64 first_ = 0;
    u32 count_ = 0;
    bool dirty_ = false;
    u32 dirtyFirst_ = 0;  // the written span of a dirty window, relative to first_
    u32 dirtyEnd_ = 0;
    Ref<PMem> userBuffer_;
};
