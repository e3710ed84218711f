#pragma once
// Whole-file access to one mounted volume, as far as the boot-configuration patch needs
// it: the size of a file, reading it from its start, and rewriting it in place.
//
// The read/write NTFS driver provides it by defining openNtfsVolumeFiles; until it is
// linked in, the weak reference is null and no NTFS volume can be opened for files.
#include "engine/base/IoBuffer.h"
#include "filesystems/Storage.h"
#include "runtime/core/Object.h"
#include "runtime/core/String.h"

class VolumeFiles : public virtual Object {
public:
    static constexpr u64 kNoFile = ~u64(0);

    // Bytes in the file at path (absolute, '/'-separated, e.g. "/Boot/BCD"); kNoFile when
    // there is no such file.
    [[nodiscard]] virtual u64 fileSize(const Ref<String>& path) = 0;
    // Reads length bytes from the start of the file into buffer; the bytes read.
    [[nodiscard]] virtual u32 readFile(const Ref<String>& path, IoBuffer buffer, u32 length) = 0;
    // Overwrites the first length bytes of the file (never past its size, which stays)
    // and commits the change to the volume; true only when all of it was written.
    [[nodiscard]] virtual bool rewriteFile(const Ref<String>& path, IoBuffer buffer, u32 length) = 0;
};

// Mounts the NTFS volume on storage (wrapped writable) for file access; null when it
// does not mount.
[[gnu::weak]] Ref<VolumeFiles> openNtfsVolumeFiles(Ref<Storage> storage);
