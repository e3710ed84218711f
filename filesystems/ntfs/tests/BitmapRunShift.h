#pragma once
// A damage shared by the analyzer's and the driver's tests: $Bitmap's first data run
// moved one cluster up, in $MFT (and in $MFTMirr where it holds $Bitmap's record). The
// record stays well-formed and ntfsfix -n accepts the volume, but the map read from there
// says nothing true about which clusters are in use.
#include <vector>

#include "filesystems/ntfs/NTFSFileSystem.h"
#include "filesystems/ntfs/NtfsLayout.h"

namespace ntfstest {

inline bool shiftBitmapRun(NTFSFileSystem& fs) {
    Ref<NTFSFileRecord> record = fs.mftReader()->readRecord(ntfs::kRecordBitmap);
    Ref<NTFSAttribute> data = record ? record->findAttribute(ntfs::kAttrData) : nullptr;
    if (!data || data->runs().empty()) return false;
    std::vector<ntfs::ClusterRun> runs = data->runs().runs();
    runs[0].first += 1;
    return data->setRuns(ClusterRunList(runs), false) && fs.mftReader()->writeRecord(ntfs::kRecordBitmap, record);
}

} // namespace ntfstest
