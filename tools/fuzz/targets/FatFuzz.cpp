// The FAT driver over any volume: open, used extents, free count, and every file of
// every directory listed and read.
#include <string>

#include "filesystems/fat/FatDirectory.h"
#include "filesystems/fat/FatFile.h"
#include "filesystems/fat/FatLayout.h"
#include "filesystems/fat/FatVolume.h"
#include "tools/fuzz/FuzzDevice.h"
#include "tools/fuzz/FuzzSupport.h"

namespace {
constexpr u32 kMaxDepth = 6;
constexpr u32 kMaxEntries = 512;
constexpr u32 kMaxFileBytes = 1u << 20;

// The budget is shared by the whole walk, while total limits this one file. A file that does not
// open is skipped, as damage may cause that.
void readAll(FatVolume& vol, const std::string& path, u64* budget) {
    Ref<FatFile> f = vol.openFile(String::create(path), FatVolume::kOpenRead);
    if (!f) return;
    u8 buffer[8192];
    u32 total = 0;
    // Both limits are tested before a read, so short reads can carry a file past 1 MiB by less
    // than one buffer. The budget is cut to zero at the end rather than wrapping round.
    while (total < kMaxFileBytes && *budget > 0) {
        const u32 n = f->read(buffer, sizeof(buffer));
        if (n > sizeof(buffer)) fuzzFail("file read answered more than asked");
        if (n == 0) break;
        total += n;
        *budget -= n < *budget ? n : *budget;
    }
}

// The depth limit ends the recursion even where damaged directories lead back to themselves. Depth
// starts at 0, so at most seven levels are listed.
void walk(FatVolume& vol, const std::string& path, u32 depth, u64* budget) {
    Ref<FATDirBase> dir = vol.openDirectory(String::create(path), FatVolume::kOpenRead);
    if (!dir) return;
    FatEntryInfo info;
    for (u32 n = 0; n < kMaxEntries && dir->entryInfo(n, &info); ++n) {
        const std::string name(sv(info.name));
        // Following the dot entries would walk the same directories again, and an empty name would
        // make no usable child path.
        if (name.empty() || name == "." || name == ".." || (info.attributes & FatAttr::kVolumeLabel)) continue;
        // The root is the empty path, so its children get no leading slash: "A", then "A/B".
        const std::string child = path.empty() ? name : path + "/" + name;
        if (info.attributes & FatAttr::kDirectory) {
            if (depth < kMaxDepth) walk(vol, child, depth + 1, budget);
        } else {
            readAll(vol, child, budget);
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    fuzzQuietLog();
    Ref<FuzzDevice> dev = FuzzDevice::create(data, size);
    if (!dev) return 0;
    Ref<FatVolume> vol = FatVolume::openVolume(dev);
    if (!vol) return 0;
    (void)vol->getLabel();
    (void)vol->isDirty();
    if (vol->freeSectors() > vol->totalSectors()) fuzzFail("more free sectors than sectors");
    fuzzCheckExtents(*vol, true, dev->sectorCount());
    u64 budget = 8u << 20;
    walk(*vol, std::string(), 0, &budget);
    return 0;
}
