// The read/write NTFS driver over any volume, opened read-only: mount, a bounded walk of
// the directory tree through the directory index, and reads of file data and runs.
#include "filesystems/Storage.h"
#include "filesystems/ntfs/driver/NTFSFileSys.h"
#include "tools/fuzz/FuzzDevice.h"
#include "tools/fuzz/FuzzSupport.h"

namespace {

constexpr u32 kMaxDepth = 4;
constexpr u32 kMaxEntries = 64;
constexpr u32 kReadBytes = 16384;

// Reads the head and the tail of the file, then steps through its runs. The results are ignored,
// since a damaged volume may fail any of them.
void readFile(NTFSFileSys& fs, const Ref<String>& path) {
    const u32 h = fs.open(path, HandleFileSystem::kFile, false);
    if (!h) return;
    static u8 buffer[kReadBytes];
    const u64 size = fs.getSize(h);
    (void)fs.read(h, IoBuffer(buffer), 0, kReadBytes);
    // The tail read ends at the file's size and may overlap the head: for 20000 bytes it starts at
    // 3616. The test keeps the subtraction from wrapping on smaller files.
    if (size > kReadBytes) (void)fs.read(h, IoBuffer(buffer), size - kReadBytes, kReadBytes);
    if (Ref<RunCursor> runs = fs.dataRuns(h))
        for (u32 i = 0; i < 256 && runs->next(2); ++i) (void)runs->length();
    fs.close(h);
}

// A directory's handle stays open while its children are walked, so up to five directories and one
// file are open at once. Each successful open is matched by a close.
void walk(NTFSFileSys& fs, const Ref<String>& path, u32 depth) {
    const u32 h = fs.open(path, HandleFileSystem::kDirectory, false);
    if (!h) return;
    const u32 count = fs.entryCount(h);
    for (u32 i = 0; i < count && i < kMaxEntries; ++i) {
        Ref<FileInfo> info = fs.entryAt(h, i);
        if (!info || !info->name() || info->name()->empty()) continue;
        // The root already ends in a slash, so its children become "/a" and not "//a"; deeper ones
        // become "/a/b".
        const Ref<String> child = (path->equals("/") ? path : path->concat("/"))->concat(info->name());
        if (info->kind() == HandleFileSystem::kFile) readFile(fs, child);
        else if (info->kind() == HandleFileSystem::kDirectory && depth < kMaxDepth) walk(fs, child, depth + 1);
    }
    fs.close(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    fuzzQuietLog();
    Ref<FuzzDevice> dev = FuzzDevice::create(data, size);
    if (!dev) return 0;
    Ref<NTFSFileSys> fs(new NTFSFileSys(StorageWrapper::create(dev, false)));
    if (!fs->ensureMounted()) return 0;
    (void)fs->getLabel();
    walk(*fs, str("/"), 0);
    return 0;
}
