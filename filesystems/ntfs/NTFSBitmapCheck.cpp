/*
 * Tests whether the cluster bitmap can be believed by looking up clusters that must be in use.
 * coversSystemFiles() tries the boot sector's cluster, then hands system records in turn to
 * coversRecord(), which walks the run lists of their attributes. The first failure logs its reason
 * and ends the whole check with false.
 */
#include "filesystems/ntfs/NTFSBitmapCheck.h"

#include "engine/base/Logger.h"
#include "filesystems/ntfs/NtfsLayout.h"

using namespace ntfs;

namespace {

void distrust(const char* name, u64 cluster) {
    Logger::line(kLogError, "NTFS: the cluster bitmap marks cluster ", cluster, " of ", name,
                 " free; the map is not trusted and the whole volume is used");
}

} // namespace

bool NTFSBitmapCheck::coversSystemFiles(NTFSMFTReader& mft, NTFSBitmapReader& bitmap, u64 clusterCount) {
    if (clusterCount == 0) return false;
    if (!bitmap.isSet(0)) {
        distrust("the boot sector", 0);
        return false;
    }
    const struct {
        u64 number;
        const char* name;
    } files[] = {{kRecordMft, "$MFT"},         {kRecordMftMirror, "$MFTMirr"}, {kRecordLogFile, "$LogFile"},
                 {kRecordRoot, "the root folder"}, {kRecordBitmap, "$Bitmap"}};
    for (const auto& f : files)
        if (!coversRecord(mft, bitmap, clusterCount, f.number, f.name)) return false;
    return true;
}

bool NTFSBitmapCheck::coversRecord(NTFSMFTReader& mft, NTFSBitmapReader& bitmap, u64 clusterCount, u64 number,
                                   const char* name) {
    Ref<NTFSFileRecord> record = mft.readRecord(number);
    if (!record) {
        Logger::line(kLogError, "NTFS: MFT record ", number, " (", name,
                     ") cannot be read; the cluster bitmap is not trusted and the whole volume is used");
        return false;
    }
    // Every non-resident attribute: the data, and for $MFT and the root folder also their
    // bitmaps and index blocks.
    for (const Ref<NTFSAttribute>& a : record->attributes()) {
        // A resident value lies inside the MFT record itself and owns no clusters to look up.
        if (a->isResident()) continue;
        // runs() gives an empty list for a damaged one, so without this test the loop below would
        // find nothing wrong.
        if (!a->runsValid()) {
            Logger::line(kLogError, "NTFS: a run list of ", name,
                         " is damaged; the cluster bitmap is not trusted and the whole volume is used");
            return false;
        }
        for (const ntfs::ClusterRun& r : a->runs().runs()) {
            if (r.sparse) continue;
            for (u64 c = r.first; c < r.first + r.count; ++c) {
                // The range test comes first because isSet() answers true for a bit it cannot
                // read; a cluster behind the volume's end could otherwise pass as used.
                if (c < clusterCount && bitmap.isSet(c)) continue;
                distrust(name, c);
                return false;
            }
        }
    }
    return true;
}
