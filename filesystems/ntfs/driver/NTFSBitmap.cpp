/*
 * Hands out and marks clusters through one sliding window of bitmap words. Each look at or change
 * to a bit first goes through loadWindow, which writes a changed window back before it loads
 * another. allocate picks a free run with findRun, marks it with setRange and returns it. Marking
 * only changes memory: the bits reach the disk when the window moves, on flushWindow or in the
 * destructor.
 */
#include "filesystems/ntfs/driver/NTFSBitmap.h"

#include <bit>

#include "engine/base/Logger.h"
#include "filesystems/LayoutField.h"
#include "filesystems/ntfs/AttributeWalker.h"
#include "filesystems/ntfs/NtfsLayout.h"
#include "filesystems/ntfs/driver/AttributeIo.h"
#include "runtime/core/Mem.h"

using namespace ntfs;

// clusterCount_ is computed from context_, not from the parameter, which has been moved from by
// then; this relies on context_ being declared first. A partial last cluster is dropped: 1003
// sectors at 8 per cluster give 125 clusters.
NTFSBitmap::NTFSBitmap(const u8* record, u32 recordSize, u64 totalSectors, VolumeContext context, u64 zoneStart,
                       u64 zoneEnd)
    : context_(std::move(context)),
      clusterCount_(context_.sectorsPerCluster ? totalSectors / context_.sectorsPerCluster : 0),
      zoneStart_(zoneStart), zoneEnd_(zoneEnd), window_(kWindowWords, 0) {
    context_.bitmap = nullptr; // $Bitmap's own data never grows
    std::vector<u8> copy(record, record + recordSize);
    const u32 first = loadField(copy.data(), &MftRecordHeader::firstAttribute);
    u8* attr = nullptr;
    if (first < recordSize) {
        AttributeWalker walker(copy.data() + first, recordSize - first, context_);
        (void)walker.find(kAttrData, &attr, 0);  // attr stays null when there is none
    }
    if (!attr) {
        Logger::line(kLogError, "DATA attribute of $Bitmap not found!");
        return;
    }
    Ref<DataAttribute> data(new DataAttribute(attr, context_));
    // One bit per cluster: 1,000,000 clusters need at least 125,000 bytes. On failure data_ stays
    // null, so loadWindow and allocate refuse all later work.
    if (!data->valid() || data->resident() || data->dataSize() * 8 < clusterCount_) {
        note("$Bitmap data is damaged or too small for the volume");
        return;
    }
    data_ = data;
}

NTFSBitmap::~NTFSBitmap() { (void)flushWindow(); }  // a failed write is noted there

void NTFSBitmap::note(const char* what) const {
    if (context_.printer) context_.printer->print("NTFSBitmap: ").print(what).eol();
}

// Windows start at multiples of 8192 words. Cluster 300000 lies in word 9375, so start is 8192 and
// the byte offset 32768.
bool NTFSBitmap::loadWindow(u64 w) {
    if (!data_) return false;
    const u64 start = w - w % kWindowWords;
    if (windowStart_ == start) return true;
    // If the write fails, the old window stays loaded and dirty, so the next call tries it again.
    if (!flushWindow()) return false;
    // Until the read succeeds no window is valid. All ones is no multiple of kWindowWords, so it
    // never matches a start.
    windowStart_ = ~u64(0);
    const u64 size = data_->dataSize();
    const u64 offset = start * 4;
    // The last window may be short: of a 40000-byte bitmap the second window holds 7232 bytes, and
    // flushWindow writes back just those.
    const u32 n = offset >= size ? 0 : u32(std::min<u64>(kWindowWords * 4, size - offset));
    // Bytes behind the bitmap's end belong to no cluster: they read as used.
    Mem::fill(window_.data(), 0xFF, kWindowWords * 4);
    if (n && readAttribute(*data_, offset, n, reinterpret_cast<u8*>(window_.data())) != n) {
        Mem::fill(window_.data(), 0, kWindowWords * 4);
        note("cannot read the cluster bitmap");
        return false;
    }
    windowStart_ = start;
    windowBytes_ = n;
    return true;
}

// Only mark sets windowDirty_, after a successful loadWindow, so data_ and windowStart_ are valid
// past the first test.
bool NTFSBitmap::flushWindow() {
    if (!windowDirty_) return true;
    const u64 offset = windowStart_ * 4;
    if (writeAttribute(*data_, offset, windowBytes_, reinterpret_cast<const u8*>(window_.data())) != windowBytes_) {
        note("cannot write the cluster bitmap");
        return false;
    }
    windowDirty_ = false;
    return true;
}

// Cluster 70 is bit 6 of word 2. Clusters past the volume's end count as used, so a search cannot
// pick them.
bool NTFSBitmap::used(u64 cluster) {
    if (cluster >= clusterCount_ || !loadWindow(cluster / 32)) return true;
    return (window_[cluster / 32 - windowStart_] >> (cluster % 32)) & 1;
}

// Does not check c against clusterCount_; callers bound their range first or, like countUsed, mask
// the surplus bits.
u32 NTFSBitmap::word(u64 c) {
    if (!loadWindow(c / 32)) return ~0u;
    return window_[c / 32 - windowStart_];
}

bool NTFSBitmap::mark(u64 first, u64 count, bool set) {
    // Subtracting instead of adding first + count keeps a huge count from wrapping around.
    if (first >= clusterCount_ || count > clusterCount_ - first) return false;
    for (u64 c = first, end = first + count; c < end;) {
        if (!loadWindow(c / 32)) return false;
        u32& w = window_[c / 32 - windowStart_];
        // Whole words go in one step: for clusters 30 to 69, bits 30 and 31 are set singly, 32 to
        // 63 as a word, and 64 to 69 singly.
        if (c % 32 == 0 && end - c >= 32) {
            w = set ? ~0u : 0u;
            c += 32;
        } else {
            const u32 bit = 1u << (c % 32);
            w = set ? (w | bit) : (w & ~bit);
            ++c;
        }
        windowDirty_ = true;
    }
    return true;
}

bool NTFSBitmap::isRangeUsed(u64 first, u64 count) {
    if (first > clusterCount_ || count > clusterCount_ - first) return false;
    for (u64 c = first, end = first + count; c < end;) {
        if (c % 32 == 0 && end - c >= 32) {
            if (word(c) != ~0u) return false;
            c += 32;
        } else {
            if (!used(c)) return false;
            ++c;
        }
    }
    return true;
}

bool NTFSBitmap::isRangeFree(u64 first, u64 count) {
    if (first > clusterCount_ || count > clusterCount_ - first) return false;
    for (u64 c = first, end = first + count; c < end;) {
        if (c % 32 == 0 && end - c >= 32) {
            if (word(c) != 0) return false;
            c += 32;
        } else {
            if (used(c)) return false;
            ++c;
        }
    }
    return true;
}

// Returns the first free run of n clusters, else the longest shorter one, else an empty range; it
// marks nothing. With 10 to 12 and 20 to 29 free, n = 8 gives {20, 8} and n = 16 gives {20, 10}.
ClusterRange NTFSBitmap::findRun(u64 rangeStart, u64 rangeEnd, u64 from, u64 n) {
    ClusterRange best;
    rangeEnd = std::min(rangeEnd, clusterCount_);
    while (rangeStart <= from && from < rangeEnd) {
        if (from % 32 == 0 && from + 32 <= rangeEnd && word(from) == ~0u) {
            from += 32;
            continue;
        }
        if (used(from)) {
            ++from;
            continue;
        }
        const u64 start = from;
        u64 got = 0;
        while (got < n && from < rangeEnd) {
            // A whole word is taken only while 32 or more clusters are still wanted, so got never
            // exceeds n.
            if (from % 32 == 0 && n - got >= 32 && from + 32 <= rangeEnd && word(from) == 0) {
                got += 32;
                from += 32;
            } else if (!used(from)) {
                ++got;
                ++from;
            } else {
                break;
            }
        }
        if (got >= n) return {start, n};
        if (got > best.count) best = {start, got};
        // The run stopped at a used cluster or at rangeEnd, so this cluster needs no second look.
        ++from;
    }
    return best;
}

// The result may be shorter than count, so the caller has to check it and ask again for the rest.
ClusterRange NTFSBitmap::allocate(u64 count, bool mftZone) {
    if (!data_ || count == 0) return {};
    ClusterRange r;
    if (mftZone) {
        r = findRun(zoneStart_, clusterCount_, zoneStart_, count);
        if (r.empty()) r = findRun(0, zoneStart_, 0, count);
    } else {
        if (nextFit_ < clusterCount_ && isRangeFree(nextFit_, count)) r = {nextFit_, count};
        else if (nextFit_ + count <= zoneStart_) r = findRun(0, zoneStart_, nextFit_, count);
        else if (nextFit_ >= zoneEnd_ && nextFit_ + count <= clusterCount_) r = findRun(zoneEnd_, clusterCount_, nextFit_, count);
        if (r.count < count) {
            const ClusterRange low = findRun(0, zoneStart_, 0, count);
            if (low.count > r.count) r = low;
        }
        if (r.count < count) {
            const ClusterRange high = findRun(zoneEnd_, clusterCount_, zoneEnd_, count);
            if (high.count > r.count) r = high;
        }
        // The MFT zone gives up space, halving towards its start, when nothing else is free.
        while (r.empty() && zoneEnd_ > zoneStart_) {
            const u64 end = zoneEnd_;
            // A zone of 1000 to 2000 gives up 1500 to 2000 first, then 1250 to 1500, and so on.
            // The smaller zone stays in force for later calls.
            zoneEnd_ = (zoneEnd_ + zoneStart_) / 2;
            r = findRun(zoneEnd_, end, zoneEnd_, std::min(count, end - zoneEnd_));
        }
    }
    if (r.empty() || r.first + r.count > clusterCount_ || !setRange(r.first, r.count)) return {};
    if (!mftZone) nextFit_ = r.first + r.count < clusterCount_ ? r.first + r.count : 0;
    return r;
}

u64 NTFSBitmap::countUsed() {
    u64 n = 0;
    for (u64 c = 0; c < clusterCount_; c += 32) {
        u32 w = word(c);
        // With 100 clusters the last word covers 96 to 99, so the mask is 0xF and padding bits are
        // not counted.
        if (clusterCount_ - c < 32) w &= (1u << (clusterCount_ - c)) - 1;
        n += std::popcount(w);
    }
    return n;
}
