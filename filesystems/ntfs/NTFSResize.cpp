// Growth of an NTFS volume after its partition was enlarged (a larger $Bitmap, a longer
// $BadClus:$Bad, the new size in both boot sectors), the one-cluster shrink to the
// minimum, and the analyzer's cluster allocation.
#include "engine/base/Logger.h"
#include "filesystems/ext/ResizeProgress.h"
#include "filesystems/ntfs/NTFSFileSystem.h"
#include "filesystems/ntfs/NtfsLayout.h"
#include "runtime/core/Mem.h"

using namespace ntfs;

namespace {

// Upper bound on the clusters one clearBits call in grow covers, 1,048,576, so that progress keeps
// moving on large volumes.
constexpr u64 kClearStepLimit = 0x100000;

} // namespace

// First fit from start, wrapping once around the volume, so visited counts each cluster at most
// once. Without allowFragments, a run shorter than count is given back to remaining and the search
// goes on. With 10 clusters, start 8, count 3 and only 8, 9, 0 and 1 free, fragments give 8-9 and
// 0; without them the result is empty, which means failure.
ClusterRunList NTFSFileSystem::allocateClusters(u64 start, u32 count, bool allowFragments) {
    const u64 n = clusterCount();
    if (count == 0 || n == 0) return {};
    start %= n;
    ClusterRunList result;
    u64 visited = 0, remaining = count;
    auto at = [&](u64 v) { return (start + v) % n; };
    while (remaining > 0) {
        while (visited < n && !isFree(at(visited))) ++visited;
        if (visited >= n) break;
        const u64 first = at(visited);
        u64 length = 0;
        // A run ends at the volume's last cluster; it never continues across the wrap.
        while (visited < n && remaining > 0 && isFree(at(visited)) && (length == 0 || at(visited) != 0)) {
            ++length;
            ++visited;
            --remaining;
        }
        if (remaining == 0 || allowFragments) result.append({first, length, false});
        else remaining += length;
    }
    // Bits are set only after the search has found enough, so a volume without room keeps its
    // bitmap unchanged.
    if (remaining > 0) return {};
    for (const ntfs::ClusterRun& r : result.runs())
        if (!bitmapReader_->setBits(r.first, r.count)) return {};
    freeCache_ = ~u64(0);
    return result;
}

bool NTFSFileSystem::writeBitmapRecord(const ClusterRunList& runs, u64 bitmapBytes) {
    if (!bitmapData_->setRuns(runs, version_ < 0x300)) return false;
    bitmapData_->setDataSize(bitmapBytes);
    bitmapData_->setInitializedSize(bitmapBytes);
    // Opened after the runs and sizes are set, since a cluster stream keeps its own run list.
    bitmapStream_ = bitmapData_->openStream();
    return mft_->writeRecord(kRecordBitmap, bitmapRecord_);
}

bool NTFSFileSystem::writeBadRecord(const ClusterRunList& runs, u64 newClusters) {
    if (!badData_->setRuns(runs, version_ < 0x300)) return false;
    // $Bad is a sparse file as long as the volume, with nothing initialized.
    badData_->setDataSize(newClusters * boot_->clusterBytes());
    badData_->setInitializedSize(0);
    return mft_->writeRecord(kRecordBadClus, badClusRecord_);
}

bool NTFSFileSystem::writeBootSectors(u64 newSectors) {
    // As a freshly made volume: the volume's sectors end one before the partition's last
    // sector, which holds the backup boot sector.
    if (!boot_->setTotalSectors(newSectors - 1)) return false;
    std::vector<u8> sector(boot_->bytesPerSector());
    // Read after the size was set, so that the backup copies the updated sector.
    if (boot_->device()->read(0, 1, sector.data()) != 1) return false;
    return boot_->patchSector(newSectors - 1, [&](u8* s) { Mem::copy(s, sector.data(), sector.size()); });
}

bool NTFSFileSystem::resize(u64 newSectors, u32* progressDone, u32* progressTotal) {
    if (!bitmapWritable("resizing")) return false;
    u64 minimum = 0;
    if (!getSizeLimits(&minimum, nullptr, nullptr)) return false;
    newSectors = std::max(newSectors, minimum);
    const u64 spc = boot_->sectorsPerCluster();
    // One sector is kept for the backup boot sector: at 8 sectors per cluster, 8001 sectors give
    // 1000 clusters and 8000 give 999.
    const u64 newClusters = (newSectors - 1) / spc;
    const u64 cur = clusterCount();
    if (newSectors > boot_->device()->sectorCount() || newSectors > kMaxSectors) {
        Logger::line(kLogError, "NTFS: resize to ", newSectors, " sectors on a device of ",
                     boot_->device()->sectorCount());
        return false;
    }
    if (newClusters == cur) return false;
    const bool ok = newClusters < cur ? shrinkByOne(newSectors, newClusters) : grow(newSectors, newClusters, progressDone, progressTotal);
    // Reset even on failure, because bits may have changed before the step that failed.
    freeCache_ = ~u64(0);
    if (!ok) Logger::line(kLogError, "NTFS: resize to ", newClusters, " clusters failed");
    return ok;
}

// Completes the new bitmap in its new clusters before the $Bitmap record points to them. $Bad
// follows and the boot sectors come last, so a failure in an earlier step leaves the recorded
// volume size alone.
bool NTFSFileSystem::grow(u64 newSectors, u64 newClusters, u32* progressDone, u32* progressTotal) {
    const u64 cur = clusterCount();
    const u64 cb = boot_->clusterBytes();
    const ClusterRunList oldRuns = bitmapData_->runs();
    const u64 bitsPerCluster = cb * 8;
    // Rounded up to 8 bytes: 100000 clusters need 12504 bytes, or 100032 bits, which take 4
    // clusters of 4096 bytes at 32768 bits each.
    const u64 bitmapBytes = (newClusters + 63) / 64 * 8;
    const u64 bitmapBits = bitmapBytes * 8;
    const u64 needed = (bitmapBits + bitsPerCluster - 1) / bitsPerCluster;
    if (oldRuns.empty() || needed > 0xFFFFFFFFu) return false;

    const ntfs::ClusterRun& last = oldRuns.runs().back();
    ClusterRunList newRuns = allocateClusters(last.sparse ? 0 : last.first + last.count, u32(needed), false);
    if (newRuns.size() != 1) {
        // No room inside the volume: the new bitmap goes into the added space, behind the
        // cluster that held the old backup boot sector.
        if (cur + needed + 1 >= newClusters) return false;
        // With cur 1000 and needed 4 this is clusters 1001 to 1004; the check above then asks for
        // at least 1006 clusters in the new volume.
        newRuns = ClusterRunList({{cur + 1, needed, false}});
    }
    const bool both = progressDone && progressTotal;
    if (both) {
        storeProgress(progressTotal, u32(newClusters));
        storeProgress(progressDone, 0);
    }
    // The old bitmap into its new place.
    NTFSClusterStream from(oldRuns, boot_);
    Ref<NTFSClusterStream> to(new NTFSClusterStream(newRuns, boot_));
    std::vector<u8> buffer(cb);
    u64 copied = 0;
    for (u32 n; (n = from.read(buffer.data(), u32(cb))) != 0;) {
        if (to->write(buffer.data(), n) != n) return false;
        copied += n;
        // Progress counts clusters, and a bitmap byte stands for 8 of them.
        if (both) storeProgress(progressDone, loadProgress(progressDone) + 8 * n);
    }
    // The loop also ends at a sparse or unreadable cluster, so the copy must be shown to cover the
    // bits of the old volume.
    if (copied < (cur + 7) / 8) return false;
    Ref<NTFSBitmapReader> reader(new NTFSBitmapReader(to));
    // The added clusters become free, in steps that show progress.
    const u64 step = std::max<u64>(1, std::min<u64>(newClusters / 20, kClearStepLimit));
    for (u64 pos = cur; pos < newClusters; pos += step) {
        const u64 n = std::min(step, newClusters - pos);
        if (!reader->clearBits(pos, n)) return false;
        if (both) storeProgress(progressDone, loadProgress(progressDone) + u32(n));
    }
    for (const ntfs::ClusterRun& r : oldRuns.runs())
        if (!r.sparse && !reader->clearBits(r.first, r.count)) return false;
    // Bits from newClusters to the rounded end have no cluster behind them and are marked used;
    // for 100000 clusters these are the last 32.
    if (!reader->setBits(newClusters, bitmapBits - newClusters)) return false;
    // Has to follow the clearing loop, which would otherwise free a bitmap placed in the added
    // space.
    if (!reader->setBits(newRuns.runs()[0].first, newRuns.runs()[0].count)) return false;
    if (both) storeProgress(progressDone, loadProgress(progressTotal));

    bitmapReader_ = reader;
    if (!writeBitmapRecord(newRuns, bitmapBytes)) return false;
    ClusterRunList bad = badData_->runs();
    bad.append({0, newClusters - cur, true});
    bad.merge();
    if (!writeBadRecord(bad, newClusters)) return false;
    return writeBootSectors(newSectors);
}

// A cluster listed in $Bad may be cut off although its bit is set. The check runs before anything
// is written, so a refusal changes nothing.
bool NTFSFileSystem::shrinkByOne(u64 newSectors, u64 newClusters) {
    // Only the volume's last cluster goes; it must be free.
    for (u64 c = newClusters; c < clusterCount(); ++c)
        if (!isFree(c) && !isBadCluster(c)) {
            Logger::line(kLogError, "NTFS: cluster ", c, " is in use; the volume cannot shrink");
            return false;
        }
    const u64 bits = (newClusters + 63) / 64 * 64;
    const u64 bitmapBytes = bits / 8;
    const u64 bitsPerCluster = u64(boot_->clusterBytes()) * 8;
    ClusterRunList runs = bitmapData_->runs();
    // With 4096-byte clusters, 32769 volume clusters take two bitmap clusters and 32768 take one,
    // so that shrink leaves the second in tail to be freed.
    const ClusterRunList tail = runs.splitAt((bits + bitsPerCluster - 1) / bitsPerCluster);
    ClusterRunList bad = badData_->runs();
    bad.splitAt(newClusters);
    for (const ntfs::ClusterRun& r : tail.runs())
        if (!r.sparse && !bitmapReader_->clearBits(r.first, r.count)) return false;
    if (!bitmapReader_->setBits(newClusters, bits - newClusters)) return false;
    if (!writeBitmapRecord(runs, bitmapBytes)) return false;
    // The previous reader was built for the longer run list, so it is replaced by one over the
    // stream writeBitmapRecord has just opened.
    bitmapReader_ = Ref<NTFSBitmapReader>(new NTFSBitmapReader(bitmapStream_));
    if (!writeBadRecord(bad, newClusters)) return false;
    return writeBootSectors(newSectors);
}
