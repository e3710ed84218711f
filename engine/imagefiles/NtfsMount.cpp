/*
 * Mounts the NTFS driver on a storage wrapped around the device; a missing device, no storage or a
 * failed mount gives null.
 */
#include "engine/imagefiles/NtfsImageAccessor.h"
#include "filesystems/Storage.h"
#include "filesystems/ntfs/driver/NTFSFileSys.h"

[[nodiscard]] Ref<HandleFileSystem> mountNtfs(const Ref<BlockDev>& device) {
    Ref<Storage> storage = device ? StorageWrapper::create(device, true) : nullptr;
    if (!storage) return nullptr;
    Ref<NTFSFileSys> fs(new NTFSFileSys(storage));
    if (!fs->ensureMounted()) return nullptr;
    return fs;
}
