#pragma once
// The exported entry points of the imaging API: image backup onto partitions of the
// machine's disks or onto host drives, the image restore, the image listing, the size estimate of a
// backup, the formatter of target partitions and the host-drive check. Each opens the
// imaging log first. The factories never answer null: a job they refuse comes back as
// a failed task carrying the fatal result code.
#include "disk/Medium.h"
#include "engine/CopyTask.h"
#include "engine/backup/BackupSettings.h"
#include "engine/backup/RestoreSettings.h"
#include "engine/imaging/ImageDescriptor.h"
#include "runtime/core/Containers.h"

using ImageList = TList<Ref<ImageDescriptor>>;

class ImagingCopyTask {
public:
    SIEVRA_API static Ref<CopyTask> createImage(Ref<Medium> source, Ref<TList<Ref<Medium>>> targets,
                                                Ref<BackupSettings> settings);
    // drives: host drive numbers, 0 = A.
    SIEVRA_API static Ref<CopyTask> createImageW32(Ref<Medium> source, Ref<TList<u32>> drives,
                                                   Ref<BackupSettings> settings);
    // The image restore: the image of the settings' name on the source medium (or host
    // drive), written to every target.
    SIEVRA_API static Ref<CopyTask> restoreImage(Ref<Medium> source, Ref<TList<Ref<Medium>>> targets,
                                                 Ref<RestoreSettings> settings);
    SIEVRA_API static Ref<CopyTask> restoreImageW32(u32 drive, Ref<TList<Ref<Medium>>> targets,
                                                    Ref<RestoreSettings> settings);
    // Never null; empty when nothing is found.
    SIEVRA_API static Ref<ImageList> listImages(Ref<Medium> medium);
    SIEVRA_API static Ref<ImageList> listImagesW32(u32 drive);
    // Sectors a backup of the medium takes, 0.5 % added.
    SIEVRA_API static u64 estimateImageSize(Ref<Medium> medium, bool usedOnly, bool wholeDisk);
    // An empty FAT32 file system on the target partition, which bounds the formatter.
    SIEVRA_API static bool format(Ref<Medium> target);
    // Whether the host drive can take images; its free space in 512-byte units (0 when
    // the drive cannot be asked).
    SIEVRA_API static bool canStoreImagesW32(u32 drive, u64* freeSectors);

private:
    ImagingCopyTask() = delete;
};

// The file-name-safe form of an image name: letters, digits, bytes from 0x80 and the
// characters .$%-_@~`!(){}^#& stay, every other character becomes '_'.
[[nodiscard]] Ref<String> sanitizeImageName(const Ref<String>& name);
