#pragma once
// The volume's 64 KiB write-back window over consecutive sectors, used for directory and
// file data. A sector is read from the device before any part of it is served or
// partly overwritten, so a small write never flushes stale bytes over the rest of its
// sector; sectors overwritten whole are never read. A transfer whose whole sectors fill
// a window or more moves those straight between the caller's memory and the device
// (after writing back what of the window they overlap): the window would only add a
// copy of the data there.
#include <vector>

#include "runtime/blockdev/BlockDev.h"

class FatDataBuffer {
public:
    static constexpr u32 kWindowBytes = 0x10000;

    FatDataBuffer(Ref<BlockDev> device, u64 limitSectors);
    ~FatDataBuffer();
    FatDataBuffer(const FatDataBuffer&) = delete;
    FatDataBuffer& operator=(const FatDataBuffer&) = delete;

    // Moves count bytes at byte offset within the volume; false when a sector cannot be
    // read or a window cannot be written back. With tailFree the bytes behind the write's
    // end up to its sector's end hold nothing (they lie past a file's end): a last
    // sector that the write begins is not read first, its rest is zero.
    [[nodiscard]] bool read(u64 byteOffset, void* dst, u32 count);
    [[nodiscard]] bool write(u64 byteOffset, const void* src, u32 count, bool tailFree = false);
    // Writes every dirty sector back; false when a write fails (they stay dirty).
    [[nodiscard]] bool flush();

private:
    // Makes sector the window's, moving the window when it lies outside.
    [[nodiscard]] bool cover(u64 sector);
    // Reads the sector (and the unloaded clean ones behind it) from the device.
    [[nodiscard]] bool load(u32 slot);
    // Enough whole sectors for a transfer past the window.
    [[nodiscard]] bool direct(u32 sectors) const noexcept { return sectors >= slots_; }
    [[nodiscard]] bool overlaps(u64 sector, u32 n) const noexcept;
    // The whole sectors inside the volume that a transfer at byteOffset begins with.
    [[nodiscard]] u32 wholeSectors(u64 byteOffset, u32 count) const noexcept;
    // Sectors read (a short answer moves fewer).
    [[nodiscard]] u32 readDirect(u64 sector, u32 n, u8* dst);
    [[nodiscard]] bool writeDirect(u64 sector, u32 n, const u8* src);
    [[nodiscard]] bool readPiece(u64 byteOffset, u8* dst, u32 piece);
    [[nodiscard]] bool writePiece(u64 byteOffset, const u8* src, u32 piece, bool tailFree);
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
