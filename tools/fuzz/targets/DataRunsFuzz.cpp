// NTFS mapping pairs: decoding any bytes, and encoding what decoded back to the same runs.
#include <vector>

#include "filesystems/ntfs/ClusterRunList.h"
#include "filesystems/ntfs/DataRuns.h"
#include "filesystems/ntfs/MappingPairs.h"
#include "runtime/core/Mem.h"
#include "tools/fuzz/FuzzDevice.h"

using namespace ntfs;

namespace {
// The driver's run list: what it decodes encodes to pairs that decode to the same runs.
void checkDriverRuns(const std::vector<u8>& pairs, u64 clusterCount) {
    VolumeContext context;
    context.sectorsPerCluster = 8;
    context.bytesPerSector = 512;
    context.mftRecordSize = 1024;
    // A count of zero becomes 2^56 - 1, the largest value the caller's shifted count can take, so
    // the context has a limit in either case.
    context.clusterCount = clusterCount ? clusterCount : ~u64(0) >> 8;
    auto first = makeRef<DataRuns>(pairs.data(), u32(pairs.size()), false, context);
    // Arbitrary bytes may be refused. Only runs that decoded owe a round trip, and from here on a
    // refusal is a failure.
    if (!first->valid()) return;
    const std::vector<u8> encoded = first->encodeDataRuns();
    auto second = makeRef<DataRuns>(encoded.data(), u32(encoded.size()), false, context);
    if (!second->valid()) fuzzFail("the driver's encoded runs do not decode");
    // The counts are compared ahead of the loop because it indexes both lists by the first one's
    // count.
    if (second->runCount() != first->runCount() || second->totalClusters() != first->totalClusters())
        fuzzFail("the driver's round trip changed the runs");
    for (u32 i = 0; i < first->runCount(); ++i)
        if (first->runAt(i).lcn != second->runAt(i).lcn || first->runAt(i).clusterCount != second->runAt(i).clusterCount)
            fuzzFail("the driver's round trip changed a run");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size < 8) return 0;
    // The shift drops data[0], the low byte of the little-endian value, so the legacy bit taken
    // from it below leaves the cluster count unaffected.
    const u64 clusterCount = le64(data) >> 8; // 0: runs unbounded
    const bool legacy = data[0] & 1;
    std::vector<u8> pairs(data + 8, data + size);
    checkDriverRuns(pairs, clusterCount);
    std::vector<RunPiece> runs;
    if (decodeMappingPairs(pairs.data(), u32(pairs.size()), clusterCount, &runs) != PairsError::None) return 0;
    ClusterRunList list = ClusterRunList::fromPieces(runs);
    (void)list.total();

    // The computed size is both the buffer's size and the limit given to the encoder, and the
    // encoder must fill it exactly.
    const u32 need = encodedPairsSize(runs.data(), runs.size(), legacy);
    std::vector<u8> encoded(need);
    if (encodeMappingPairs(runs.data(), runs.size(), encoded.data(), need, legacy) != need)
        fuzzFail("encoding took other than its computed size");
    std::vector<RunPiece> again;
    // Decoding uses the same cluster count as the first time, so runs that passed its bounds once
    // have to pass again.
    if (decodeMappingPairs(encoded.data(), need, clusterCount, &again) != PairsError::None)
        fuzzFail("encoded runs do not decode");
    if (again.size() != runs.size()) fuzzFail("round trip changed the run count");
    for (size_t i = 0; i < runs.size(); ++i) {
        if (again[i].count != runs[i].count || again[i].sparse != runs[i].sparse)
            fuzzFail("round trip changed a run");
        // A sparse run has no place on the volume, so its lcn is not compared; its length and
        // sparse flag were checked above.
        if (!runs[i].sparse && again[i].lcn != runs[i].lcn) fuzzFail("round trip moved a run");
    }
    return 0;
}
