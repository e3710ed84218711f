#pragma once
// One file of a file system as the split image files and the loopback device see it:
// positional reads and writes, its size, and a way to set that size. A PartFileHost
// opens and creates such files by path on one file system (the FAT driver, the NTFS
// driver's handle layer, a host drive).
#include "runtime/core/String.h"

class PartFile : public virtual Object {
public:
    virtual u64 size() = 0;
    // Bytes moved; fewer than n at the end of the file or on a failure.
    virtual u32 readAt(u64 position, void* p, u32 n) = 0;
    virtual u32 writeAt(u64 position, const void* p, u32 n) = 0;
    // Cuts the file, or grows it with zeros; false when the size was not reached.
    virtual bool setSize(u64 bytes) = 0;
};

class PartFileHost : public virtual Object {
public:
    // An existing file, for reading or also for writing; null when it cannot be opened.
    virtual Ref<PartFile> open(const Ref<String>& path, bool write) = 0;
    // The file opened for writing, created (with the folders leading to it) when missing.
    virtual Ref<PartFile> create(const Ref<String>& path) = 0;
};
