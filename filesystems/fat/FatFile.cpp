/*
 * Maps a byte stream onto a chain of clusters kept as runs. Reads and writes clip their range,
 * then transfer walks it run piece by run piece, asking clusterAt where each piece lies, while the
 * volume does the device access. Writes and truncation hold the volume's monitor while they change
 * the chain: grow extends it, dropClustersPast shortens it. Size and first cluster reach the
 * directory entry when a chain begins, when clusters are cut off, on truncate, on storeEntry and
 * on destruction.
 */
#include "filesystems/fat/FatFile.h"

#include <algorithm>

#include "engine/base/Logger.h"
#include "filesystems/fat/FatDirectory.h"
#include "filesystems/fat/FatVolume.h"

namespace {

[[nodiscard]] u64 chainBytes(const ExtentList& runs, u32 clusterBytes) { return u64(runs.length()) * clusterBytes; }

}  // namespace

FatFile::FatFile(Ref<FatVolume> volume, Ref<FatDirEntry> entry, const ExtentList& runs, u32 size, bool readOnly,
                 bool directory, bool weakOnly)
    : keep_(weakOnly ? nullptr : volume),
      volume_(volume),
      entry_(std::move(entry)),
      runs_(runs),
      size_(size),
      readOnly_(readOnly),
      directory_(directory) {}

// A null volume or entry gives a null result. The chain is read here once, and later calls work on
// that copy of the runs.
Ref<FatFile> FatFile::create(Ref<FatVolume> volume, Ref<FatDirEntry> entry, bool readOnly) {
    if (!volume || !entry) return nullptr;
    const u32 cb = volume->geometry().clusterBytes();
    ExtentList runs = volume->readChain(entry->firstCluster());
    const u64 chain = chainBytes(runs, cb);
    const bool dir = entry->isDirectory();
    // A size beyond the chain (a damaged entry) is cut to what the chain holds.
    const u32 size = dir ? u32(std::min<u64>(chain, 0xFFFFFFFF)) : u32(std::min<u64>(entry->size(), chain));
    // A directory's own file is always writable: its entries change through it.
    return Creation::make<FatFile>(volume, entry, runs, size, readOnly && !dir, dir, false);
}

// Without an entry nothing is ever stored back, and the size is simply what the chain holds,
// capped to 32 bits.
Ref<FatFile> FatFile::createRoot(Ref<FatVolume> volume, const ExtentList& runs) {
    if (!volume) return nullptr;
    const u64 chain = chainBytes(runs, volume->geometry().clusterBytes());
    return Creation::make<FatFile>(volume, nullptr, runs, u32(std::min<u64>(chain, 0xFFFFFFFF)), false, true, true);
}

// Sizes that writeAt changed in memory reach the entry here at the latest. Members are destroyed
// after this body, so keep_ still holds the volume and storeEntry can lock it.
FatFile::~FatFile() {
    if (!readOnly_ && !directory_ && entry_ && !storeEntry())
        Logger::line(kLogError, "A file's directory entry could not be stored");
}

Ref<FatVolume> FatFile::volume() const { return volume_.lock(); }

bool FatFile::storeEntry() {
    if (!entry_ || !volume()) return false;
    return entry_->setState(size_, firstCluster());
}

u32 FatFile::lastCluster() const noexcept {
    if (runs_.empty()) return 0;
    const ClusterRun& r = runs_.runs().back();
    return r.first + r.count - 1;
}

// Steps to the next run when the one found ends before index, and answers 0 where no run covers
// it. Example: a run with logical 4, count 3, first 100 gives cluster 101 and clusters 2 for index
// 5.
u32 FatFile::clusterAt(u32 index, u32& clusters) {
    clusters = 0;
    auto it = runs_.find(index);
    if (it != runs_.end() && index >= it->logical + it->count) ++it;
    if (it == runs_.end() || index < it->logical || index >= it->logical + it->count) return 0;
    clusters = it->logical + it->count - index;
    return it->first + (index - it->logical);
}

// With 4096-byte clusters, 10000 bytes at position 5000 start in cluster index 1 at offset 904. If
// two clusters follow each other there, the first piece is 2 * 4096 - 904 = 7288 bytes, and the
// next starts at offset 0 of index 3 with 2712. A gap in the chain or a short move ends the loop,
// so the answer counts only an unbroken front part. Callers clip count first, which keeps position
// + done within 32 bits.
u32 FatFile::transfer(FatVolume& vol, u32 position, u32 count, const Piece& move) {
    const u32 cb = vol.geometry().clusterBytes();
    u32 done = 0;
    while (done < count) {
        const u32 at = position + done;
        u32 clusters = 0;
        const u32 cluster = clusterAt(at / cb, clusters);
        if (!cluster) break;
        const u32 piece = u32(std::min<u64>(u64(clusters) * cb - at % cb, count - done));
        const u32 moved = move(cluster, clusters, at % cb, done, piece);
        done += moved;
        if (moved != piece) break;
    }
    return done;
}

u32 FatFile::readAt(u32 position, void* buffer, u32 count) {
    Ref<FatVolume> vol = volume();
    if (!vol || runs_.empty() || position >= size_) return 0;
    count = u32(std::min<u64>(count, u64(size_) - position));
    u8* out = static_cast<u8*>(buffer);
    return transfer(*vol, position, count, [&](u32 cluster, u32 clusters, u32 offset, u32 done, u32 piece) {
        return vol->readClusterBytes(cluster, offset, out + done, piece, clusters);
    });
}

bool FatFile::grow(FatVolume& vol, u32 end) {
    const u32 cb = vol.geometry().clusterBytes();
    // Rounded up in 64 bits: 10000 bytes need 3 clusters of 4096.
    const u32 needed = u32((u64(end) + cb - 1) / cb);
    const u32 have = runs_.length();
    if (have >= needed) return true;
    const bool wasEmpty = runs_.empty();
    ExtentList added = vol.allocateClusters(needed - have, lastCluster(), 0);
    if (added.empty()) return false;
    runs_.append(added.runs());
    // A new chain must reach the entry at once, or its clusters would belong to nobody.
    if (wasEmpty && entry_ && !entry_->setState(directory_ ? 0 : end, firstCluster())) return false;
    return true;
}

u32 FatFile::writeAt(u32 position, const void* buffer, u32 count) {
    Ref<FatVolume> vol = volume();
    if (!vol || readOnly_) return 0;
    // A write across kMaxSize is shortened, not refused: 0x20 bytes at 0x7FFFFFF0 become 15. A
    // count of 0 or a position at the limit leaves nothing to write and returns 0 below.
    const u64 end64 = std::min<u64>(u64(position) + count, kMaxSize);
    if (end64 <= position) return 0;
    const u32 end = u32(end64);
    count = end - position;
    // Taken before the size and chain are looked at, and held until a failed write has been rolled
    // back.
    MonGuard g(vol->monitor());
    const u32 oldSize = size_;
    if (end > size_) {
        if (!grow(*vol, end)) return 0;
        size_ = end;
    }
    const u8* in = static_cast<const u8*>(buffer);
    // Behind a write that reaches the file's old end its last sector holds nothing.
    const bool tailFree = end >= oldSize;
    const u32 done = transfer(*vol, position, count, [&](u32 cluster, u32 clusters, u32 offset, u32 moved, u32 piece) {
        return vol->writeClusterBytes(cluster, offset, in + moved, piece, clusters, tailFree && moved + piece == count);
    });
    // The size covers only what reached the file, and the chain no more than the size:
    // clusters taken for the part that failed go back to the volume.
    if (done < count) {
        // Example with 4096-byte clusters: appending 8192 bytes at 4096 to a file of 4096, of
        // which 4096 arrive, leaves size 8192 and frees the third cluster. An overwrite inside the
        // file never shrinks it.
        size_ = std::max(oldSize, position + done);
        // The write already answers short, which its caller sees.
        if (dropClustersPast(*vol, size_) && entry_) (void)entry_->setState(directory_ ? 0 : size_, firstCluster());
    }
    return done;
}

u32 FatFile::read(void* buffer, u32 count) {
    const u32 n = readAt(position_, buffer, count);
    position_ += n;
    return n;
}

u32 FatFile::write(const void* buffer, u32 count) {
    // A directory's entries are written through its directory object only.
    if (directory_) return 0;
    const u32 n = writeAt(position_, buffer, count);
    position_ += n;
    return n;
}

// Seeking past the end stops at the size, so no hole can arise this way. A relative move with high
// -1 and low 0xFFFFFFF6 is -10.
void FatFile::seek(u32 low, s32 high, bool relative) {
    if (!relative) {
        if (high < 0) return;
        const u64 target = u64(u32(high)) << 32 | low;
        position_ = u32(std::min<u64>(target, size_));
        return;
    }
    const s64 offset = s64(u64(u32(high)) << 32 | low);
    const s64 target = std::clamp<s64>(s64(position_) + offset, 0, s64(size_));
    position_ = u32(target);
}

bool FatFile::dropClustersPast(FatVolume& vol, u32 bytes) {
    const u32 cb = vol.geometry().clusterBytes();
    // A partly filled last cluster is kept; 0 bytes keep none.
    const u32 keep = u32((u64(bytes) + cb - 1) / cb);
    auto it = runs_.splitAt(keep);
    if (it == runs_.end()) return false;
    ExtentList gone;
    // The tail must be copied out before runs_ is replaced, since both iterators point into it.
    ExtentList::Runs tail(it, runs_.end());
    gone.append(tail);
    ExtentList kept;
    kept.append(ExtentList::Runs(runs_.begin(), it));
    runs_ = kept;
    // lastCluster() already names the end of the shortened chain here, or 0 when nothing is left.
    // The directory entry is not touched; callers store it afterwards.
    vol.freeClusters(gone, lastCluster());
    return true;
}

bool FatFile::truncate() {
    Ref<FatVolume> vol = volume();
    if (!vol || readOnly_ || directory_) return false;
    MonGuard g(vol->monitor());
    (void)dropClustersPast(*vol, position_);  // false only when nothing lies past the size
    size_ = position_;
    // Cutting at position 0 empties the chain, so the entry then gets first cluster 0 as well as
    // size 0.
    return entry_ ? entry_->setState(size_, firstCluster()) : true;
}

bool FatFile::setAttribute(Ref<String> name, Ref<String> value) {
    if (!entry_ || !volume()) return false;
    return entry_->setAttribute(sv(name), sv(value));
}
