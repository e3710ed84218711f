#pragma once
// How the probe reaches the file-system drivers. Each driver defines its entry function
// in its own folder (filesystems/fat/, filesystems/ntfs/, filesystems/ext/), by
// including this header and forwarding to its opening function, e.g.
//     Ref<FileSystem> openFatFileSystem(Ref<BlockDev> device) { return FatVolume::open(std::move(device)); }
// The references are weak, so the engine links while a driver is still missing; the
// probe then only classifies that file system and treats the volume as raw. Each entry
// answers null when the device holds no volume the driver accepts.
#include "filesystems/FileSystem.h"

[[gnu::weak]] Ref<FileSystem> openFatFileSystem(Ref<BlockDev> device);
[[gnu::weak]] Ref<FileSystem> openNtfsFileSystem(Ref<BlockDev> device);
[[gnu::weak]] Ref<FileSystem> openExtFileSystem(Ref<BlockDev> device);
