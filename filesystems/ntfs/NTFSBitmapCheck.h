#pragma once
// The cluster bitmap checked against what it must mark in use: the boot sector and the
// clusters of $MFT, $MFTMirr, $LogFile, the root folder and $Bitmap itself. A bitmap that
// marks any of them free (a misplaced $Bitmap run, a damaged map) cannot be trusted to
// tell used clusters from free ones, and the volume is then copied whole.
#include "filesystems/ntfs/NTFSBitmapReader.h"
#include "filesystems/ntfs/NTFSMFTReader.h"

class NTFSBitmapCheck {
public:
    // True when the bitmap marks every cluster of the system files above in use; false,
    // with a log line naming the file and the cluster, when it does not or when a system
    // record cannot be read.
    [[nodiscard]] static bool coversSystemFiles(NTFSMFTReader& mft, NTFSBitmapReader& bitmap, u64 clusterCount);

private:
    [[nodiscard]] static bool coversRecord(NTFSMFTReader& mft, NTFSBitmapReader& bitmap, u64 clusterCount, u64 number,
                             const char* name);
};
