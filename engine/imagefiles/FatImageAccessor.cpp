/*
 * Answers existence and attribute requests by opening the path on the FAT volume, while split-file
 * reading and writing run through a FatPartHost on that same volume.
 */
#include "engine/imagefiles/FatImageAccessor.h"

Ref<FatImageAccessor> FatImageAccessor::create(Ref<FatVolume> volume) {
    Ref<FatPartHost> host = FatPartHost::create(std::move(volume));
    return host ? Ref<FatImageAccessor>(new FatImageAccessor(host)) : nullptr;
}

FatImageAccessor::FatImageAccessor(Ref<FatPartHost> host)
    : SplitFileAccessor(host), fat_(host), volume_(host->volume()) {}

bool FatImageAccessor::exists(const Ref<String>& path) {
    Ref<FatFile> f = volume_->openFile(path, FatVolume::kOpenRead);
    return f && !f->isDirectory();
}

u64 FatImageAccessor::freeSectors() {
    // Multiplying before the division keeps volumes with larger sectors exact: 10 free sectors of
    // 2048 bytes give 40 units.
    return volume_->freeSectors() * volume_->geometry().bytesPerSector / 512;
}

bool FatImageAccessor::setAttribute(const Ref<String>& path, const Ref<String>& attribute, const Ref<String>& value) {
    Ref<FatFile> f = volume_->openFile(path, FatVolume::kOpenRead | FatVolume::kOpenWrite);
    return f && f->setAttribute(attribute, value);
}
