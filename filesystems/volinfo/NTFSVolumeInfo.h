#pragma once
// Volume information of NTFS volumes, read through the read/write NTFS driver (mounted
// over a storage that takes no writes), so a volume shown as usable is one the imaging
// code can mount: label, size and free space from the volume handle, listings from the
// driver's directory indexes, file extents from its data runs.
#include "filesystems/ntfs/driver/NTFSFileSys.h"
#include "filesystems/volinfo/VolumeInfoBase.h"

class NTFSVolumeInfo : public VolumeInfoBase {
public:
    // Null unless the driver is given.
    [[nodiscard]] static Ref<VolumeInfo> create(Ref<NTFSFileSys> driver, u32 deviceSectorSize);

    // Adds the device sectors of the first dataSize bytes of the runs the cursor walks;
    // runs without clusters (sparse) add nothing.
    static void addRunExtents(VolumeExtentList& list, RunCursor& runs, u64 dataSize, u32 sectorSize);

    [[nodiscard]] Ref<String> getLabel() override { return driver_->getLabel(); }
    [[nodiscard]] u64 getTotalBytes() override { return totalBytes_; }
    [[nodiscard]] u64 getFreeBytes() override { return freeBytes_; }
    [[nodiscard]] u32 getReadStatus() override { return isDirty() ? kNtfsNotMountable : kUsable; }
    [[nodiscard]] u32 getWriteStatus() override { return isDirty() ? kNtfsNotMountable : kUsable; }
    [[nodiscard]] Ref<String> getFileSystemName() override { return str("NTFS"); }

protected:
    [[nodiscard]] bool listDirectory(const std::string& path, std::vector<std::string>* names) override;
    NodeKind describe(const std::string& path) override;
    [[nodiscard]] bool addFileExtents(const std::string& path, VolumeExtentList& list) override;

private:
    NTFSVolumeInfo(Ref<NTFSFileSys> driver, u32 sectorSize);
    // A handle of path ("" the root) opened as kind; 0 when it is none.
    [[nodiscard]] u32 open(const std::string& path, u32 kind);

    Ref<NTFSFileSys> driver_;
    u32 sectorSize_;
    u64 totalBytes_ = 0;
    u64 freeBytes_ = 0;
};

// An NTFS volume whose dirty mark stopped the driver's mount: nothing is known of it,
// and it is neither read nor written.
class DirtyNTFSVolumeInfo : public VolumeInfoBase {
public:
    [[nodiscard]] static Ref<VolumeInfo> create() { return Ref<VolumeInfo>(new DirtyNTFSVolumeInfo); }

    [[nodiscard]] Ref<String> getLabel() override { return String::create(); }
    [[nodiscard]] u64 getTotalBytes() override { return 0; }
    [[nodiscard]] u64 getFreeBytes() override { return 0; }
    [[nodiscard]] u32 getReadStatus() override { return kNtfsNotMountable; }
    [[nodiscard]] u32 getWriteStatus() override { return kNtfsNotMountable; }
    [[nodiscard]] Ref<String> getFileSystemName() override { return str("NTFS"); }
    [[nodiscard]] bool isDirty() override { return true; }

protected:
    [[nodiscard]] bool listDirectory(const std::string&, std::vector<std::string>*) override { return false; }
    NodeKind describe(const std::string&) override { return NodeKind::Missing; }
    [[nodiscard]] bool addFileExtents(const std::string&, VolumeExtentList&) override { return false; }
};
