#pragma once
// The handle-based interface of the read/write NTFS driver, what the image files, the
// image listing and the boot-configuration patch use: paths open into small integer
// handles (0 is failure, kVolumeHandle the volume itself), and files and directories are
// read, written, sized, listed, created, moved and removed through them. Sizes are 64-bit
// throughout.
//
// Not thread-safe: one thread at a time uses one file system object.
#include "engine/base/IoBuffer.h"
#include "runtime/core/String.h"

class FileInfo : public virtual Object {
public:
    [[nodiscard]] virtual u64 size() = 0;
    // Times in the packed form of a DateTime.
    [[nodiscard]] virtual u64 lastAccessTime() = 0;
    [[nodiscard]] virtual u64 creationTime() = 0;
    [[nodiscard]] virtual u64 lastModificationTime() = 0;
    [[nodiscard]] virtual Ref<String> name() = 0;
    // 1 directory, 2 file.
    [[nodiscard]] virtual u32 kind() = 0;
};

// A cursor over the cluster runs of a file's data; before the first next() and after the
// last run the four values are all ones.
class RunCursor : public virtual Object {
public:
    [[nodiscard]] virtual u64 offset() = 0;   // byte offset of the run within the file
    [[nodiscard]] virtual u64 position() = 0; // byte position of the run on the volume
    [[nodiscard]] virtual u64 length() = 0;
    [[nodiscard]] virtual u32 isEmpty() = 0;  // 1 for a run without clusters (sparse)
    // The next run whose isEmpty() equals kind (any run for kind 2); false past the end.
    [[nodiscard]] virtual bool next(u32 kind) = 0;
    virtual void reset() = 0;
};

class HandleFileSystem : public virtual Object {
public:
    static constexpr u32 kVolumeHandle = 0xF0F0F0F0;
    static constexpr u32 kDirectory = 1;
    static constexpr u32 kFile = 2;
    static constexpr u32 kVolume = 7;
    static constexpr s32 kUnsupported = 64;

    [[nodiscard]] virtual u32 reservedA() { return 0; }
    // Paths start with "/"; kind 1 directory, 2 file, 7 the volume.
    [[nodiscard]] virtual u32 open(const Ref<String>& path, u32 kind, bool write) = 0;
    [[nodiscard]] virtual u32 getKind(u32 handle) = 0;
    // The volume handle: every change goes to the disk.
    [[nodiscard]] virtual bool flush(u32 handle) = 0;
    [[nodiscard]] virtual bool reservedB(u32, u32, u32) { return false; }
    virtual void close(u32 handle) = 0;
    [[nodiscard]] virtual u64 getCapacity(u32 handle) = 0;
    virtual s32 reservedC(u32, u32, u32, u32) { return kUnsupported; }
    virtual s32 reservedD(u32, u32, u32, u32) { return kUnsupported; }
    // "system" or "hidden"; 0 done, -1 unknown handle or refused, 64 other names.
    virtual s32 setAttribute(u32 handle, const Ref<String>& attribute, const u8* value, u32 unused) = 0;
    virtual s32 reservedE(u32, const Ref<String>&, u32, u32) { return kUnsupported; }
    [[nodiscard]] virtual u32 read(u32 handle, IoBuffer buffer, u64 position, u32 length) = 0;
    [[nodiscard]] virtual u32 write(u32 handle, IoBuffer buffer, u64 position, u32 length) = 0;
    virtual void reservedF(u32, const Ref<String>&) {}
    virtual void reservedG(u32, u32, u32, u32) {}
    // The volume handle: bytes in use; a file: its data size.
    [[nodiscard]] virtual u64 getSize(u32 handle) = 0;
    // The resulting data size.
    [[nodiscard]] virtual u64 setSize(u32 handle, u64 size) = 0;
    [[nodiscard]] virtual bool remove(u32 directory, const Ref<String>& name) = 0;
    [[nodiscard]] virtual u32 findOpenHandle(u32 directory, const Ref<String>& name) = 0;
    [[nodiscard]] virtual bool create(u32 directory, const Ref<String>& name, u32 kind) = 0;
    [[nodiscard]] virtual u32 reservedH(u32, const Ref<String>&, u32) { return 0; }
    [[nodiscard]] virtual bool move(u32 targetDirectory, const Ref<String>& newName, u32 handle) = 0;
    [[nodiscard]] virtual u32 entryCount(u32 directory) = 0;
    [[nodiscard]] virtual Ref<FileInfo> stat(u32 handle) = 0;
    [[nodiscard]] virtual Ref<FileInfo> entryAt(u32 directory, u32 index) = 0;
    [[nodiscard]] virtual Ref<RunCursor> dataRuns(u32 handle) = 0;
};
