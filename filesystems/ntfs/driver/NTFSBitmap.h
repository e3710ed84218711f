#pragma once
// The driver's view of the volume's cluster bitmap ($Bitmap): a 32 KiB window of it in
// memory, allocation of cluster runs with a next-fit position and an MFT zone that is kept
// free for the MFT's own growth, and marking and counting of clusters.
//
// A window that cannot be read whole is not used: its clusters count as used and cannot
// be marked, so a failed read never hands out clusters that are in use.
#include <vector>

#include "filesystems/ntfs/DataAttribute.h"

class NTFSBitmap : public ClusterAllocator {
public:
    static constexpr u32 kWindowWords = 8192;

    // record: the $Bitmap MFT record (update sequence removed) of recordSize bytes.
    NTFSBitmap(const u8* record, u32 recordSize, u64 totalSectors, VolumeContext context, u64 zoneStart,
               u64 zoneEnd);
    ~NTFSBitmap() override;

    // The $DATA attribute of $Bitmap was found and is large enough for every cluster.
    [[nodiscard]] bool valid() const noexcept { return data_ != nullptr; }
    const Ref<DataAttribute>& data() const noexcept { return data_; }

    ClusterRange allocate(u64 count, bool mftZone) override;
    [[nodiscard]] bool clearRange(u64 first, u64 count) override { return mark(first, count, false); }
    [[nodiscard]] bool setRange(u64 first, u64 count) { return mark(first, count, true); }
    [[nodiscard]] bool isRangeFree(u64 first, u64 count);
    // Every cluster of the range is marked used (an unreadable one counts as used).
    [[nodiscard]] bool isRangeUsed(u64 first, u64 count);
    [[nodiscard]] u64 countUsed();
    // Writes a changed window back; false when the write moved fewer bytes.
    [[nodiscard]] bool flushWindow();
    [[nodiscard]] u64 clusterCount() const noexcept { return clusterCount_; }
    [[nodiscard]] u64 zoneStart() const noexcept { return zoneStart_; }
    [[nodiscard]] u64 zoneEnd() const noexcept { return zoneEnd_; }

private:
    // Makes word w part of the window; false when its bytes cannot be read.
    [[nodiscard]] bool loadWindow(u64 w);
    // 1 used, 0 free; an unreadable cluster counts as used.
    [[nodiscard]] bool used(u64 cluster);
    // The whole 32-bit word of cluster c (c a multiple of 32); all ones when unreadable.
    [[nodiscard]] u32 word(u64 c);
    ClusterRange findRun(u64 rangeStart, u64 rangeEnd, u64 from, u64 n);
    [[nodiscard]] bool mark(u64 first, u64 count, bool set);
    void note(const char* what) const;

    VolumeContext context_;
    Ref<DataAttribute> data_;
    u64 clusterCount_;
    u64 nextFit_ = 0;
    u64 zoneStart_, zoneEnd_;
    // The bitmap's words as stored, little-endian like the host (runtime/core/Mem.h):
    // bit k of word w is cluster 32 w + k.
    std::vector<u32> window_;
    u64 windowStart_ = ~u64(0);
    u32 windowBytes_ = 0; // bytes of the window that belong to the bitmap
    bool windowDirty_ = false;
};
