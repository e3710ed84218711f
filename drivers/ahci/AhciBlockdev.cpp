#include "drivers/ahci/AhciBlockdev.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/io/StdIO.h"

namespace {
using Opt = BlockDevOptions;
Ref<String> na() { return String::create("N/A"); }
}  // namespace

AHCIBlockdev::AHCIBlockdev(std::string name, Ref<ATADriveInfo> driveInfo, Ref<AtaTransferCommands> commands)
    : name_(std::move(name)),
      info_(std::move(driveInfo)),
      commands_(std::move(commands)),
      hpa_(new ATACmdHPA(info_)),
      dco_(new ATACmdDCO(info_)),
      pio_(size_t(ata::kSectorBytes) * kPioChunk),
      sectorCount_(info_->capacity()) {
    auto ch = [&](size_t i) { return String::create(name_.size() > i ? name_.substr(i, 1) : std::string("?")); };
    identity_[0] = String::create("AHCI #" + (name_.size() > 4 ? name_.substr(4, 1) : std::string("?")));
    identity_[1] = ch(5);
    identity_[2] = ch(6);
    identity_[3] = na();
    options_ = Opt::kInterrupts | Opt::kSingleSectorPio;
    supported_ = Opt::kSingleSectorPio;
    if (info_->isCfa()) options_ |= Opt::kCompactFlash;
    readIdentity();
    probe();
}

void AHCIBlockdev::readIdentity() {
    for (u32 i = 4; i < 8; ++i) identity_[i] = na();
    if (!info_->device()->identify(pio_.data())) return;
    AtaIdentifyData id;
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
    raiseHiddenCapacity(id);
}

void AHCIBlockdev::raiseHiddenCapacity(const AtaIdentifyData& id) {
    if ((id.majorVersion & 0x20) && (id.commandSet1 & 0x400)) {
        bool extRead = false;
        if (id.commandSet2 & 0x400) {
            u64 native = 0;
            extRead = hpa_->readNativeMaxExt(&native);
            if (extRead && native + 1 > sectorCount_ && hpa_->setMaxExt(native, false)) sectorCount_ = native + 1;
        }
        u32 native = 0;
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
    for (u32 n = 1; n <= kPioChunk; n *= 2) {
        char line[32];
        const bool ok = commands_->read(0, n, pio_.data());
        std::snprintf(line, sizeof line, "READ %3u %s", n, ok ? "true" : "false");
        out->print(line).eol();
    }
    if (info_->dmaSupported()) {
        dmaBuffer_ = PMem::create(size_t(ata::kSectorBytes) * kDmaChunk, true, 65536);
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

bool AHCIBlockdev::transferChunk(bool dma, bool toDevice, u64 lba, u32 n, u8* mapped, u32 physical) {
    if (dma) return toDevice ? commands_->writeDma(lba, n, physical) : commands_->readDma(lba, n, physical);
    if (useMultiple_) return toDevice ? commands_->writeMultiple(lba, n, mapped) : commands_->readMultiple(lba, n, mapped);
    return toDevice ? commands_->write(lba, n, mapped) : commands_->read(lba, n, mapped);
}

u32 AHCIBlockdev::read(u64 lba, u32 count, void* dst) {
    if (lba == kIdentifyLba) {
        if (!info_->device()->identify(pio_.data())) return 0;
        std::memcpy(dst, pio_.data(), ata::kSectorBytes);
        return 1;
    }
    return messageTransfer(lba, count, static_cast<u8*>(dst), false);
}

u32 AHCIBlockdev::write(u64 lba, u32 count, const void* src) {
    return messageTransfer(lba, count, static_cast<u8*>(const_cast<void*>(src)), true);
}

u32 AHCIBlockdev::messageTransfer(u64 lba, u32 count, u8* data, bool toDevice) {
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
        if (toDevice) std::memcpy(via, at, bytes);
        if (!transferChunk(dma, toDevice, lba + done, n, via, physical)) break;
        if (!toDevice) std::memcpy(at, via, bytes);
        done += n;
    }
    return done;
}

bool AHCIBlockdev::setBuffer(Ref<PMem> buffer) {
    shared_ = std::move(buffer);
    return true;
}

u32 AHCIBlockdev::bufferTransfer(u64 lba, u32 count, u32 offset, bool toDevice) {
    if (!shared_ || offset > shared_->size()) return 0;
    count = clip(lba, count, sectorCount_);
    count = static_cast<u32>(std::min<u64>(count, (shared_->size() - offset) / ata::kSectorBytes));
    const bool dma = useDmaFor(count) && shared_->physical() + shared_->size() <= (u64(1) << 32);
    const u32 chunkMax = dma || useDma_ ? kDmaChunk : kPioChunk;
    u32 done = 0;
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

u32 AHCIBlockdev::readToBuffer(u64 lba, u32 count, u32 offset) { return bufferTransfer(lba, count, offset, false); }
u32 AHCIBlockdev::writeFromBuffer(u64 lba, u32 count, u32 offset) { return bufferTransfer(lba, count, offset, true); }

u32 AHCIBlockdev::setOptions(u32 flags) {
    const u32 changed = flags ^ options_;
    options_ = flags;
    singleSectorPio_ = flags & Opt::kSingleSectorPio;
    useMultiple_ = flags & Opt::kMultiple;
    useDma_ = (flags & Opt::kDma) && dmaBuffer_;
    if (changed & Opt::kLookAhead) (void)info_->setLookAhead(flags & Opt::kLookAhead);
    if (changed & Opt::kWriteCache) (void)info_->setWriteCache(flags & Opt::kWriteCache);
    return options_;
}
