#pragma once
// A small write-back window of 16 sectors over one FAT copy.
#include <vector>

#include "runtime/blockdev/BlockDev.h"

class FatCache {
public:
    static constexpr u32 kSectors = 16;
    static constexpr u64 kEmpty = ~u64(0);

    explicit FatCache(Ref<BlockDev> device);
    ~FatCache();
    FatCache(const FatCache&) = delete;
    FatCache& operator=(const FatCache&) = delete;

    // The bytes of one sector inside the window, reloading it when needed; null (with a
    // log line) outside the domain or when the sectors cannot be read.
    [[nodiscard]] u8* getBlock(u64 sector);
    // The window was changed through a pointer from getBlock.
    void markDirty() noexcept { dirty_ = true; }
    // Writes a dirty window back; false (the window stays dirty) when that fails.
    [[nodiscard]] bool flush();
    // Flushes, empties the window and limits the cache to [first, end), cut at the device.
    void setDomain(u64 first, u64 end);

private:
    [[nodiscard]] u32 windowSectors() const noexcept;

    Ref<BlockDev> device_;
    u32 sectorSize_;
    std::vector<u8> buffer_;
    u64 windowStart_ = kEmpty;
    bool dirty_ = false;
    u64 failedStart_ = kEmpty;  // start of the last window that could not be read
    u64 domainFirst_ = 0;
    u64 domainEnd_ = 0;
};
