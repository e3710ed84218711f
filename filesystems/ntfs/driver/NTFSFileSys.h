#pragma once
// The read/write NTFS driver as the imaging code sees it: a file system over a Storage
// that mounts the NTFS volume on it and serves HandleFileSystem.
//
//   Ref<Storage> s = StorageWrapper::create(partition, true);
//   Ref<NTFSFileSys> fs(new NTFSFileSys(s));
//   if (fs->ensureMounted()) { u32 h = fs->open(str("/Vantora Images"), 1, false); ... }
//
// The driver takes no locks: one thread at a time may use an NTFSFileSys (the callers hold
// one lock per mounted volume). Changes reach the disk on flush(kVolumeHandle), when the
// record cache evicts, and when the object is destroyed.
#include "filesystems/Storage.h"
#include "filesystems/ntfs/driver/HandleFileSystem.h"
#include "filesystems/ntfs/driver/HandleTable.h"
#include "filesystems/ntfs/driver/NTFSVolume.h"

class NTFSFileSys : public HandleFileSystem {
public:
    explicit NTFSFileSys(Ref<Storage> storage);
    ~NTFSFileSys() override;

    [[nodiscard]] bool ensureMounted();
    [[nodiscard]] bool isDirty();
    // Whether changes are allowed (mounted, $LogFile clean, no hiberfil.sys).
    [[nodiscard]] bool writable();
    [[nodiscard]] Ref<String> getLabel();
    const Ref<NTFSVolume>& volume() const noexcept { return volume_; }

    [[nodiscard]] u32 open(const Ref<String>& path, u32 kind, bool write) override;
    [[nodiscard]] u32 getKind(u32 handle) override;
    [[nodiscard]] bool flush(u32 handle) override;
    void close(u32 handle) override;
    [[nodiscard]] u64 getCapacity(u32 handle) override;
    s32 setAttribute(u32 handle, const Ref<String>& attribute, const u8* value, u32 unused) override;
    [[nodiscard]] u32 read(u32 handle, IoBuffer buffer, u64 position, u32 length) override;
    [[nodiscard]] u32 write(u32 handle, IoBuffer buffer, u64 position, u32 length) override;
    [[nodiscard]] u64 getSize(u32 handle) override;
    [[nodiscard]] u64 setSize(u32 handle, u64 size) override;
    [[nodiscard]] bool remove(u32 directory, const Ref<String>& name) override;
    [[nodiscard]] u32 findOpenHandle(u32 directory, const Ref<String>& name) override;
    [[nodiscard]] bool create(u32 directory, const Ref<String>& name, u32 kind) override;
    [[nodiscard]] bool move(u32 targetDirectory, const Ref<String>& newName, u32 handle) override;
    [[nodiscard]] u32 entryCount(u32 directory) override;
    [[nodiscard]] Ref<FileInfo> stat(u32 handle) override;
    [[nodiscard]] Ref<FileInfo> entryAt(u32 directory, u32 index) override;
    [[nodiscard]] Ref<RunCursor> dataRuns(u32 handle) override;

private:
    void createVolume();
    [[nodiscard]] NtfsObjects* objects();
    [[nodiscard]] HandleEntry* fileEntry(u32 handle);
    [[nodiscard]] HandleEntry* directoryEntry(u32 handle);
    [[nodiscard]] Ref<NTFSFile> fileOf(HandleEntry& e);
    [[nodiscard]] Ref<NTFSDirectory> directoryOf(HandleEntry& e);
    [[nodiscard]] Ref<NtfsNode> nodeOf(u32 record, u32 kind);
    // Whether directory record lies at or below ancestor.
    [[nodiscard]] bool within(u32 record, u32 ancestor);
    [[nodiscard]] u32 addRoot(const Ref<String>& path);

    Ref<Storage> storage_;
    bool created_ = false;
    Ref<NTFSVolume> volume_;
    HandleTable handles_; // destroyed before the volume whose objects its entries hold
};
