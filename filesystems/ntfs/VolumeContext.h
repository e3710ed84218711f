#pragma once
// The volume facts that every attribute object of the NTFS driver carries: geometry,
// the block storage, the cluster bitmap and the printer of its diagnostic lines.
// Copying it takes references; dropping it releases them.
#include "filesystems/Storage.h"
#include "filesystems/ntfs/ClusterAllocator.h"
#include "runtime/io/CharPrinter.h"

struct VolumeContext {
    u8 sectorsPerCluster = 0;
    u16 bytesPerSector = 0;
    u32 mftRecordSize = 0;
    u64 clusterCount = 0;         // clusters of the volume; every run must lie below it
    Ref<Storage> storage;
    Ref<ClusterAllocator> bitmap; // may be null for read-only use
    Ref<CharPrinter> printer;     // may be null: no diagnostic lines

    [[nodiscard]] u32 clusterBytes() const noexcept { return u32(sectorsPerCluster) * bytesPerSector; }};
