#pragma once
// The run list of one non-resident attribute of the NTFS driver: decoded from the
// mapping pairs, read and written cluster by cluster (plain, sparse and LZNT1
// compressed in units of 16 clusters), grown and shrunk through the cluster bitmap, and
// encoded again. A DataRun with LCN 0 is sparse: cluster 0 holds the boot sector and
// never belongs to an attribute the driver touches.
#include <vector>

#include "filesystems/ntfs/BoundedArray.h"
#include "filesystems/ntfs/MappingPairs.h"
#include "filesystems/ntfs/VolumeContext.h"

struct DataRun {
    u64 clusterCount = 0;
    u64 lcn = 0; // 0: sparse
    [[nodiscard]] bool sparse() const noexcept { return lcn == 0; }
};
static_assert(sizeof(DataRun) == 16);

// Decodes mapping pairs into runs with the checks of the decoder (field sizes, counts
// above 0, runs inside the context's volume, no read past the pairs); a real run at
// cluster 0 is refused too. False, with a line on the context's printer, for damage;
// out is then empty.
[[nodiscard]] bool decodeRunsInto(const u8* pairs, u32 length, const VolumeContext& context, BoundedArray<DataRun>& out,
                    u64* totalClusters);

class DataRuns : public virtual Object {
public:
    // Decodes pairs (null or length 0: an empty list). A damaged list leaves the object
    // empty and not valid().
    DataRuns(const u8* pairs, u32 length, bool compressed, VolumeContext context);

    [[nodiscard]] bool valid() const noexcept { return valid_; }
    [[nodiscard]] bool compressed() const noexcept { return compressed_; }
    [[nodiscard]] u64 totalClusters() const noexcept { return total_; }
    [[nodiscard]] u32 runCount() const noexcept { return runs_.count(); }
    // An empty run {0, 0} for i >= runCount().
    DataRun runAt(u32 i) const { return i < runs_.count() ? runs_.at(i) : DataRun{}; }
    [[nodiscard]] u32 clusterBytes() const noexcept { return clusterBytes_; }

    // Clusters delivered into out (count x cluster bytes). Compressed lists read whole
    // units of 16 clusters from a unit boundary.
    [[nodiscard]] u64 read(u64 firstVcn, u32 count, u8* out);
    // Clusters written from in. Compressed lists write whole units from a unit boundary,
    // reshaping each unit's runs to what its compressed form needs. A sparse run of a
    // plain list is not written (the write stops there).
    [[nodiscard]] u64 write(u64 firstVcn, u32 count, const u8* in);
    // Grows (through the bitmap, possibly short) or shrinks the allocation; answers the
    // new total.
    [[nodiscard]] u64 setClusterCount(u64 count, bool mftZone);
    u64 freeAll() { return setClusterCount(0, false); }
    // The mapping pairs of the list, terminating 0 included; runs of 0 clusters are left
    // out.
    std::vector<u8> encodeDataRuns() const;

    void setBitmap(Ref<ClusterAllocator> bitmap) { context_.bitmap = std::move(bitmap); }

private:
    struct Place {
        u32 run;
        u64 offset; // clusters into the run
    };
    [[nodiscard]] bool locate(u64 vcn, Place* out) const;
    // Storage transfer of clusters at lcn.
    [[nodiscard]] u64 transfer(u64 lcn, u64 clusters, u8* buffer, bool write);
    [[nodiscard]] u64 readPlain(u64 firstVcn, u64 count, u8* out);
    [[nodiscard]] u64 writePlain(u64 firstVcn, u64 count, const u8* in);
    [[nodiscard]] bool readUnit(u64 unitVcn, u8* out);
    [[nodiscard]] bool writeUnit(u64 unitVcn, const u8* in);
    // Makes vcn the start of a run (cuts the run that straddles it).
    void splitAt(u64 vcn);
    void mergeNeighbours();
    void logRuns() const;
    void recount();

    VolumeContext context_;
    bool compressed_;
    bool valid_ = true;
    u32 clusterBytes_;
    BoundedArray<DataRun> runs_;
    u64 total_ = 0;
};
