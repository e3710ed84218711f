/*
 * Passes image listing and the host-drive check on to the imaging copy task, wrapping a partition
 * as a whole-device medium first and answering a null partition with an empty list.
 */
#include "ui/image/ImageMedia.h"

#include "disk/Medium.h"
#include "engine/backup/ImagingCopyTask.h"

namespace ImageMedia {

Ref<ImageDescriptorList> listOnPartition(const Ref<Partition>& partition) {
    if (!partition) return ImageDescriptorList::create();
    return ImagingCopyTask::listImages(Medium::create(partition, Medium::kWholeDevice));
}

Ref<ImageDescriptorList> listOnHostDrive(u32 letter) { return ImagingCopyTask::listImagesW32(letter); }

bool canStoreOnHostDrive(u32 letter, u64* freeSectors) { return ImagingCopyTask::canStoreImagesW32(letter, freeSectors); }

}  // namespace ImageMedia
