#pragma once
// The engine's image listing and host-drive check as the image pages use them: the
// images in the image folder of a partition or of a host drive, and whether a host
// drive can take images (with its free space).
#include "disk/Disk.h"
#include "disk/Partition.h"
#include "engine/imaging/ImageDescriptor.h"
#include "runtime/core/Containers.h"

using ImageDescriptorList = TList<Ref<ImageDescriptor>>;

namespace ImageMedia {

// Never null; empty for a null partition.
Ref<ImageDescriptorList> listOnPartition(const Ref<Partition>& partition);
// letter: 0 = A.
Ref<ImageDescriptorList> listOnHostDrive(u32 letter);
bool canStoreOnHostDrive(u32 letter, u64* freeSectors);

}  // namespace ImageMedia
