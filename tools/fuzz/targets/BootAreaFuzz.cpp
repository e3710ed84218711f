// Boot-area identification over any first bytes of a volume.
#include <vector>

#include "filesystems/FileSystem.h"
#include "tools/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    fuzzQuietLog();
    // An exact-size copy, so that a read past the given length is caught.
    std::vector<u8> copy(data, data + size);
    BootAreaInfo info;
    (void)FileSystem::identifyBootArea(copy.data(), u32(copy.size()), &info);  // any answer; the reads count
    return 0;
}
