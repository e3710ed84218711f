/*
 * Checks and clips transfers before handing them to the subclass hooks, and answers identity
 * queries from one stored record. A read at kIdentifyLba branches off to a generated IDENTIFY
 * block instead of the medium. identityMutex_ guards the record, while the options live in an
 * atomic that is written under the same mutex but can be read without it. Sector size, sector
 * count and the read-only flag are constant, so transfers use them unlocked.
 */
#include "runtime/blockdev/BackendBlockDev.h"

#include "runtime/core/Mem.h"

u32 BackendBlockDev::read(u64 lba, u32 count, void* dst) {
    // Must come before clip, which would turn this all-ones address into 0 sectors. The block
    // counts as one sector whatever count asks for, and is 512 bytes even when sectors are larger.
    if (lba == kIdentifyLba) {
        AtaIdentifyData d;
        if (count == 0 || !dst || !identifyData(d)) return 0;
        Mem::copy(dst, &d, sizeof d);
        return 1;
    }
    // On a 100-sector device, lba 98 with count 8 becomes n = 2.
    const u32 n = clip(lba, count, sectorCount_);
    return n && dst ? readSectors(lba, n, dst) : 0;
}

u32 BackendBlockDev::write(u64 lba, u32 count, const void* src) {
    if (readOnly_) return 0;
    const u32 n = clip(lba, count, sectorCount_);
    return n && src ? writeSectors(lba, n, src) : 0;
}

bool BackendBlockDev::identifyData(AtaIdentifyData& out) const {
    std::lock_guard<std::mutex> g(identityMutex_);
    if (!identity_.ideDisk) return false;
    AtaIdentifyParams p;
    // The IDENTIFY capacity counts 512-byte sectors whatever the logical sector size.
    p.sectors = sectorCount_ * (sectorSize_ / 512);
    p.cylinders = identity_.cylinders;
    p.heads = identity_.heads;
    p.sectorsPerTrack = identity_.sectorsPerTrack;
    p.cacheSize = identity_.cacheSize;
    p.model = identity_.model;
    p.serial = identity_.serial;
    p.firmware = identity_.revision;
    AtaIdentify::build(p, out);
    return true;
}

void BackendBlockDev::setIdentity(const BlockDevIdentity& identity) {
    std::lock_guard<std::mutex> g(identityMutex_);
    identity_ = identity;
    // Stored under the lock so that a concurrent setOptions cannot mix the new supported bits with
    // the old options.
    options_.store(identity.options, std::memory_order_release);
}

BlockDevIdentity BackendBlockDev::identity() const {
    std::lock_guard<std::mutex> g(identityMutex_);
    return identity_;
}

Ref<String> BackendBlockDev::text(Ref<String> BlockDevIdentity::*field) const {
    std::lock_guard<std::mutex> g(identityMutex_);
    return identity_.*field;
}

Ref<String> BackendBlockDev::controllerText() { return text(&BlockDevIdentity::controller); }
Ref<String> BackendBlockDev::channelText() { return text(&BlockDevIdentity::channel); }
Ref<String> BackendBlockDev::deviceText() { return text(&BlockDevIdentity::device); }
Ref<String> BackendBlockDev::unitText() { return text(&BlockDevIdentity::unit); }
Ref<String> BackendBlockDev::model() { return text(&BlockDevIdentity::model); }
Ref<String> BackendBlockDev::serial() { return text(&BlockDevIdentity::serial); }
Ref<String> BackendBlockDev::vendor() { return text(&BlockDevIdentity::vendor); }
Ref<String> BackendBlockDev::revision() { return text(&BlockDevIdentity::revision); }

u32 BackendBlockDev::supportedOptions() {
    std::lock_guard<std::mutex> g(identityMutex_);
    return identity_.supportedOptions;
}

u32 BackendBlockDev::setOptions(u32 requested) {
    std::lock_guard<std::mutex> g(identityMutex_);
    // Read directly, since supportedOptions() would lock the non-recursive mutex a second time.
    const u32 supported = identity_.supportedOptions;
    // In binary, supported 0110, current 1100 and requested 0011 give 0010 | 1000 = 1010.
    const u32 now = (requested & supported) | (options_.load(std::memory_order_acquire) & ~supported);
    options_.store(now, std::memory_order_release);
    return now;
}

u32 BackendBlockDev::cacheSize() {
    std::lock_guard<std::mutex> g(identityMutex_);
    return identity_.cacheSize;
}

u32 BackendBlockDev::auxFlag() {
    std::lock_guard<std::mutex> g(identityMutex_);
    return identity_.auxFlag;
}
