/*
 * Converts, queries and edits a run list in which a run's VCN is not stored but follows from its
 * position: it is the sum of the counts before it. Lookups therefore walk from the front and
 * subtract each count, and every edit must keep the runs in VCN order.
 */
#include "filesystems/ntfs/ClusterRunList.h"

ClusterRunList ClusterRunList::fromPieces(const std::vector<ntfs::RunPiece>& pieces) {
    std::vector<ntfs::ClusterRun> runs;
    runs.reserve(pieces.size());
    for (const ntfs::RunPiece& p : pieces) runs.push_back({p.lcn, p.count, p.sparse});
    return ClusterRunList(std::move(runs));
}

std::vector<ntfs::RunPiece> ClusterRunList::pieces() const {
    std::vector<ntfs::RunPiece> out;
    out.reserve(runs_.size());
    // RunPiece takes the count before the cluster, the reverse of ClusterRun's order.
    for (const ntfs::ClusterRun& r : runs_) out.push_back({r.count, r.first, r.sparse});
    return out;
}

u64 ClusterRunList::total(bool countSparse, bool countReal) const {
    u64 sum = 0;
    for (const ntfs::ClusterRun& r : runs_)
        if (r.sparse ? countSparse : countReal) sum += r.count;
    return sum;
}

u64 ClusterRunList::clusterAt(u64 vcn) const {
    for (const ntfs::ClusterRun& r : runs_) {
        // With runs {100, 4}, a sparse 8 and {200, 2}, VCN 13 becomes 9, then 1, and gives cluster
        // 201; VCN 5 is sparse.
        if (vcn < r.count) return r.sparse ? kNone : r.first + vcn;
        vcn -= r.count;
    }
    return kNone;
}

bool ClusterRunList::sparseAt(u64 vcn) const {
    for (const ntfs::ClusterRun& r : runs_) {
        if (vcn < r.count) return r.sparse;
        vcn -= r.count;
    }
    return false;
}

void ClusterRunList::merge() {
    for (size_t i = 0; i + 1 < runs_.size();) {
        ntfs::ClusterRun& a = runs_[i];
        const ntfs::ClusterRun& b = runs_[i + 1];
        const bool join = a.sparse == b.sparse && (a.sparse || a.first + a.count == b.first);
        if (join) {
            // i stays put after a join, so the grown run meets its next neighbour too: {10, 4},
            // {14, 2}, {16, 1} end as {10, 7}.
            a.count += b.count;
            runs_.erase(runs_.begin() + long(i) + 1);
        } else {
            ++i;
        }
    }
}

ClusterRunList ClusterRunList::splitAt(u64 vcn) {
    u64 start = 0;
    for (size_t i = 0; i < runs_.size(); ++i) {
        ntfs::ClusterRun& r = runs_[i];
        if (vcn < start + r.count) {
            // Cutting {100, 4} at VCN 1 leaves {100, 1} and returns {101, 3}. At k = 0 the run
            // moves whole.
            const u64 k = vcn - start;
            std::vector<ntfs::ClusterRun> tail;
            size_t from = i;
            if (k > 0) {
                tail.push_back({r.sparse ? r.first : r.first + k, r.count - k, r.sparse});
                r.count = k;
                from = i + 1;
            }
            tail.insert(tail.end(), runs_.begin() + long(from), runs_.end());
            runs_.erase(runs_.begin() + long(from), runs_.end());
            return ClusterRunList(std::move(tail));
        }
        start += r.count;
    }
    return {};
}
