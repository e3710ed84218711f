/*
 * Turns a drive's identify data into the geometry, capacity and capability fields that the command
 * sets consult. Both constructors fill them through parse(), the first only if the device
 * answered. setMultipleMode() later replaces the stored data and the multiple count but does not
 * parse the other fields again.
 */
#include "drivers/ata/AtaDriveInfo.h"

#include <algorithm>
#include <cstring>

using namespace ata;

namespace {
u32 pair(u16 first, u16 second) { return u32(first) << 16 | second; }  // first is the high word
}  // namespace

ATADriveInfo::ATADriveInfo(Ref<ATADevice> device) : device_(std::move(device)) {
    std::copy(std::begin(kInfoTemplates), std::end(kInfoTemplates), info_);
    for (auto& b : info_) b.result = result_;
    if (device_ && device_->identify(&data_)) {
        identified_ = true;
        parse();
    } else {
        // A failed transfer may have filled part of the block, so it is cleared and parse() is
        // skipped.
        data_ = {};
    }
}

ATADriveInfo::ATADriveInfo(Ref<ATADevice> device, const AtaIdentifyData& data)
    : device_(std::move(device)), data_(data), identified_(true) {
    std::copy(std::begin(kInfoTemplates), std::end(kInfoTemplates), info_);
    for (auto& b : info_) b.result = result_;
    parse();
}

void ATADriveInfo::parse() {
    const AtaIdentifyData& d = data_;
    isCfa_ = d.generalConfig == 0x848A;
    // A major version of 0 or 0xFFFF tells nothing, so bit 15 of the general configuration counts
    // against ATA only when one of version bits 3-14 is set.
    const bool packetBits = (d.majorVersion & 0x7FF8) != 0 && d.majorVersion != 0xFFFF;
    isAta_ = isCfa_ || !(d.generalConfig & 0x8000) || !packetBits;
    multipleMax_ = (d.multipleMax & 0x8000) ? static_cast<u8>(d.multipleMax) : 0;
    multipleCount_ = (d.multipleCurrent & 0x100) ? static_cast<u8>(d.multipleCurrent) : 0;
    cacheSize_ = d.bufferType ? u32(d.bufferSize512) * 512 : 0;
    if (!isAta_) return;
    lba_ = d.capabilities & 0x200;
    dma_ = d.capabilities & 0x100;
    // Bits 15-14 must read 01 for a word to be valid, so words of all zeros or all ones do not
    // pass as 48-bit support.
    lba48_ = (d.commandSet2 & 0xC400) == 0x4400 || ((d.enabledDefault & 0xC000) == 0x4000 && (d.enabled2 & 0x400));
    cylinders_ = d.currentCylinders;
    heads_ = d.currentHeads;
    sectors_ = d.currentSectorsPerTrack;
    if (u64(cylinders_) * heads_ * sectors_ == 0) {
        cylinders_ = d.cylinders;
        heads_ = d.heads;
        sectors_ = d.sectorsPerTrack;
    }
    // Example: 16383 * 16 * 63 is 16514064, or 0x00FBFC10, so the capacity words 0x00FB, 0xFC10 in
    // that order set highFirst.
    const u64 chs = u64(d.currentCylinders) * d.currentHeads * d.currentSectorsPerTrack;
    // Some drives store double words high word first; their current-capacity words
    // then match the current geometry only when read that way.
    const bool highFirst = chs != 0 && chs == pair(d.currentCapacity[0], d.currentCapacity[1]);
    u64 count28 = 0, count48 = 0;
    if (lba_) {
        count28 = highFirst ? pair(d.lba28Sectors[0], d.lba28Sectors[1]) : pair(d.lba28Sectors[1], d.lba28Sectors[0]);
    }
    if (lba48_) {
        const u16 w[4] = {d.lba48Sectors[0], d.lba48Sectors[1], d.lba48Sectors[2], d.lba48Sectors[3]};
        count48 = highFirst ? u64(pair(w[0], w[1])) << 32 | pair(w[2], w[3])
                            : u64(pair(w[3], w[2])) << 32 | pair(w[1], w[0]);
    }
    capacity_ = std::max(count28, count48);
    if (capacity_ == 0) capacity_ = u64(cylinders_) * heads_ * sectors_;
}

// With 16 heads and 63 sectors, LBA 1138 is cylinder 1, head 2, sector 5 and gives 0x02000105. The
// cylinder must fit in 16 bits or it runs into the head byte.
u32 ATADriveInfo::lbaToChs(u32 lba) const noexcept {
    if (heads_ == 0 || sectors_ == 0) return 0;
    const u32 sector = lba % sectors_ + 1;
    const u32 cylinder = lba / (heads_ * sectors_);
    const u32 head = (lba / sectors_) % heads_;
    return sector | cylinder << 8 | head << 24;
}

u8 ATADriveInfo::setMultipleMode(u8 sectors) {
    sectors = std::min(sectors, multipleMax_);
    // Cleared first, so that each failing path below leaves 0 as the count in effect.
    multipleCount_ = 0;
    if (sectors == 0 || !device_) return 0;
    AtaCommandBlock& b = info_[kSetMultiple];
    b.regs[kRegCount] = sectors;
    if (!device_->execute(b)) return 0;
    // The count is taken from what the drive now reports, not from the request.
    AtaIdentifyData again{};
    if (!device_->identify(&again)) return 0;
    data_ = again;
    multipleCount_ = (data_.multipleCurrent & 0x100) ? static_cast<u8>(data_.multipleCurrent) : 0;
    return multipleCount_;
}

bool ATADriveInfo::setLookAhead(bool on) { return device_ && device_->setFeatures(on ? 0xAA : 0x55, 0); }
bool ATADriveInfo::setWriteCache(bool on) { return device_ && device_->setFeatures(on ? 0x02 : 0x82, 0); }

Ref<String> ATADriveInfo::text(const u8* field, size_t bytes) {
    Ref<String> t = AtaIdentify::text(field, bytes);
    return t && !t->empty() ? t : String::create("N/A");
}
