#pragma once
// Volume information of NTFS volumes, built on the read-only NTFS analyzer: a volume it
// opens answers label, size and free space; one whose volume flags say dirty answers as
// not mountable, as the read/write driver would refuse it.
#include <map>
#include <optional>

#include "filesystems/ntfs/NTFSFileSystem.h"
#include "filesystems/volinfo/VolumeInfoBase.h"

class NTFSVolumeInfo : public VolumeInfoBase {
public:
    // Null unless volume is given.
    static Ref<VolumeInfo> create(Ref<NTFSFileSystem> volume, u32 deviceSectorSize);
    // Whether the volume's $VOLUME_INFORMATION carries the dirty flag (an unreadable
    // record counts as dirty: such a volume is not mounted either).
    static bool volumeMarkedDirty(NTFSFileSystem& volume);

    // Adds the device sectors of the first dataSize bytes of a file's runs; sparse runs
    // have no clusters on the volume and add nothing.
    static void addRunExtents(VolumeExtentList& list, const std::vector<ntfs::ClusterRun>& runs, u64 dataSize,
                              u64 clusterBytes, u32 sectorSize);

    Ref<String> getLabel() override { return volume_->getLabel(); }
    u64 getTotalBytes() override { return volume_->clusterCount() * volume_->bootInfo()->clusterBytes(); }
    u64 getFreeBytes() override { return volume_->freeSectors() * volume_->bootInfo()->bytesPerSector(); }
    u32 getReadStatus() override { return kUsable; }
    u32 getWriteStatus() override { return kUsable; }
    Ref<String> getFileSystemName() override { return str("NTFS"); }

protected:
    bool listDirectory(const std::string& path, std::vector<std::string>* names) override;
    NodeKind describe(const std::string& path) override;
    bool addFileExtents(const std::string& path, VolumeExtentList& list) override;

private:
    struct Child {
        std::string name;
        u64 record;
    };
    NTFSVolumeInfo(Ref<NTFSFileSystem> volume, u32 sectorSize) : volume_(std::move(volume)), sectorSize_(sectorSize) {}
    // Builds the parent-to-children table from one pass over the MFT (once).
    bool buildTree();
    // The record number of path, if it names one.
    std::optional<u64> lookup(const std::string& path);
    bool isDirectoryRecord(u64 record);

    Ref<NTFSFileSystem> volume_;
    u32 sectorSize_;
    bool treeBuilt_ = false;
    std::map<u64, std::vector<Child>> children_;
    std::map<u64, bool> directories_;
};

// An NTFS volume marked dirty: nothing is known of it, and it is neither read nor written.
class DirtyNTFSVolumeInfo : public VolumeInfoBase {
public:
    static Ref<VolumeInfo> create() { return Ref<VolumeInfo>(new DirtyNTFSVolumeInfo); }

    Ref<String> getLabel() override { return String::create(); }
    u64 getTotalBytes() override { return 0; }
    u64 getFreeBytes() override { return 0; }
    u32 getReadStatus() override { return kNtfsNotMountable; }
    u32 getWriteStatus() override { return kNtfsNotMountable; }
    Ref<String> getFileSystemName() override { return str("NTFS"); }
    bool isDirty() override { return true; }

protected:
    bool listDirectory(const std::string&, std::vector<std::string>*) override { return false; }
    NodeKind describe(const std::string&) override { return NodeKind::Missing; }
    bool addFileExtents(const std::string&, VolumeExtentList&) override { return false; }
};
