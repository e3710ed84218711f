// The probe's entry into the ext driver.
#include "filesystems/FileSystemDrivers.h"
#include "filesystems/ext/EXT2FileSystem.h"

[[nodiscard]] Ref<FileSystem> openExtFileSystem(Ref<BlockDev> device) { return EXT2FileSystem::create(std::move(device)); }
