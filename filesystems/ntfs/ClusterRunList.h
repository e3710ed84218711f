#pragma once
// The NTFS analyzer's run list: runs {first cluster, count, sparse} covering VCN 0
// upwards without holes.
#include <vector>

#include "filesystems/ntfs/MappingPairs.h"

namespace ntfs {
// (In a namespace: the FAT code has a ClusterRun of its own.)
struct ClusterRun {
    u64 first = 0; // LCN; meaningless for a sparse run
    u64 count = 0;
    bool sparse = false;
};
} // namespace ntfs

class ClusterRunList {
public:
    static constexpr u64 kNone = ~u64(0);

    ClusterRunList() = default;
    explicit ClusterRunList(std::vector<ntfs::ClusterRun> runs) : runs_(std::move(runs)) {}
    static ClusterRunList fromPieces(const std::vector<ntfs::RunPiece>& pieces);
    std::vector<ntfs::RunPiece> pieces() const;

    const std::vector<ntfs::ClusterRun>& runs() const noexcept { return runs_; }
    [[nodiscard]] bool empty() const noexcept { return runs_.empty(); }
    [[nodiscard]] size_t size() const noexcept { return runs_.size(); }
    void append(ntfs::ClusterRun r) { runs_.push_back(r); }

    // Sum of the counts of the runs selected by their sparse flag.
    [[nodiscard]] u64 total(bool countSparse = true, bool countReal = true) const;
    // LCN of vcn; kNone in a sparse run or behind the last run.
    [[nodiscard]] u64 clusterAt(u64 vcn) const;
    // Sparse flag of the run holding vcn; false behind the last run.
    [[nodiscard]] bool sparseAt(u64 vcn) const;
    // Joins neighbours: sparse with sparse, real with real when contiguous.
    void merge();
    // Removes and returns the runs from vcn on (a straddling run is cut).
    ClusterRunList splitAt(u64 vcn);

private:
    std::vector<ntfs::ClusterRun> runs_;
};
