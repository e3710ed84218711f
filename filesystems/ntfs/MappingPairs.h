#pragma once
// The mapping pairs of a non-resident attribute: the on-disk form of its run list.
// Each run is a header byte (low nibble L = bytes of the cluster count, high nibble F =
// bytes of the signed LCN offset from the previous real run), the count and the offset;
// a header of 0 ends the list. A run without offset bytes is sparse (no clusters).
#include <vector>

#include "runtime/core/Types.h"

namespace ntfs {

struct RunPiece {
    u64 count = 0;
    u64 lcn = 0; // meaningless for a sparse run
    bool sparse = false;
};

enum class PairsError {
    None,
    FieldSize,    // a length nibble of 0 or above 8, or an offset nibble above 8
    Truncated,    // a run's fields run past the pairs
    ZeroCount,    // a run of 0 clusters
    OutsideVolume,// a real run that does not lie inside the volume's clusters
    TooLarge,     // the clusters add up past 2^63
};

// Decodes pairs[0 .. length). clusterCount > 0 bounds every real run to the volume. A
// run whose LCN comes out as all ones is the older sparse form and counts as sparse.
PairsError decodeMappingPairs(const u8* pairs, u32 length, u64 clusterCount, std::vector<RunPiece>* out);
// Text of an error for log lines.
[[nodiscard]] const char* pairsErrorText(PairsError e);

// Bytes the encoded list needs, including the terminating 0.
[[nodiscard]] u32 encodedPairsSize(const RunPiece* runs, size_t n, bool legacySparse = false);
// Encodes into out (room bytes); runs of 0 clusters are left out, an empty list is the
// single terminating 0. legacySparse writes a sparse run as a real run at LCN all ones
// (volumes before NTFS 3.0). Answers the bytes written, or 0 when room is too small.
[[nodiscard]] u32 encodeMappingPairs(const RunPiece* runs, size_t n, u8* out, u32 room, bool legacySparse = false);

} // namespace ntfs
