#pragma once
// Volume information of whatever the probe found that is neither FAT nor NTFS (ext, or
// raw): known facts only; it is neither read nor written, and lists no files.
#include "filesystems/FileSystem.h"
#include "filesystems/volinfo/VolumeInfoBase.h"

class ProbedVolumeInfo : public VolumeInfoBase {
public:
    // Null unless fs is given.
    [[nodiscard]] static Ref<VolumeInfo> create(Ref<FileSystem> fs, u32 sectorSize);

    [[nodiscard]] Ref<String> getLabel() override { return fs_->getLabel(); }
    [[nodiscard]] u64 getTotalBytes() override { return fs_->totalSectors() * sectorSize_; }
    // Never more than the volume holds, whatever a damaged superblock claims.
    [[nodiscard]] u64 getFreeBytes() override {
        const u64 free = fs_->freeSectors();
        return (free < fs_->totalSectors() ? free : fs_->totalSectors()) * sectorSize_;
    }
    [[nodiscard]] u32 getReadStatus() override { return kNotSupported; }
    [[nodiscard]] u32 getWriteStatus() override { return kNotSupported; }
    [[nodiscard]] Ref<String> getFileSystemName() override { return FileSystem::typeName(fs_->getType()); }

protected:
    [[nodiscard]] bool listDirectory(const std::string&, std::vector<std::string>*) override { return false; }
    NodeKind describe(const std::string&) override { return NodeKind::Unsearchable; }
    [[nodiscard]] bool addFileExtents(const std::string&, VolumeExtentList&) override { return false; }

private:
    ProbedVolumeInfo(Ref<FileSystem> fs, u32 sectorSize) : fs_(std::move(fs)), sectorSize_(sectorSize) {}
    Ref<FileSystem> fs_;
    u32 sectorSize_;
};
