/*
 * Turns the FAT driver's sector counts into bytes and its dirty mark into a status, leaving path
 * questions to the overrides called by the base class. The dirty mark is read once at
 * construction, while label and sizes are asked of the driver on each call.
 */
#pragma once
// Volume information of a FAT12/16/32 volume that the FAT driver opened.
#include "filesystems/fat/FatVolume.h"
#include "filesystems/volinfo/VolumeInfoBase.h"

class FATVolumeInfo : public VolumeInfoBase {
public:
    [[nodiscard]] static Ref<VolumeInfo> create(Ref<FatVolume> volume);

    [[nodiscard]] Ref<String> getLabel() override { return volume_->getLabel(); }
    [[nodiscard]] u64 getTotalBytes() override { return volume_->totalSectors() * volume_->geometry().bytesPerSector; }
    [[nodiscard]] u64 getFreeBytes() override { return volume_->freeSectors() * volume_->geometry().bytesPerSector; }
    [[nodiscard]] u32 getReadStatus() override { return kUsable; }
    // A dirty volume stays readable; only its write status changes.
    [[nodiscard]] u32 getWriteStatus() override { return dirty_ ? kFatDirty : kUsable; }
    [[nodiscard]] Ref<String> getFileSystemName() override { return FileSystem::typeName(volume_->getType()); }
    [[nodiscard]] bool isDirty() override { return dirty_; }

protected:
    [[nodiscard]] bool listDirectory(const std::string& path, std::vector<std::string>* names) override;
    NodeKind describe(const std::string& path) override;
    [[nodiscard]] bool addFileExtents(const std::string& path, VolumeExtentList& list) override;

private:
    explicit FATVolumeInfo(Ref<FatVolume> volume) : volume_(std::move(volume)), dirty_(volume_->isDirty()) {}

    // Must stay declared before dirty_: members are initialised in this order, and dirty_ is read
    // through volume_ after the parameter was moved from.
    Ref<FatVolume> volume_;
    bool dirty_;
};
