#pragma once
// One NTFS volume mounted by the read/write driver: the boot sector's geometry, the mount
// check (geometry and placement, the MFT and its system files, the dirty flag), and the
// live objects of the volume. A volume whose $LogFile holds unfinished work, or that
// carries a hiberfil.sys, or whose cluster bitmap marks system clusters free (it would
// hand out clusters that hold data), is mounted for reading only.
//
// Not thread-safe: one thread at a time uses a volume and everything made from it.
#include <memory>

#include "filesystems/ntfs/driver/NtfsObjects.h"

class NTFSVolume : public virtual Object {
public:
    NTFSVolume(Ref<Storage> storage, Ref<CharPrinter> printer);
    ~NTFSVolume() override;

    [[nodiscard]] bool checkMount();
    [[nodiscard]] bool dirty() const noexcept { return dirty_; }
    // Changes are allowed: the mount check passed and nothing else claims the volume.
    [[nodiscard]] bool writable() const noexcept { return writable_; }
    [[nodiscard]] bool flush();
    [[nodiscard]] u64 usedClusters();
    [[nodiscard]] u32 clusterSize() const noexcept { return u32(sectorsPerCluster_) * bytesPerSector_; }
    [[nodiscard]] u64 clusterCount() const noexcept { return sectorsPerCluster_ ? totalSectors_ / sectorsPerCluster_ : 0; }
    [[nodiscard]] u32 mftRecordSize() const noexcept { return mftRecordSize_; }
    const Ref<MFT>& mft() const noexcept { return mft_; }
    // Null before a successful mount check.
    [[nodiscard]] NtfsObjects* objects() noexcept { return objects_.get(); }
    [[nodiscard]] Ref<String> label() const;

private:
    [[nodiscard]] bool geometryValid() const;
    void prepareObjects();
    [[nodiscard]] Ref<UpCaseTable> readUpcase();
    [[nodiscard]] bool logFileClean();
    [[nodiscard]] bool hibernated();
    [[nodiscard]] bool bitmapCoversSystemFiles();

    Ref<Storage> storage_;
    Ref<CharPrinter> printer_;
    u16 bytesPerSector_ = 0;
    u8 sectorsPerCluster_ = 0;
    u64 totalSectors_ = 0, mftCluster_ = 0, mirrorCluster_ = 0;
    u32 mftRecordSize_ = 0;
    u64 serialNumber_ = 0;
    bool dirty_ = false;
    bool writable_ = false;
    Ref<MFT> mft_;
    std::unique_ptr<NtfsObjects> objects_;
};
