#include "filesystems/fat/FatCache.h"

#include <algorithm>

#include "engine/base/Logger.h"

FatCache::FatCache(Ref<BlockDev> device)
    : device_(std::move(device)),
      sectorSize_(device_->sectorSize()),
      buffer_(size_t(kSectors) * sectorSize_),
      domainEnd_(device_->sectorCount()) {}

FatCache::~FatCache() { (void)flush(); }  // a failed write is logged there

u32 FatCache::windowSectors() const noexcept {
    if (windowStart_ == kEmpty || windowStart_ >= domainEnd_) return 0;
    return u32(std::min<u64>(domainEnd_ - windowStart_, kSectors));
}

u8* FatCache::getBlock(u64 sector) {
    if (sector < domainFirst_ || sector >= domainEnd_) {
        Logger::line(kLogError, "Request outside cache domain: ", sector);
        return nullptr;
    }
    if (windowStart_ == kEmpty || sector < windowStart_ || sector >= windowStart_ + windowSectors()) {
        // A window that cannot be written back must not be dropped: its changes would be lost.
        if (!flush()) return nullptr;
        const u32 n = u32(std::min<u64>(domainEnd_ - sector, kSectors));
        windowStart_ = kEmpty;
        if (device_->read(sector, n, buffer_.data()) != n) {
            // One report per unreadable window, not one per entry looked up in it.
            if (failedStart_ == kEmpty || sector < failedStart_ || sector >= failedStart_ + kSectors) {
                Logger::line(kLogError, "Unable to cache block ", sector);
                Logger::line(kLogError, "Number of blocks: ", n);
                failedStart_ = sector;
            }
            return nullptr;
        }
        windowStart_ = sector;
    }
    return buffer_.data() + (sector - windowStart_) * sectorSize_;
}

bool FatCache::flush() {
    if (!dirty_) return true;
    const u32 n = windowSectors();
    if (n && device_->write(windowStart_, n, buffer_.data()) != n) {
        Logger::line(kLogError, "Unable to write FAT sectors at ", windowStart_);
        return false;
    }
    dirty_ = false;
    return true;
}

void FatCache::setDomain(u64 first, u64 end) {
    (void)flush();  // a failed write is logged there
    windowStart_ = kEmpty;
    dirty_ = false;
    const u64 deviceEnd = device_->sectorCount();
    domainFirst_ = std::min(first, deviceEnd);
    domainEnd_ = std::min(end, deviceEnd);
}
