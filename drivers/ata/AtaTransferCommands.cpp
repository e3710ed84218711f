/*
 * Carries out reads, writes, verifies and flushes by filling a prepared command block and running
 * it on the device. The public methods differ in operation number and in whether they pass a
 * mapped pointer or a physical address; run() does the rest and leaves the register layout to
 * address() in the 28-bit or 48-bit class. Blocks and result array are reused, so an object serves
 * one command at a time.
 */
#include "drivers/ata/AtaTransferCommands.h"

#include <algorithm>

using namespace ata;

// Image 0x0ABCDEF1 gives F1, DE, BC and 0A. ATADevice::execute() keeps only the low half of the
// last byte, so bits 28 and up are lost.
void ata::putAddress28(AtaCommandBlock& b, u32 image) {
    b.regs[kRegLbaLow] = static_cast<u8>(image);
    b.regs[kRegLbaMid] = static_cast<u8>(image >> 8);
    b.regs[kRegLbaHigh] = static_cast<u8>(image >> 16);
    b.regs[kRegDevice] = static_cast<u8>(image >> 24);
}

void ata::putAddress48(AtaCommandBlock& b, u64 lba) {
    b.regs[kRegLbaLow] = static_cast<u8>(lba);
    b.regs[kRegLbaMid] = static_cast<u8>(lba >> 8);
    b.regs[kRegLbaHigh] = static_cast<u8>(lba >> 16);
    b.regs[kRegLbaLowPrev] = static_cast<u8>(lba >> 24);
    b.regs[kRegLbaMidPrev] = static_cast<u8>(lba >> 32);
    b.regs[kRegLbaHighPrev] = static_cast<u8>(lba >> 40);
    b.regs[kRegDevice] = 0;
}

AtaTransferCommands::AtaTransferCommands(Ref<ATADriveInfo> info, const AtaCommandBlock* templates, u32 count)
    : info_(std::move(info)) {
    // The 48-bit table has fewer rows than blocks_; the blocks left over keep their defaults.
    std::copy(templates, templates + std::min<u32>(count, kLba28Count), blocks_);
    for (auto& b : blocks_) b.result = result_;
}

bool AtaTransferCommands::run(u32 op, u64 lba, u32 count, void* data, u32 physical) {
    if (!info_ || !info_->device()) return false;
    AtaCommandBlock& b = blocks_[index(op)];
    b.sectorCount = count;
    b.data = data;
    b.physical = physical;
    // Read at every run, since setMultipleMode() can change the count after this object was built.
    if (op == kReadMultiple || op == kWriteMultiple) b.sectorsPerBlock = info_->multipleCount();
    address(b, lba, count);
    return info_->device()->execute(b);
}

bool AtaTransferCommands::flush() { return run(kFlush, 0, 0, nullptr, 0); }
// The mapped pointer stays null, so physical must not be 0, which would ask for the bounce buffer.
bool AtaTransferCommands::readDma(u64 lba, u32 count, u32 physical) { return run(kReadDma, lba, count, nullptr, physical); }
bool AtaTransferCommands::readMultiple(u64 lba, u32 count, void* buffer) { return run(kReadMultiple, lba, count, buffer, 0); }
bool AtaTransferCommands::read(u64 lba, u32 count, void* buffer) { return run(kRead, lba, count, buffer, 0); }
bool AtaTransferCommands::verify(u64 lba, u32 count) { return run(kVerify, lba, count, nullptr, 0); }
bool AtaTransferCommands::writeDma(u64 lba, u32 count, u32 physical) { return run(kWriteDma, lba, count, nullptr, physical); }
bool AtaTransferCommands::writeMultiple(u64 lba, u32 count, const void* buffer) {
    return run(kWriteMultiple, lba, count, const_cast<void*>(buffer), 0);
}
bool AtaTransferCommands::write(u64 lba, u32 count, const void* buffer) {
    return run(kWrite, lba, count, const_cast<void*>(buffer), 0);
}

ATACmdLBA28::ATACmdLBA28(Ref<ATADriveInfo> info) : AtaTransferCommands(std::move(info), kLba28Templates, kLba28Count) {}

void ATACmdLBA28::address(AtaCommandBlock& b, u64 lba, u32 count) const {
    // Register value 0 stands for 256 sectors, the most one command can move.
    b.regs[kRegCount] = count < 256 ? static_cast<u8>(count) : 0;
    const auto& info = driveInfo();
    putAddress28(b, info->lbaSupported() ? static_cast<u32>(lba) : info->lbaToChs(static_cast<u32>(lba)));
}

ATACmdLBA48::ATACmdLBA48(Ref<ATADriveInfo> info) : AtaTransferCommands(std::move(info), kLba48Templates, kLba48Count) {}

void ATACmdLBA48::address(AtaCommandBlock& b, u64 lba, u32 count) const {
    // Count 300 splits into 0x2C and 0x01; 65536, the maximum, is sent as 0 in both registers.
    b.regs[kRegCount] = count < 65536 ? static_cast<u8>(count) : 0;
    b.regs[kRegCountPrev] = count < 65536 ? static_cast<u8>(count >> 8) : 0;
    putAddress48(b, lba);
}
