// The boot-configuration hive patch over any bytes: a hive it calls damaged or without
// a matching element comes back unchanged, and a patched hive patches again cleanly.
#include <vector>

#include "engine/mbr/BcdHive.h"
#include "runtime/core/Mem.h"
#include "tools/fuzz/FuzzDevice.h"
#include "tools/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    fuzzQuietLog();
    if (size < 16) return 0;
    std::vector<BcdRewrite> rules(1);
    rules[0].oldSignature = le32(data);
    rules[0].newSignature = le32(data + 4);
    rules[0].newOffset = le64(data + 8) & 0xFFFFFFFFFFull;
    std::vector<u8> hive(data + 16, data + size);
    const std::vector<u8> before = hive;
    const HivePatchResult r = patchHiveElements(hive.data(), u32(hive.size()), rules);
    if (r != HivePatchResult::kChanged && hive != before) fuzzFail("an unpatched hive was changed");
    if (r == HivePatchResult::kChanged && patchHiveElements(hive.data(), u32(hive.size()), rules) == HivePatchResult::kDamaged)
        fuzzFail("a patched hive reads as damaged");
    return 0;
}
