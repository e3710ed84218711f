#pragma once
// The handle layer of the read/write NTFS driver, as far as image files and the
// loopback device use it. Handles are u32; 0 is a failure; kVolumeHandle is the
// volume. Paths are absolute ("/folder/file"). The driver implements this interface.
#include "engine/IoBuffer.h"
#include "runtime/core/String.h"

class HandleFileSystem : public virtual Object {
public:
    static constexpr u32 kDirectory = 1;
    static constexpr u32 kFile = 2;
    static constexpr u32 kVolume = 7;
    static constexpr u32 kVolumeHandle = 0xF0F0F0F0;

    virtual u32 open(Ref<String> path, u32 kind, bool write) = 0;
    // Volume handle only: writes back every change.
    virtual bool flush(u32 handle) = 0;
    virtual void close(u32 handle) = 0;
    // Volume handle: bytes of the volume.
    virtual u64 getCapacity(u32 handle) = 0;
    // "system" or "hidden" set (*value != 0) or cleared; 0 on success.
    virtual s32 setAttribute(u32 handle, Ref<String> attribute, const u8* value, u32 unused) = 0;
    virtual u32 read(u32 handle, IoBuffer buffer, u64 position, u32 length) = 0;
    virtual u32 write(u32 handle, IoBuffer buffer, u64 position, u32 length) = 0;
    // Volume handle: bytes in use. A file: its size when it was opened (low 32 bits).
    virtual u64 getSize(u32 handle) = 0;
    // The resulting size (low 32 bits); 0 on failure.
    virtual u32 setSize(u32 handle, u64 size) = 0;
    // A new file or directory in an open directory; false when the name exists.
    virtual bool create(u32 directory, Ref<String> name, u32 kind) = 0;
};
