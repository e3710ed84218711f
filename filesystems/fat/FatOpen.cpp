// Opening files and directories by path, through the volume's open-node table.
#include <string>
#include <vector>

#include "engine/base/Logger.h"
#include "filesystems/fat/FatDirectory.h"
#include "filesystems/fat/FatFile.h"
#include "filesystems/fat/FatVolume.h"

namespace {

// Empty elements are dropped, so "/a//b/" yields "a" and "b", while "/" and an empty path yield
// nothing.
std::vector<std::string> splitPath(std::string_view path) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        if (j > i) parts.emplace_back(path.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

// Identifies an entry by where it is stored, not by its path text: the directory's first cluster
// fills the upper 32 bits and the entry index goes below. Cluster 5 with index 3 gives
// 0x500000003.
[[nodiscard]] u64 nodeKey(FATDirBase& parent, const FatDirEntry& entry) { return u64(parent.firstCluster()) << 32 | entry.index(); }

// The live object for an entry, or a new one registered in the table.
[[nodiscard]] Ref<FatFile> openNode(FatVolume& vol, const Ref<FATDirBase>& parent, const Ref<FatDirEntry>& entry, bool writable) {
    const u64 key = nodeKey(*parent, *entry);
    Ref<FatFile> node = vol.findNode(key);
    if (node) {
        // A node that is already open is shared by its users, so write access is only ever added
        // here; a later read-only open does not take it away.
        if (writable) node->allowWrite();
        return node;
    }
    node = FatFile::create(Ref<FatVolume>(&vol), entry, !writable);
    if (!node) {
        Logger::line(kLogError, "Out of memory");
        return nullptr;
    }
    // Registered only once creation has succeeded, so that the next open of the same entry finds
    // this object instead of making a second one.
    vol.addNode(key, node);
    return node;
}

// Walks the directories before the last element; null when one is missing.
[[nodiscard]] Ref<FATDirBase> walkParents(FatVolume& vol, const std::vector<std::string>& parts) {
    Ref<FATDirBase> dir = vol.rootDirectory();
    // The last element is left to the caller; a path of one element returns the root directory at
    // once. A null dir ends the loop and becomes the result.
    for (size_t i = 0; dir && i + 1 < parts.size(); ++i) {
        Ref<FatDirEntry> e = dir->find(String::create(parts[i]));
        if (!e || !e->isDirectory()) return nullptr;
        Ref<FatFile> node = openNode(vol, dir, e, false);
        dir = node ? FatDir::create(node, false) : nullptr;
    }
    return dir;
}

[[nodiscard]] bool checkDepth(const std::vector<std::string>& parts) {
    if (parts.size() <= FatVolume::kMaxPathDepth) return true;
    Logger::line(kLogError, "Path too deep: ", u64(parts.size()), " levels");
    return false;
}

}  // namespace

Ref<FatFile> FatVolume::openFile(Ref<String> path, u32 flags) {
    const std::vector<std::string> parts = splitPath(sv(path));
    if (parts.empty() || !checkDepth(parts)) return nullptr;
    // Held until return, so that the lookup, the creation of a missing entry and the registration
    // of its node happen as one step for callers using the same guard.
    MonGuard g(*mon_);
    Ref<FATDirBase> parent = walkParents(*this, parts);
    if (!parent) return nullptr;
    const bool writable = flags & kOpenWrite;
    Ref<String> name = String::create(parts.back());
    Ref<FatDirEntry> e = parent->find(name);
    if (!e) {
        // Only the last element can be created; a missing parent directory has already ended the
        // call above.
        if (!(flags & kOpenCreate)) return nullptr;
        e = parent->addEntry(name, false);
        if (!e || e->isDirectory()) return nullptr;
    }
    return openNode(*this, parent, e, writable);
}

Ref<FATDirBase> FatVolume::openDirectory(Ref<String> path, u32 flags) {
    const std::vector<std::string> parts = splitPath(sv(path));
    // No elements means the root itself, which has no directory entry and so no node to look up.
    if (parts.empty()) return rootDirectory();
    if (!checkDepth(parts)) return nullptr;
    MonGuard g(*mon_);
    Ref<FATDirBase> parent = walkParents(*this, parts);
    if (!parent) return nullptr;
    Ref<String> name = String::create(parts.back());
    Ref<FatDirEntry> e = parent->find(name);
    bool created = false;
    if (!e) {
        if (!(flags & kOpenCreate)) return nullptr;
        e = parent->addEntry(name, true);
        if (!e) return nullptr;
        created = true;
    }
    // An existing entry that is a file is refused here, even when creation was asked for.
    if (!e->isDirectory()) return nullptr;
    Ref<FatFile> node = openNode(*this, parent, e, flags & kOpenWrite);
    Ref<FATDirBase> dir = node ? FatDir::create(node, false) : nullptr;
    // Only a directory added by this call gets its "." and ".." entries, since an existing one may
    // already hold data. By FAT convention ".." records cluster 0 when the parent is the root,
    // even on FAT32 where the root has a real cluster number.
    if (dir && created && !dir->writeDotEntries(parent->isRoot() ? 0 : parent->firstCluster())) return nullptr;
    return dir;
}
