/*
 * Moves sectors between an ATA drive and a client's shared buffer, and keeps the identity strings
 * and option flags of a block device. bufferTransfer clips a request, picks DMA or PIO and hands
 * it chunk by chunk to transferChunk, which chooses the matching drive command. setOptions sets
 * the flags that steer this choice. The IDENTIFY methods share the pio_ buffer, so each call
 * overwrites what it held.
 */
#include "drivers/ata/AtaBlockdevBase.h"

#include <algorithm>
#include <cstring>

namespace {
using Opt = BlockDevOptions;
// DMA commands take a 32-bit physical address, so a buffer reaching past this limit goes by PIO.
constexpr u64 kBelow4G = u64(1) << 32;
}  // namespace

AtaBlockdevBase::AtaBlockdevBase(std::string name, Ref<ATADriveInfo> info, Ref<AtaTransferCommands> commands,
                                 u32 pioSectors)
    : name_(std::move(name)),
      info_(std::move(info)),
      commands_(std::move(commands)),
      pio_(size_t(ata::kSectorBytes) * pioSectors),
      sectorCount_(info_->capacity()) {
    for (auto& s : identity_) s = String::create("N/A");
}

// Fails just when IDENTIFY fails. A feature the drive lacks or refuses merely stays out of
// options_ and supported_.
bool AtaBlockdevBase::readIdentity(AtaIdentifyData& id) {
    if (!info_->device()->identify(pio_.data())) return false;
    std::memcpy(&id, pio_.data(), sizeof id);
    identity_[4] = ATADriveInfo::text(id.model, sizeof id.model);
    identity_[7] = ATADriveInfo::text(id.firmware, sizeof id.firmware);
    identity_[5] = ATADriveInfo::text(id.serial, sizeof id.serial);
    if ((id.commandSet1 & 0x40) && info_->setLookAhead(true)) {
        options_ |= Opt::kLookAhead;
        supported_ |= Opt::kLookAhead;
    }
    if ((id.commandSet1 & 0x20) && info_->setWriteCache(true)) {
        options_ |= Opt::kWriteCache;
        supported_ |= Opt::kWriteCache;
    }
    return true;
}

u32 AtaBlockdevBase::readIdentifyBlock(void* dst) {
    if (!info_->device()->identify(pio_.data())) return 0;
    std::memcpy(dst, pio_.data(), ata::kSectorBytes);
    return 1;
}

// DMA uses the physical address and ignores mapped; PIO does the reverse.
bool AtaBlockdevBase::transferChunk(bool dma, bool toDevice, u64 lba, u32 n, u8* mapped, u32 physical) {
    if (dma) return toDevice ? commands_->writeDma(lba, n, physical) : commands_->readDma(lba, n, physical);
    if (useMultiple_) return toDevice ? commands_->writeMultiple(lba, n, mapped) : commands_->readMultiple(lba, n, mapped);
    return toDevice ? commands_->write(lba, n, mapped) : commands_->read(lba, n, mapped);
}

bool AtaBlockdevBase::setBuffer(Ref<PMem> buffer) {
    shared_ = std::move(buffer);
    return true;
}

u32 AtaBlockdevBase::bufferTransfer(u64 lba, u32 count, u32 offset, bool toDevice, u32 chunkMaxDma, u32 chunkMaxPio) {
    // Rejecting larger offsets keeps the subtraction below from wrapping. An offset equal to the
    // size passes and yields zero sectors.
    if (!shared_ || offset > shared_->size()) return 0;
    count = clip(lba, count, sectorCount_);
    // Only whole sectors inside the buffer move.
    count = static_cast<u32>(std::min<u64>(count, (shared_->size() - offset) / ata::kSectorBytes));
    const bool dma = useDmaFor(count) && shared_->physical() + shared_->size() <= kBelow4G;
    const u32 chunkMax = dma || useDma_ ? chunkMaxDma : chunkMaxPio;
    u32 done = 0;
    // Stops at the first failed chunk, so the result counts the sectors of the complete chunks
    // before it.
    while (done < count) {
        const u32 n = std::min(count - done, chunkMax);
        const u64 at = offset + u64(done) * ata::kSectorBytes;
        if (!transferChunk(dma, toDevice, lba + done, n, shared_->address() + at,
                           dma ? static_cast<u32>(shared_->physical() + at) : 0))
            break;
        done += n;
    }
    return done;
}

u32 AtaBlockdevBase::setOptions(u32 flags) {
    // Must be computed before options_ is overwritten; it limits drive commands to features whose
    // bit really changed.
    const u32 changed = flags ^ options_;
    options_ = flags;
    singleSectorPio_ = flags & Opt::kSingleSectorPio;
    useMultiple_ = flags & Opt::kMultiple;
    // Without a DMA buffer the flag is still stored and returned, but useDma_ stays false.
    useDma_ = (flags & Opt::kDma) && dmaBuffer_;
    if (changed & Opt::kLookAhead) (void)info_->setLookAhead(flags & Opt::kLookAhead);
    if (changed & Opt::kWriteCache) (void)info_->setWriteCache(flags & Opt::kWriteCache);
    return options_;
}
