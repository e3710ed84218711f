#pragma once
// Trivial file systems: defaults for drivers, a fixed sector range, and a whole device
// (what the probe answers for an unrecognised volume, copied sector by sector).
#include "filesystems/FileSystem.h"

// Default bodies: nothing supported, no free space, no identifier, no label.
class SIEVRA_API BasicFileSystem : public virtual AreaSource, public virtual FileSystem {
public:
    [[nodiscard]] bool clearBadBlocks() override { return false; }
    [[nodiscard]] u64 freeSectors() override { return 0; }
    [[nodiscard]] u32 volumeIdSize() override { return 0; }
    [[nodiscard]] bool getVolumeId(void*, u32) override { return false; }
    [[nodiscard]] bool setVolumeId(const void*, u32) override { return false; }
    [[nodiscard]] bool getSizeLimits(u64* minimum, u64* maximum, u64* hardMaximum) override;
    [[nodiscard]] bool resize(u64, u32*, u32*) override { return false; }
    [[nodiscard]] Ref<String> getLabel() override { return String::create(); }
};

// A volume whose whole content is the sector range [first, last].
class SIEVRA_API RangeFileSystem : public BasicFileSystem {
public:
    // Keeps no reference to the device.
    [[nodiscard]] static Ref<FileSystem> create(Ref<BlockDev> device, u64 first, u64 last);

    [[nodiscard]] u64 totalSectors() override { return hasRange_ ? last_ - first_ + 1 : 0; }
    s32 getType() override { return kFsNone; }
    [[nodiscard]] bool nextUsedExtent(SectorExtent* out) override;
    void rewind(bool) override { pending_ = true; }
    [[nodiscard]] u32 getMaxGap() override { return 0; }
    void setMaxGap(u32) override {}
    [[nodiscard]] u64 shiftForSize(u64) override { return 0; }

protected:
    RangeFileSystem(u64 first, u64 last) : first_(first), last_(last) {}
    // A volume without sectors: no extents at all.
    RangeFileSystem() : first_(0), last_(0), hasRange_(false) {}

private:
    u64 first_;
    u64 last_;
    bool hasRange_ = true;
    bool pending_ = true;
};

// The whole device, sectors 0 .. count - 1.
class SIEVRA_API RawFileSystem : public RangeFileSystem {
public:
    [[nodiscard]] static Ref<FileSystem> create(Ref<BlockDev> device);

private:
    explicit RawFileSystem(u64 sectors);
    RawFileSystem();
};
