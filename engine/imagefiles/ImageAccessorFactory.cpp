/*
 * Chooses the accessor for a device by trying FAT first and the NTFS mount only when no FAT volume
 * opens, then reaches images through it. A factory comes back even when no file system is found;
 * its accessor is then null, and open and create answer null.
 */
#include "engine/imagefiles/ImageAccessorFactory.h"

#include "engine/base/Logger.h"
#include "engine/imagefiles/FatImageAccessor.h"
#include "engine/imagefiles/NtfsImageAccessor.h"
#include "runtime/core/Sys.h"

Ref<FSImageAccessorFactory> FSImageAccessorFactory::create(const Ref<BlockDev>& device, NtfsMount ntfsMount) {
    Ref<FSImageAccessor> accessor;
    if (Ref<FatVolume> fat = device ? FatVolume::openVolume(device) : nullptr) {
        accessor = FatImageAccessor::create(fat);
    } else if (ntfsMount && device) {
        if (Ref<HandleFileSystem> ntfs = ntfsMount(device)) accessor = NtfsImageAccessor::create(ntfs);
    }
    if (!accessor) Logger::line(kLogWarning, "FSImageAccessorFactory::FSImageAccessorFactory: unable to detect file system");
    return Ref<FSImageAccessorFactory>(new FSImageAccessorFactory(accessor));
}

Ref<FSImageAccessorFactory> FSImageAccessorFactory::create(Ref<FSImageAccessor> accessor) {
    return Ref<FSImageAccessorFactory>(new FSImageAccessorFactory(std::move(accessor)));
}

Ref<ImageFileSet> FSImageAccessorFactory::open(const Ref<String>& name) {
    if (!accessor_) return nullptr;
    Ref<ImageFileSet> set = ImageFileSet::create(accessor_, str(kImageFolder), name);
    // The set reads its header while it is constructed, so isValid is already settled here.
    return set && set->isValid() ? set : nullptr;
}

Ref<ImageFolder> FSImageAccessorFactory::create(const Ref<String>& name, bool compress) {
    if (!accessor_) return nullptr;
    // The value of Sys::info(0) seeds the generator that ImageFolder draws its stream file names
    // from.
    return ImageFolder::create(accessor_, str(kImageFolder), name, compress, Sys::info(0), partSize_);
}
