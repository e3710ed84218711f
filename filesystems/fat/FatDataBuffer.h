#pragma once
// The volume's 64 KiB write-back window over consecutive sectors, used for directory and
// file data. A sector is read from the device before any part of it is served or
// partly overwritten, so a small write never flushes stale bytes over the rest of its
// sector; sectors overwritten whole are never read.
#include <vector>

#include "runtime/blockdev/BlockDev.h"

class FatDataBuffer {
public:
    static constexpr u32 kWindowBytes = 0x10000;

    FatDataBuffer(Ref<BlockDev> device, u64 limitSectors);
    ~FatDataBuffer();
    FatDataBuffer(const FatDataBuffer&) = delete;
    FatDataBuffer& operator=(const FatDataBuffer&) = delete;

    // Moves count bytes at byte offset within the volume, sector by sector through the
    // window; false when a sector cannot be read or a window cannot be written back.
    [[nodiscard]] bool read(u64 byteOffset, void* dst, u32 count);
    [[nodiscard]] bool write(u64 byteOffset, const void* src, u32 count);
    // Writes every dirty sector back; false when a write fails (they stay dirty).
    [[nodiscard]] bool flush();

private:
    // Makes sector the window's, moving the window when it lies outside.
    [[nodiscard]] bool cover(u64 sector);
    // Reads the sector (and the unloaded clean ones behind it) from the device.
    [[nodiscard]] bool load(u32 slot);
    [[nodiscard]] u8* slotBytes(u32 slot) noexcept { return buffer_.data() + size_t(slot) * sectorSize_; }

    Ref<BlockDev> device_;
    u32 sectorSize_;
    u32 slots_;
    u64 limit_;  // sectors usable: the volume's total
    std::vector<u8> buffer_;
    std::vector<u8> loaded_;
    std::vector<u8> dirty_;
    u64 start_ = ~u64(0);
};
