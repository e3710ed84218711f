#pragma once
// A device held in memory. Storage is allocated in chunks on first write, so a large
// device costs only what is written; unwritten sectors read as zeros.
#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "runtime/blockdev/BackendBlockDev.h"

class QRT_API MemoryBlockDev : public BackendBlockDev {
public:
    // sectorSize 512 or 4096; null for other sizes or 0 sectors.
    [[nodiscard]] static Ref<MemoryBlockDev> create(u64 sectors, u32 sectorSize = 512, bool readOnly = false);
    // Bytes of storage allocated so far.
    [[nodiscard]] u64 allocatedBytes() const;

protected:
    [[nodiscard]] u32 readSectors(u64 lba, u32 n, void* dst) override;
    [[nodiscard]] u32 writeSectors(u64 lba, u32 n, const void* src) override;

private:
    static constexpr u64 kChunkBytes = 64 * 1024;
    MemoryBlockDev(u64 sectors, u32 sectorSize, bool readOnly) : BackendBlockDev(sectorSize, sectors, readOnly) {}

    mutable std::shared_mutex mutex_;
    std::unordered_map<u64, std::unique_ptr<u8[]>> chunks_;
};
