/*
 * Transfers byte ranges between memory and an attribute's cluster runs. Attributes that fail
 * direct() are passed to DataAttribute; for the others eachPiece cuts the range into pieces of up
 * to 16 clusters and lets a lambda move each one. The first failed piece ends the transfer, and
 * the result counts only the pieces before it. The direct path neither allocates clusters nor
 * changes the attribute's sizes, so a caller that extends the data does both itself, as
 * BitmapAttribute::grow shows.
 */
#include "filesystems/ntfs/driver/AttributeIo.h"

#include <algorithm>
#include <vector>

#include "runtime/core/Mem.h"

namespace {

constexpr u64 kChunkClusters = 16;

[[nodiscard]] bool direct(const DataAttribute& attr) {
    // The cluster size must be nonzero because eachPiece divides by it.
    return attr.valid() && !attr.resident() && attr.runs() && !attr.runs()->compressed() && attr.runs()->clusterBytes();
}

// One pass over [position, position + length) in pieces of whole clusters.
template <class Fn>
[[nodiscard]] u64 eachPiece(DataAttribute& attr, u64 position, u64 length, Fn fn) {
    DataRuns& runs = *attr.runs();
    const u64 cs = runs.clusterBytes();
    const u64 allocated = runs.totalClusters() * cs;
    if (position >= allocated) return 0;
    length = std::min(length, allocated - position);
    std::vector<u8> buffer(kChunkClusters * cs);
    u64 done = 0;
    while (done < length) {
        const u64 at = position + done, vcn = at / cs, skip = at % cs;
        // With 4096-byte clusters, position 5000 and length 10000 give vcn 1, skip 904 and 3
        // clusters. Only the first piece can have a skip, as a full piece ends on a cluster
        // boundary.
        const u64 clusters = std::min<u64>(kChunkClusters, (skip + (length - done) + cs - 1) / cs);
        const u64 n = std::min(clusters * cs - skip, length - done);
        if (!fn(runs, vcn, u32(clusters), buffer.data(), skip, n, done)) break;
        done += n;
    }
    return done;
}

} // namespace

[[nodiscard]] u64 readAttribute(DataAttribute& attr, u64 position, u64 length, u8* out) {
    if (!direct(attr)) return attr.read(position, length, out);
    const u64 initialized = attr.initializedSize();
    const u64 done = eachPiece(attr, position, length,
                               [&](DataRuns& runs, u64 vcn, u32 clusters, u8* buffer, u64 skip, u64 n, u64 at) {
                                   if (runs.read(vcn, clusters, buffer) != clusters) return false;
                                   Mem::copy(out + at, buffer + skip, n);
                                   return true;
                               });
    // Clusters behind the initialized size may hold old disk contents. With position 0, 4096 bytes
    // done and 1000 initialized, bytes 1000 to 4095 are cleared.
    if (position + done > initialized) {
        const u64 from = initialized > position ? initialized - position : 0;
        Mem::fill(out + from, 0, done - from);
    }
    return done;
}

[[nodiscard]] u64 writeAttribute(DataAttribute& attr, u64 position, u64 length, const u8* in) {
    if (!direct(attr)) return attr.write(position, length, in);
    const u64 cs = attr.runs()->clusterBytes();
    return eachPiece(attr, position, length, [&](DataRuns& runs, u64 vcn, u32 clusters, u8* buffer, u64 skip, u64 n, u64 at) {
        // Clusters only partly written keep their other bytes.
        if ((skip || n % cs) && runs.read(vcn, clusters, buffer) != clusters) return false;
        Mem::copy(buffer + skip, in + at, n);
        return runs.write(vcn, clusters, buffer) == clusters;
    });
}
