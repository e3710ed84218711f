/*
 * Keeps a device's contents in memory as fixed-size chunks that are allocated on first write, so
 * untouched areas cost nothing and read as zeros. Reads share the lock and writes hold it alone,
 * because a write may add chunks to the map.
 */
#include "runtime/blockdev/MemoryBlockDev.h"

#include <algorithm>
#include <new>

#include "runtime/core/Mem.h"

Ref<MemoryBlockDev> MemoryBlockDev::create(u64 sectors, u32 sectorSize, bool readOnly) {
    if ((sectorSize != 512 && sectorSize != 4096) || sectors == 0) return nullptr;
    // Keeps the size in bytes within 64 bits, so offsets of sectors inside the device cannot wrap.
    if (sectors > ~u64(0) / sectorSize) return nullptr;
    return Ref<MemoryBlockDev>(new MemoryBlockDev(sectors, sectorSize, readOnly));
}

u64 MemoryBlockDev::allocatedBytes() const {
    std::shared_lock<std::shared_mutex> g(mutex_);
    return chunks_.size() * kChunkBytes;
}

u32 MemoryBlockDev::readSectors(u64 lba, u32 n, void* dst) {
    std::shared_lock<std::shared_mutex> g(mutex_);
    u8* out = static_cast<u8*>(dst);
    u64 pos = lba * sectorSize();
    u64 left = u64(n) * sectorSize();
    while (left) {
        const u64 inChunk = pos % kChunkBytes;
        const u64 take = std::min(left, kChunkBytes - inChunk);
        auto it = chunks_.find(pos / kChunkBytes);
        // Reading a hole must not create a chunk: only the shared lock is held here.
        if (it == chunks_.end()) Mem::fill(out, 0, take);
        else Mem::copy(out, it->second.get() + inChunk, take);
        out += take;
        pos += take;
        left -= take;
    }
    return n;
}

u32 MemoryBlockDev::writeSectors(u64 lba, u32 n, const void* src) {
    std::unique_lock<std::shared_mutex> g(mutex_);
    const u8* in = static_cast<const u8*>(src);
    const u64 start = lba * sectorSize();
    u64 pos = start;
    u64 left = u64(n) * sectorSize();
    while (left) {
        const u64 inChunk = pos % kChunkBytes;
        const u64 take = std::min(left, kChunkBytes - inChunk);
        auto& chunk = chunks_[pos / kChunkBytes];
        if (!chunk) {
            // The trailing () zeroes the chunk, so bytes around a small first write still read as
            // 0.
            chunk.reset(new (std::nothrow) u8[kChunkBytes]());
            if (!chunk) {
                // The lookup above already inserted an empty entry. Left in place, it would be
                // dereferenced by readSectors() and counted by allocatedBytes().
                chunks_.erase(pos / kChunkBytes);
                return static_cast<u32>((pos - start) / sectorSize());
            }
        }
        Mem::copy(chunk.get() + inChunk, in, take);
        in += take;
        pos += take;
        left -= take;
    }
    return n;
}
