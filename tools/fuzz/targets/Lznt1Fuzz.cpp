// LZNT1: decompressing any bytes, and compressing any unit back to the same bytes.
#include <vector>

#include "filesystems/ntfs/Lznt1.h"
#include "runtime/core/Mem.h"
#include "tools/fuzz/FuzzDevice.h"

using namespace ntfs;

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size < 1) return 0;
    std::vector<u8> in(data + 1, data + size);
    std::vector<u8> out((data[0] & 1) ? 65536 : 8192);
    (void)lznt1DecompressBuffer(in.data(), u32(in.size()), out.data(), u32(out.size()));  // damage may fail it

    // The round trip on units of 512-byte clusters (larger units only cost time).
    constexpr u32 clusterBytes = 512;
    constexpr u32 unitBytes = clusterBytes * kCompressionUnitClusters;

    std::vector<u8> unit(unitBytes, 0);
    Mem::copy(unit.data(), in.data(), in.size() < unitBytes ? in.size() : unitBytes);
    const std::vector<u8> plain = unit;
    const u32 clusters = lznt1Compress(unit.data(), clusterBytes);
    if (clusters > kCompressionUnitClusters) fuzzFail("compressed to more clusters than a unit");
    if (clusters == kCompressionUnitClusters) {
        if (unit != plain) fuzzFail("a unit stored plain was changed");
        return 0;
    }
    if (!lznt1Decompress(unit.data(), clusterBytes)) fuzzFail("own compressed unit does not decompress");
    if (unit != plain) fuzzFail("round trip changed the unit");
    return 0;
}
