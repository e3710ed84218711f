/*
 * Drives the bus-master half of IDE DMA: it describes a buffer in a descriptor table and starts
 * and stops the engine. DMAController allocates one page for both tables, reserves the ports and
 * creates the two channels on them. For a transfer, prepare() comes first, then start(), then
 * stop(), which also collects the final status.
 */
#include "drivers/ide/IdeDma.h"

#include <cstring>

#include "runtime/io/StdIO.h"

using namespace ide;

DMAChannel::DMAChannel(Ref<IOPort> ports, u16 base, u8* table, u32 tablePhysical, Ref<Mon> simplex)
    : ports_(std::move(ports)),
      command_(static_cast<u16>(base + offsetof(BusMasterRegisters, command))),
      status_(static_cast<u16>(base + offsetof(BusMasterRegisters, status))),
      table_(static_cast<u16>(base + offsetof(BusMasterRegisters, prdTable))),
      prd_(table),
      prdPhysical_(tablePhysical),
      simplex_(std::move(simplex)) {
    // Keeps the drive-capable bits and clears the interrupt and error bits when written.
    writeBack_ = static_cast<u8>((ports_->in8(status_) & (kBmMasterCapable | kBmSlaveCapable)) | kBmError | kBmInterrupt);
    ports_->out32(table_, prdPhysical_);
    acknowledge();
}

bool DMAChannel::prepare(u32 physical, u32 bytes, bool toDevice) {
    physical &= ~1u;
    if (bytes == 0) return false;
    // The table's limit is its entry count: a range that does not start on a 32 KiB
    // boundary needs one entry more than its size suggests.
    const u64 span = u64(physical % kPrdEntryBytes) + bytes;
    const u64 needed = (span + kPrdEntryBytes - 1) / kPrdEntryBytes;
    if (needed > kPrdEntries) return false;
    u32 at = physical, left = bytes, n = 0;
    while (left) {
        // Pieces end at 32 KiB boundaries, so none crosses a 64 KiB one, which a descriptor must
        // not do. 0x10000 bytes at 0x17000 become 0x1000, 0x8000 and 0x7000: three entries.
        const u32 room = kPrdEntryBytes - at % kPrdEntryBytes;
        const u32 piece = left < room ? left : room;
        left -= piece;
        PrdEntry e{at, (piece & 0xFFFF) | (left ? 0 : kPrdLast)};
        std::memcpy(prd_ + n * sizeof(PrdEntry), &e, sizeof e);
        at += piece;
        ++n;
    }
    entries_ = n;
    commandByte_ = toDevice ? 0x00 : kBmToMemory;
    startValue_ = static_cast<u8>(commandByte_ | kBmStart);
    ports_->out32(table_, prdPhysical_);
    // Sets the direction with the start bit still clear, so it is in place before the engine runs.
    ports_->out8(command_, commandByte_);
    ports_->out8(status_, writeBack_);
    return true;
}

PrdEntry DMAChannel::entry(u32 index) const {
    PrdEntry e{};
    // The check is against the table size, not entries_, so an index past the current list can
    // return an older entry.
    if (index < kPrdEntries) std::memcpy(&e, prd_ + index * sizeof e, sizeof e);
    return e;
}

void DMAChannel::start() {
    if (started_) StdIO::stdOutPrinter()->print("WARNING: multiple call of DMAChannel::start()").eol();
    // Held until stop(), so two simplex channels do not transfer at once. A repeated start does
    // not enter again.
    if (simplex_ && !started_) simplex_->enter();
    ports_->out8(command_, startValue_);
    started_ = true;
}

u8 DMAChannel::stop() {
    if (started_) ports_->out8(command_, commandByte_);
    // Read before the write below clears the error and interrupt bits. A second stop() skips the
    // monitor exit because started_ is false.
    lastStatus_ = ports_->in8(status_);
    ports_->out8(status_, writeBack_);
    if (started_) {
        started_ = false;
        if (simplex_) simplex_->exit();
    }
    return lastStatus_;
}

u8 DMAChannel::readStatus() {
    lastStatus_ = ports_->in8(status_);
    return lastStatus_;
}

void DMAChannel::acknowledge() { ports_->out8(status_, writeBack_); }

DMAController::DMAController(u16 base) {
    auto log = StdIO::stdOutPrinter();
    log->print("DMAController:").eol();
    page_ = PMem::create(kPrdPageBytes, true, kPrdPageBytes);
    // The table register and the descriptors are 32 bits wide, so the page must lie below 4 GiB.
    if (!page_ || page_->physical() + kPrdPageBytes > (u64(1) << 32)) {
        page_.reset();
        return;
    }
    log->print("- PMem allocated @ ").printHex(page_->physical()).eol();
    ports_ = IOPort::res(base, true, kBusMasterPorts);
    if (!ports_) return;
    log->print("- IO reserved").eol();
    // One channel reporting simplex is enough; both then share a single monitor.
    if ((ports_->in8(static_cast<u16>(base + 2)) & kBmSimplex) ||
        (ports_->in8(static_cast<u16>(base + kSecondaryBusMaster + 2)) & kBmSimplex)) {
        log->print("- SIMPLEX DMA controller found").eol();
        simplex_ = Mon::create();
    }
    const u32 physical = static_cast<u32>(page_->physical());
    primary_ = Ref<DMAChannel>(new DMAChannel(ports_, base, page_->address(), physical, simplex_));
    secondary_ = Ref<DMAChannel>(new DMAChannel(ports_, static_cast<u16>(base + kSecondaryBusMaster),
                                                page_->address() + kPrdTableBytes, physical + kPrdTableBytes, simplex_));
}
