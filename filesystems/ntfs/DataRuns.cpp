/*
 * Maps the virtual clusters of one attribute to volume clusters and moves data between them and
 * the caller's memory. Mapping pairs become the run array once, at construction; read() and
 * write() clamp the request to total_ and then go either straight through readPlain() and
 * writePlain() or unit by unit through readUnit() and writeUnit(), and both ways end in
 * transfer(). Compressed writes and setClusterCount() reshape the same array with splitAt() and
 * mergeNeighbours(), and total_ has to match its sum because the bounds checks rely on it. The new
 * layout exists in memory until a caller stores what encodeDataRuns() returns.
 */
#include "filesystems/ntfs/DataRuns.h"

#include "filesystems/ntfs/Lznt1.h"
#include "runtime/core/Mem.h"

using namespace ntfs;

namespace {

constexpr u64 kUnit = kCompressionUnitClusters;
// Storage blocks per request at most, so that counts stay well inside 32 bits.
constexpr u64 kMaxBlocksPerRequest = 1u << 16;

void say(const VolumeContext& c, const char* what) {
    if (c.printer) c.printer->print("DataRuns: ").print(what).eol();
}

} // namespace

[[nodiscard]] bool decodeRunsInto(const u8* pairs, u32 length, const VolumeContext& context, BoundedArray<DataRun>& out,
                    u64* totalClusters) {
    (void)out.resize(0);  // shrinking always succeeds
    *totalClusters = 0;
    if (!pairs || length == 0) return true;
    std::vector<RunPiece> pieces;
    const PairsError e = decodeMappingPairs(pairs, length, context.clusterCount, &pieces);
    if (e != PairsError::None) {
        say(context, pairsErrorText(e));
        return false;
    }
    if (!out.resize(u32(pieces.size()))) return false;
    u64 total = 0;
    for (u32 i = 0; i < pieces.size(); ++i) {
        // The pair decoder accepts a real run at LCN 0, but DataRun uses that value to mean
        // sparse. Taken over as it is, the run would turn into a hole that reads as zeros.
        if (!pieces[i].sparse && pieces[i].lcn == 0) {
            say(context, "run at cluster 0");
            (void)out.resize(0);  // shrinking always succeeds
            return false;
        }
        out.at(i) = DataRun{pieces[i].count, pieces[i].sparse ? 0 : pieces[i].lcn};
        total += pieces[i].count;
    }
    *totalClusters = total;
    return true;
}

// context_ is declared before clusterBytes_ and so initialized first; the size must come from the
// member, since the parameter has been moved from by then. A cluster size of 0 makes the list
// invalid before anything is decoded, and later code can divide by sizes derived from it.
DataRuns::DataRuns(const u8* pairs, u32 length, bool compressed, VolumeContext context)
    : context_(std::move(context)), compressed_(compressed), clusterBytes_(context_.clusterBytes()) {
    valid_ = clusterBytes_ != 0 && decodeRunsInto(pairs, length, context_, runs_, &total_);
}

void DataRuns::recount() {
    total_ = 0;
    for (u32 i = 0; i < runs_.count(); ++i) total_ += runs_.at(i).clusterCount;
}

// Walks the runs, adding up their lengths. With runs of 10 and 6 clusters, VCN 12 gives run 1,
// offset 2. A run of 0 clusters is never the answer, and a VCN at or behind the end gives false
// with out untouched.
bool DataRuns::locate(u64 vcn, Place* out) const {
    u64 start = 0;
    for (u32 i = 0; i < runs_.count(); ++i) {
        const u64 n = runs_.at(i).clusterCount;
        if (vcn < start + n) {
            *out = {i, vcn - start};
            return true;
        }
        start += n;
    }
    return false;
}

// Converts clusters to storage blocks and splits the transfer into bounded requests. With
// 4096-byte clusters on 512-byte blocks, 10000 clusters are 80000 blocks, moved as 65536 and then
// 14464. LCN 0 is refused so that a sparse run can never reach cluster 0 of the volume. The
// cluster size must be a multiple of the block size.
u64 DataRuns::transfer(u64 lcn, u64 clusters, u8* buffer, bool write) {
    if (!context_.storage || lcn == 0) return 0;
    const u32 block = context_.storage->blockSize();
    if (block == 0 || clusterBytes_ % block != 0) return 0;
    const u64 perCluster = clusterBytes_ / block;
    u64 first = lcn * perCluster, left = clusters * perCluster, done = 0;
    while (left) {
        const u32 n = u32(left < kMaxBlocksPerRequest ? left : kMaxBlocksPerRequest);
        IoBuffer io(buffer + done * block);
        const u32 moved = write ? context_.storage->write(first, n, io, 0) : context_.storage->read(first, n, io, 0);
        done += moved;
        if (moved != n) break;
        first += n;
        left -= n;
    }
    // Rounds down to whole clusters: 20 blocks moved at 8 per cluster count as 2 clusters.
    return done / perCluster;
}

// Takes one piece from each run it crosses and fills holes with zeros without touching storage.
// With 10 real clusters followed by 6 sparse ones, reading 5 from VCN 8 transfers 2 and zeroes 3.
// A short transfer ends the loop, so the answer counts an unbroken stretch from firstVcn.
u64 DataRuns::readPlain(u64 firstVcn, u64 count, u8* out) {
    Place p{};
    if (!locate(firstVcn, &p)) return 0;
    u64 done = 0;
    // The offset applies to the first run only; later runs are entered at their start.
    for (u32 i = p.run; i < runs_.count() && done < count; ++i, p.offset = 0) {
        const DataRun r = runs_.at(i);
        const u64 piece = r.clusterCount - p.offset < count - done ? r.clusterCount - p.offset : count - done;
        u8* dst = out + done * clusterBytes_;
        if (r.sparse()) {
            Mem::fill(dst, 0, piece * clusterBytes_);
        } else {
            const u64 got = transfer(r.lcn + p.offset, piece, dst, false);
            done += got;
            if (got != piece) break;
            continue;
        }
        done += piece;
    }
    return done;
}

u64 DataRuns::writePlain(u64 firstVcn, u64 count, const u8* in) {
    Place p{};
    if (!locate(firstVcn, &p)) return 0;
    u64 done = 0;
    for (u32 i = p.run; i < runs_.count() && done < count; ++i, p.offset = 0) {
        const DataRun r = runs_.at(i);
        if (r.sparse()) {
            say(context_, "write into a sparse run refused");
            break;
        }
        const u64 piece = r.clusterCount - p.offset < count - done ? r.clusterCount - p.offset : count - done;
        // The cast only satisfies the signature transfer() shares with reading; with write set,
        // the buffer is the source.
        const u64 put = transfer(r.lcn + p.offset, piece, const_cast<u8*>(in + done * clusterBytes_), true);
        done += put;
        if (put != piece) break;
    }
    return done;
}

u64 DataRuns::read(u64 firstVcn, u32 count, u8* out) {
    if (!valid_ || firstVcn >= total_ || !out) return 0;
    // Comparing with the clusters left avoids the sum firstVcn + count, which could wrap.
    const u64 n = count < total_ - firstVcn ? count : total_ - firstVcn;
    if (!compressed_) return readPlain(firstVcn, n, out);
    if (firstVcn % kUnit) return 0;
    u64 done = 0;
    for (; done < n; done += kUnit) {
        if (!readUnit(firstVcn + done, out + done * clusterBytes_)) break;
    }
    // done advances in steps of 16 and can pass n at the end of the list: for 20 clusters it
    // reaches 32, and the answer is 20.
    return done < n ? done : n;
}

// The number of real clusters tells how the unit is stored: none means a hole and leaves the zeros
// of the fresh buffer, all of them means plain data, and anything between means LZNT1 data
// followed by a sparse tail. The last unit of a list may be shorter than 16 clusters.
bool DataRuns::readUnit(u64 unitVcn, u8* out) {
    std::vector<u8> unit(kUnit * clusterBytes_, 0);
    const u64 inUnit = total_ - unitVcn < kUnit ? total_ - unitVcn : kUnit;
    // The unit's real clusters, which must come before its sparse tail.
    u64 real = 0;
    bool tail = false;
    for (u64 v = 0; v < inUnit; ++v) {
        Place p{};
        if (!locate(unitVcn + v, &p)) return false;
        const bool sparse = runs_.at(p.run).sparse();
        if (!sparse && tail) {
            say(context_, "compression unit with clusters behind its sparse part");
            return false;
        }
        tail = tail || sparse;
        if (!sparse) ++real;
    }
    if (real && readPlain(unitVcn, real, unit.data()) != real) return false;
    // Damage is logged but does not fail the read: the caller gets what was decoded before it,
    // with zeros behind.
    if (real < inUnit && real > 0 && !lznt1Decompress(unit.data(), clusterBytes_))
        say(context_, "damaged compressed data");
    Mem::copy(out, unit.data(), inUnit * clusterBytes_);
    return true;
}

// Does nothing when vcn already starts a run or lies at the end of the list. Cutting 10 clusters
// at LCN 100 at offset 4 gives 4 at 100 and 6 at 104. The tail is computed before the run is
// shortened, and the insertion comes last because it may move the elements r refers to.
void DataRuns::splitAt(u64 vcn) {
    Place p{};
    if (!locate(vcn, &p) || p.offset == 0) return;
    DataRun& r = runs_.at(p.run);
    const DataRun tail{r.clusterCount - p.offset, r.sparse() ? 0 : r.lcn + p.offset};
    r.clusterCount = p.offset;
    runs_.insertAt(p.run + 1, tail);
}

// Joins holes with holes and real runs that are contiguous on the volume, and drops runs of 0
// clusters. The index stays put after a removal, so a merged run is compared with its next
// neighbour too.
void DataRuns::mergeNeighbours() {
    for (u32 i = 0; i + 1 < runs_.count();) {
        DataRun& a = runs_.at(i);
        const DataRun b = runs_.at(i + 1);
        const bool join = b.clusterCount == 0 || (a.sparse() && b.sparse()) ||
                          (!a.sparse() && !b.sparse() && a.lcn + a.clusterCount == b.lcn);
        if (a.clusterCount == 0) {
            runs_.removeAt(i);
        } else if (join) {
            a.clusterCount += b.clusterCount;
            runs_.removeAt(i + 1);
        } else {
            ++i;
        }
    }
    if (runs_.count() == 1 && runs_.at(0).clusterCount == 0) runs_.removeAt(0);
}

void DataRuns::logRuns() const {
    if (!context_.printer) return;
    for (u32 i = 0; i < runs_.count(); ++i)
        context_.printer->print(i).print(": ").print(runs_.at(i).lcn).print(" ").print(runs_.at(i).clusterCount).eol();
}

// Compresses a copy of the data, gives the unit exactly the clusters the result needs, and only
// then writes. The unit must lie wholly inside the list, and a bitmap is required because clusters
// may be released or allocated.
bool DataRuns::writeUnit(u64 unitVcn, const u8* in) {
    if (!context_.bitmap || total_ - unitVcn < kUnit) return false;
    std::vector<u8> unit(in, in + kUnit * clusterBytes_);
    const u64 needed = lznt1Compress(unit.data(), clusterBytes_);
    logRuns();
    // After both cuts no run crosses a unit boundary, so the runs collected below can be replaced
    // without touching neighbouring units.
    splitAt(unitVcn);
    splitAt(unitVcn + kUnit);
    Place p{};
    if (!locate(unitVcn, &p)) {
        say(context_, "a compressed unit lies outside the runs");
        return false;
    }
    // The unit's runs now are runs [first, last).
    const u32 first = p.run;
    u32 last = first;
    std::vector<DataRun> real;
    u64 realCount = 0;
    for (u64 v = 0; v < kUnit; ++last) {
        const DataRun r = runs_.at(last);
        if (!r.sparse()) {
            real.push_back(r);
            realCount += r.clusterCount;
        }
        v += r.clusterCount;
    }
    // Too few clusters: the old ones are released first, so the allocator can use them again for
    // the new set, which may come in several pieces.
    if (realCount < needed) {
        for (const DataRun& r : real) context_.bitmap->release(r.lcn, r.clusterCount);
        real.clear();
        for (u64 got = 0; got < needed;) {
            const ClusterRange c = context_.bitmap->allocate(needed - got, false);
            if (c.empty() || c.first == 0) {
                for (const DataRun& r : real) context_.bitmap->release(r.lcn, r.clusterCount);
                // The unit loses its clusters; it reads as zeros until written again.
                for (u32 i = first; i < last; ++i) runs_.at(i).lcn = 0;
                mergeNeighbours();
                say(context_, "no clusters for a compressed unit");
                return false;
            }
            if (!real.empty() && real.back().lcn + real.back().clusterCount == c.first)
                real.back().clusterCount += c.count;
            else
                real.push_back({c.count, c.first});
            got += c.count;
        }
    } else {
        // Enough clusters: the leading ones stay and the surplus is released. With real runs of 4
        // and 3 and 5 needed, 4 and 1 stay and 2 are released.
        u64 keep = needed;
        for (DataRun& r : real) {
            const u64 k = r.clusterCount < keep ? r.clusterCount : keep;
            if (k < r.clusterCount) context_.bitmap->release(r.lcn + k, r.clusterCount - k);
            r.clusterCount = k;
            keep -= k;
        }
    }
    // Removing from the back keeps the indices of the remaining runs valid.
    for (u32 i = last; i > first; --i) runs_.removeAt(i - 1);
    u32 at = first;
    for (const DataRun& r : real)
        if (r.clusterCount) runs_.insertAt(at++, r);
    // The hole fills the unit up to 16 clusters, so the VCNs behind it do not shift. It also marks
    // the unit as compressed for readUnit(); a unit needing all 16 gets no hole and is read as
    // plain.
    if (needed < kUnit) runs_.insertAt(at, DataRun{kUnit - needed, 0});
    mergeNeighbours();
    recount();
    logRuns();
    // Has to follow the reshaping, since writePlain() finds its target clusters through runs_.
    return writePlain(unitVcn, needed, unit.data()) == needed;
}

u64 DataRuns::write(u64 firstVcn, u32 count, const u8* in) {
    if (!valid_ || firstVcn >= total_ || !in) return 0;
    const u64 n = count < total_ - firstVcn ? count : total_ - firstVcn;
    if (!compressed_) return writePlain(firstVcn, n, in);
    // Tested after clamping, so a request reaching into a short last unit is refused whole: with
    // 40 clusters in the list, writing 16 from VCN 32 leaves n at 8 and answers 0.
    if (firstVcn % kUnit || n % kUnit) return 0;
    u64 done = 0;
    for (; done < n; done += kUnit)
        if (!writeUnit(firstVcn + done, in + done * clusterBytes_)) break;
    return done;
}

u64 DataRuns::setClusterCount(u64 count, bool mftZone) {
    if (!valid_ || count == total_) return total_;
    if (count < total_) {
        // The cut makes the new end a run boundary, so whole runs can be dropped from the back.
        splitAt(count);
        Place p{};
        if (locate(count, &p)) {
            for (u32 i = runs_.count(); i > p.run; --i) {
                const DataRun r = runs_.at(i - 1);
                if (!r.sparse() && context_.bitmap) context_.bitmap->release(r.lcn, r.clusterCount);
                runs_.removeAt(i - 1);
            }
        }
        recount();
        return total_;
    }
    if (!context_.bitmap) return total_;
    // The allocator may deliver less than asked for, so it is called until the total is reached or
    // a range is unusable; the total then stays at what was added.
    while (total_ < count) {
        const ClusterRange c = context_.bitmap->allocate(count - total_, mftZone);
        if (c.empty() || c.first == 0 || (context_.clusterCount && c.first + c.count > context_.clusterCount)) break;
        // Only a real run grows into the new clusters; a sparse run keeps its hole.
        const bool extends = runs_.count() && !runs_.at(runs_.count() - 1).sparse() &&
                             runs_.at(runs_.count() - 1).lcn + runs_.at(runs_.count() - 1).clusterCount == c.first;
        // Without the sparse test, a hole of 16 clusters (LCN 0) would seem to continue at cluster
        // 16 and swallow the newly allocated range.
        if (extends) runs_.at(runs_.count() - 1).clusterCount += c.count;
        else if (!runs_.append(DataRun{c.count, c.first})) break;
        total_ += c.count;
    }
    return total_;
}

std::vector<u8> DataRuns::encodeDataRuns() const {
    std::vector<RunPiece> pieces;
    for (u32 i = 0; i < runs_.count(); ++i) {
        const DataRun r = runs_.at(i);
        pieces.push_back({r.clusterCount, r.lcn, r.sparse()});
    }
    std::vector<u8> out(encodedPairsSize(pieces.data(), pieces.size()));
    (void)encodeMappingPairs(pieces.data(), pieces.size(), out.data(), u32(out.size()));  // sized just above
    return out;
}
