/*
 * Brings up one IDE disk and then moves sectors with the modes that proved to work. Construction
 * first settles the capacity in sectorCount_, using the feature words in id_, and then tries DMA
 * and multiple-sector reads, leaving the outcome in useDma_, useMultiple_ and the option masks.
 * Message requests are cut into chunks, and with DMA each chunk passes through the single
 * dmaBuffer_, so the caller's memory needs no physical address. Buffer requests are handed to
 * bufferTransfer with the same chunk size.
 */
#include "drivers/ide/AtaBlockdev.h"

#include <algorithm>
#include <cstring>

#include "runtime/core/Sys.h"
#include "runtime/io/StdIO.h"

namespace {
using Opt = BlockDevOptions;
constexpr u64 kNoInterruptsBit = 0x100000;
// The transfer calls take the DMA address as 32 bits, so the whole buffer must end at or below
// this limit.
constexpr u64 kBelow4G = u64(1) << 32;
Ref<String> text(const char* s) { return String::create(s); }
Ref<CharPrinter> log() { return StdIO::stdOutPrinter(); }
}  // namespace

ATABlockdev::ATABlockdev(Ref<AtaTransferCommands> commands, Ref<ATADriveInfo> driveInfo, std::string name)
    : AtaBlockdevBase(std::move(name), std::move(driveInfo), std::move(commands), kTransferChunk),
      hpa_(new ATACmdHPA(info_)),
      dco_(new ATACmdDCO(info_)) {
    log()->eol().print("Starting ATABlockdev...").eol();
    // The digits sit at fixed places in the name: "IDE010" gives IDE #0, Secondary, Master. A name
    // that is too short yields '?' instead of a read past its end.
    auto at = [&](size_t i) { return name_.size() > i ? name_[i] : '?'; };
    identity_[0] = String::create(std::string("IDE #") + at(3));
    identity_[1] = text(at(4) == '0' ? "Primary" : "Secondary");
    identity_[2] = text(at(5) == '0' ? "Master" : "Slave");
    // Single-sector PIO is the baseline; probe() adds DMA and multiple mode to both masks only
    // after a trial read succeeds.
    options_ = supported_ = Opt::kSingleSectorPio;
    if (!(Sys::info(11) & kNoInterruptsBit)) options_ |= Opt::kInterrupts;
    if (info_->isCfa()) options_ |= Opt::kCompactFlash;
    // id_ must be filled before the two capacity steps, which test its feature bits. The protected
    // area is opened first because ATA drives refuse to restore the overlay while one is set.
    if (readIdentity(id_)) {
        setMaxAddress();
        restoreDco();
    } else {
        identity_[4] = text("ATA Medium");
    }
    probe();
    log()->eol();
}

void ATABlockdev::setMaxAddress() {
    if (!(id_.majorVersion & 0x20)) return;  // word 80 bit 5
    auto out = log();
    if (id_.commandSet1 & 0x400) {  // word 82 bit 10
        out->print("HPA feature set supported").eol();
        u64 native = 0;
        // The drive returns its last address, so the count is native + 1: 1499 means 1500 sectors.
        // If the drive lacks 48-bit commands or this one fails, the 28-bit query below is used
        // instead.
        if ((id_.commandSet2 & 0x400) && hpa_->readNativeMaxExt(&native)) {
            if (native + 1 > sectorCount_) {
                out->print("TRY TO REASSIGN SIZE").eol();
                if (hpa_->setMaxExt(native, false)) {
                    out->print("SetMaxAddress48 success").eol();
                    // Raised only after the drive accepted the new limit, so the service does not
                    // offer sectors that are still hidden.
                    sectorCount_ = native + 1;
                } else {
                    out->print("SetMaxAddress48 failed").eol();
                }
            } else {
                out->print("REASSIGN SIZE NOT NEEDED").eol();
            }
        } else {
            u32 max28 = 0;
            // The tests run left to right, so setMax is sent only if the query worked and there is
            // capacity to gain.
            if (hpa_->readNativeMax(&max28) && sectorCount_ < kBelow4G && u64(max28) + 1 > sectorCount_ &&
                hpa_->setMax(max28, false))
                sectorCount_ = u64(max28) + 1;
        }
        if (id_.commandSet2 & 0x100) out->print("Set Max security extension feature set supported").eol();
    }
}

void ATABlockdev::restoreDco() {
    if (!(id_.majorVersion & 0x40) || !(id_.commandSet2 & 0x800)) return;  // word 80 bit 6, word 83 bit 11
    auto out = log();
    out->print("Device Configuration Overlay feature set supported").eol();
    u8 overlay[ata::kSectorBytes] = {};
    if (!dco_->identify(overlay)) {
        out->print("DCO identify failed").eol();
        return;
    }
    out->print("DCO identify success").eol();
    // The overlay is a plain byte array, so words are copied out rather than read through a cast
    // pointer that might be misaligned.
    auto word = [&](u32 w) {
        u16 v;
        std::memcpy(&v, overlay + 2 * w, 2);
        return v;
    };
    out->print("data[0] = ").printHex(word(0), 4).eol();
    for (u32 w = 3; w <= 6; ++w) out->print("MAXLBA ").print(w).print(" = ").printHex(word(w), 4).eol();
    const u64 max = ATACmdDCO::maxLba(overlay);
    // As above, max is an address: 1999 stands for 2000 sectors. Nothing is sent to the drive
    // unless that exceeds the present count.
    if (max + 1 > sectorCount_) {
        if (dco_->restore()) {
            out->print("DCO Restore caoacity success").eol();
            sectorCount_ = max + 1;
        } else {
            out->print("DCO Restore caoacity failed").eol();
        }
    } else {
        out->print("DCO capacity not cut").eol();
    }
}

void ATABlockdev::probe() {
    auto out = log();
    const struct {
        u32 count;
        const char* label;
    } probes[] = {{1, "READ   1:    "}, {64, "READ  64:    "}, {128, "READ 128:    "}};
    // These results are only logged; no mode depends on them.
    for (const auto& p : probes) out->print(p.label).print(commands_->read(0, p.count, pio_.data()) ? 1u : 0u).eol();
    if (info_->dmaSupported() && info_->device()->hasDmaChannel()) {
        dmaBuffer_ = PMem::create(size_t(ata::kSectorBytes) * kTransferChunk, false, 65536);
        if (dmaBuffer_) {
            // The range is checked before the trial read because the address is then narrowed to
            // 32 bits.
            useDma_ = dmaBuffer_->physical() + dmaBuffer_->size() <= kBelow4G &&
                      commands_->readDma(0, kProbeDma, static_cast<u32>(dmaBuffer_->physical()));
            out->print("DMAMode usable:  ").printBool(useDma_).eol();
            if (useDma_) {
                options_ |= Opt::kDma;
                supported_ |= Opt::kDma;
            } else {
                dmaBuffer_.reset();
            }
        }
    }
    if (info_->multipleMax()) {
        const u8 n = info_->setMultipleMode(info_->multipleMax());
        out->print("MultMode set:    ").print(u32(n)).eol();
        // A count of 0 means multiple mode was not set, so the trial read is skipped.
        if (n) {
            useMultiple_ = commands_->readMultiple(0, kProbeDma, pio_.data());
            out->print("MultMode usable: ").printBool(useMultiple_).eol();
            if (useMultiple_) {
                options_ |= Opt::kMultiple;
                supported_ |= Opt::kMultiple;
            }
        }
    }
}

u32 ATABlockdev::read(u64 lba, u32 count, void* dst) {
    // kIdentifyLba is a reserved address that returns the identify block; count plays no part in
    // it.
    if (lba == kIdentifyLba) return readIdentifyBlock(dst);
    return messageTransfer(lba, count, static_cast<u8*>(dst), false);
}

u32 ATABlockdev::write(u64 lba, u32 count, const void* src) {
    // The const is cast away only so that both directions can share one function; toDevice tells
    // which way the data goes.
    return messageTransfer(lba, count, static_cast<u8*>(const_cast<void*>(src)), true);
}

// The service has clamped the range to the disk; a range past the end would fail at
// the drive and end the transfer with the chunks done before.
u32 ATABlockdev::messageTransfer(u64 lba, u32 count, u8* data, bool toDevice) {
    // Chosen once from the whole count, so a short last chunk uses the same mode as the others.
    const bool dma = useDmaFor(count);
    u32 done = 0;
    while (done < count) {
        // 600 sectors go out as 256, 256 and 88. If the second chunk fails, the loop stops and 256
        // is returned.
        const u32 n = std::min(count - done, kTransferChunk);
        u8* at = data + size_t(done) * ata::kSectorBytes;
        const size_t bytes = size_t(n) * ata::kSectorBytes;
        bool ok;
        if (dma) {
            // Written data must be in the DMA buffer before the command starts; read data is
            // copied out afterwards, and only if the chunk succeeded.
            if (toDevice) std::memcpy(dmaBuffer_->address(), at, bytes);
            ok = transferChunk(true, toDevice, lba + done, n, nullptr, static_cast<u32>(dmaBuffer_->physical()));
            if (ok && !toDevice) std::memcpy(at, dmaBuffer_->address(), bytes);
        } else {
            ok = transferChunk(false, toDevice, lba + done, n, at, 0);
        }
        if (!ok) break;
        done += n;
    }
    return done;
}

// Both size arguments equal the 256 sectors that maxTransfer() reports.
u32 ATABlockdev::readToBuffer(u64 lba, u32 count, u32 offset) { return bufferTransfer(lba, count, offset, false, kTransferChunk, kTransferChunk); }
u32 ATABlockdev::writeFromBuffer(u64 lba, u32 count, u32 offset) { return bufferTransfer(lba, count, offset, true, kTransferChunk, kTransferChunk); }
