/*
 * Serves reads and writes at a given position from FAT files, which keep a single current
 * position: a transfer first seeks, then reads or writes from there. Positions are checked against
 * the FAT size limit and lengths cut to it before the driver transfers anything. The host opens or
 * creates such parts by path, making missing folders before a new file.
 */
#include "engine/imagefiles/FatPartFiles.h"

#include <string>

#include "engine/imagefiles/ImageNames.h"
#include "filesystems/fat/FatDirectory.h"

Ref<FatPartFile> FatPartFile::create(Ref<FatFile> file) {
    return file ? Ref<FatPartFile>(new FatPartFile(std::move(file))) : nullptr;
}

// Shortens n in place so that the transfer ends at the limit: 100 bytes before kMaxSize, a request
// for 4096 becomes 100. The position is compared afterwards because a seek that ended elsewhere
// would misplace the data.
bool FatPartFile::seekTo(u64 position, u32& n) {
    if (position > FatFile::kMaxSize) return false;
    const u64 room = FatFile::kMaxSize - position;
    if (n > room) n = static_cast<u32>(room);
    file_->seek(static_cast<u32>(position), 0, false);
    return file_->position() == position;
}

u32 FatPartFile::readAt(u64 position, void* p, u32 n) {
    if (position >= file_->size() || !seekTo(position, n)) return 0;
    return file_->read(p, n);
}

u32 FatPartFile::writeAt(u64 position, const void* p, u32 n) {
    // Starting exactly at the end is allowed and appends; starting beyond it would leave a gap, so
    // nothing is written.
    if (position > file_->size() || !seekTo(position, n)) return 0;
    return file_->write(p, n);
}

bool FatPartFile::setSize(u64 bytes) {
    if (bytes > FatFile::kMaxSize) return false;
    if (bytes < file_->size()) {
        file_->seek(static_cast<u32>(bytes), 0, false);
        return file_->truncate() && file_->size() == bytes;
    }
    // Growth is written out as zeros in pieces of at most 4096 bytes: from 1000 to 10000 bytes it
    // takes 4096, 4096 and 808.
    static const u8 zeros[4096] = {};
    while (file_->size() < bytes) {
        const u64 left = bytes - file_->size();
        const u32 k = left < sizeof zeros ? static_cast<u32>(left) : u32(sizeof zeros);
        if (writeAt(file_->size(), zeros, k) != k) return false;
    }
    return true;
}

Ref<FatPartHost> FatPartHost::create(Ref<FatVolume> volume) {
    return volume ? Ref<FatPartHost>(new FatPartHost(std::move(volume))) : nullptr;
}

Ref<PartFile> FatPartHost::wrap(Ref<FatFile> file) {
    if (!file || file->isDirectory()) return nullptr;
    return FatPartFile::create(std::move(file));
}

Ref<PartFile> FatPartHost::open(const Ref<String>& path, bool write) {
    const u32 flags = FatVolume::kOpenRead | (write ? FatVolume::kOpenWrite : 0);
    return wrap(volume_->openFile(path, flags));
}

Ref<PartFile> FatPartHost::create(const Ref<String>& path) {
    if (!makeFolders(path)) return nullptr;
    return wrap(volume_->openFile(path, FatVolume::kOpenWrite | FatVolume::kOpenCreate));
}

bool FatPartHost::makeFolders(const Ref<String>& path) {
    const std::string_view p = sv(path);
    // For "a/b/c" this opens "a", then "a/b"; "c" has no slash after it and is left to the caller.
    // A leading slash is passed over, as it would name an empty folder.
    for (size_t slash = p.find('/'); slash != std::string_view::npos; slash = p.find('/', slash + 1)) {
        if (slash == 0) continue;
        if (!volume_->openDirectory(String::create(p.substr(0, slash)), kFolderFlags)) return false;
    }
    return true;
}
