/*
 * Serves an ATA drive as a block device. The constructor first tries to raise the sector count
 * through the HPA and DCO commands, then tests the transfer modes with real reads and turns on DMA
 * and multiple mode only if they work. Later requests are clipped to that sector count and copied
 * in chunks through the DMA or the PIO buffer. They stop at the first chunk that fails, and the
 * caller gets the number of sectors moved.
 */
#include "drivers/ahci/AhciBlockdev.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/io/StdIO.h"

namespace {
using Opt = BlockDevOptions;
}  // namespace

AHCIBlockdev::AHCIBlockdev(std::string name, Ref<ATADriveInfo> driveInfo, Ref<AtaTransferCommands> commands)
    : AtaBlockdevBase(std::move(name), std::move(driveInfo), std::move(commands), kPioChunk),
      hpa_(new ATACmdHPA(info_)),
      dco_(new ATACmdDCO(info_)) {
    // Picks one character of the name, or "?" if the name is too short. A name "AHCI012" gives
    // "AHCI #0", "1" and "2".
    auto ch = [&](size_t i) { return String::create(name_.size() > i ? name_.substr(i, 1) : std::string("?")); };
    identity_[0] = String::create("AHCI #" + (name_.size() > 4 ? name_.substr(4, 1) : std::string("?")));
    identity_[1] = ch(5);
    identity_[2] = ch(6);
    options_ = Opt::kInterrupts | Opt::kSingleSectorPio;
    supported_ = Opt::kSingleSectorPio;
    if (info_->isCfa()) options_ |= Opt::kCompactFlash;
    AtaIdentifyData id;
    if (readIdentity(id)) raiseHiddenCapacity(id);
    probe();
}

void AHCIBlockdev::raiseHiddenCapacity(const AtaIdentifyData& id) {
    if ((id.majorVersion & 0x20) && (id.commandSet1 & 0x400)) {
        bool extRead = false;
        if (id.commandSet2 & 0x400) {
            u64 native = 0;
            extRead = hpa_->readNativeMaxExt(&native);
            // The drive reports its highest address, so the sector count is one more. It is raised
            // only once the drive has accepted the new limit.
            if (extRead && native + 1 > sectorCount_ && hpa_->setMaxExt(native, false)) sectorCount_ = native + 1;
        }
        u32 native = 0;
        // Tried only if the extended command was not available or failed. Widening before the + 1
        // keeps the largest 32-bit address from wrapping to 0.
        if (!extRead && hpa_->readNativeMax(&native) && sectorCount_ < (u64(1) << 32) &&
            u64(native) + 1 > sectorCount_ && hpa_->setMax(native, false))
            sectorCount_ = u64(native) + 1;
    }
    if ((id.majorVersion & 0x40) && (id.commandSet2 & 0x800)) {
        std::vector<u8> overlay(512);
        if (dco_->identify(overlay.data())) {
            const u64 max = ATACmdDCO::maxLba(overlay.data());
            if (max + 1 > sectorCount_ && dco_->restore()) sectorCount_ = max + 1;
        }
    }
}

void AHCIBlockdev::probe() {
    auto out = StdIO::stdOutPrinter();
    // These reads are only printed; their outcome does not change any setting.
    for (u32 n = 1; n <= kPioChunk; n *= 2) {
        char line[32];
        const bool ok = commands_->read(0, n, pio_.data());
        std::snprintf(line, sizeof line, "READ %3u %s", n, ok ? "true" : "false");
        out->print(line).eol();
    }
    if (info_->dmaSupported()) {
        dmaBuffer_ = PMem::create(size_t(ata::kSectorBytes) * kDmaChunk, true, 65536);
        // The physical address is handed over as 32 bits, so the whole buffer must end at or below
        // 4 GiB.
        if (dmaBuffer_ && dmaBuffer_->physical() + dmaBuffer_->size() <= (u64(1) << 32) &&
            commands_->readDma(0, kDmaChunk, static_cast<u32>(dmaBuffer_->physical()))) {
            useDma_ = true;
            options_ |= Opt::kDma;
            supported_ |= Opt::kDma;
        } else {
            dmaBuffer_.reset();
        }
    }
    if (info_->multipleMax() && info_->setMultipleMode(info_->multipleMax()) &&
        commands_->readMultiple(0, kDmaChunk, pio_.data())) {
        useMultiple_ = true;
        options_ |= Opt::kMultiple;
        supported_ |= Opt::kMultiple;
    }
}

Ref<BlockdevService> AHCIBlockdev::serve() { return BlockdevService::create2(name_, Ref<BlockDevice>(this)); }

u32 AHCIBlockdev::read(u64 lba, u32 count, void* dst) {
    // This address stands for the drive's identify data and is answered before any clipping.
    if (lba == kIdentifyLba) return readIdentifyBlock(dst);
    return messageTransfer(lba, count, static_cast<u8*>(dst), false);
}

u32 AHCIBlockdev::write(u64 lba, u32 count, const void* src) {
    return messageTransfer(lba, count, static_cast<u8*>(const_cast<void*>(src)), true);
}

u32 AHCIBlockdev::messageTransfer(u64 lba, u32 count, u8* data, bool toDevice) {
    // Long requests are cut as well, so a result below the requested count is not necessarily an
    // error.
    count = std::min(clip(lba, count, sectorCount_), kRequestLimit);
    const bool dma = useDmaFor(count);
    const u32 chunkMax = dma || useDma_ ? kDmaChunk : kPioChunk;
    u8* via = dma ? dmaBuffer_->address() : pio_.data();
    const u32 physical = dma ? static_cast<u32>(dmaBuffer_->physical()) : 0;
    u32 done = 0;
    while (done < count) {
        const u32 n = std::min(count - done, chunkMax);
        u8* at = data + size_t(done) * ata::kSectorBytes;
        const size_t bytes = size_t(n) * ata::kSectorBytes;
        // The drive works on the internal buffer, not on the caller's memory: data is copied in
        // before a write and out only after a successful read.
        if (toDevice) std::memcpy(via, at, bytes);
        if (!transferChunk(dma, toDevice, lba + done, n, via, physical)) break;
        if (!toDevice) std::memcpy(at, via, bytes);
        done += n;
    }
    return done;
}

u32 AHCIBlockdev::readToBuffer(u64 lba, u32 count, u32 offset) { return bufferTransfer(lba, count, offset, false, kDmaChunk, kPioChunk); }
u32 AHCIBlockdev::writeFromBuffer(u64 lba, u32 count, u32 offset) { return bufferTransfer(lba, count, offset, true, kDmaChunk, kPioChunk); }
