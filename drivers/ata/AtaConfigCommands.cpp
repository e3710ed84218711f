/*
 * Builds and runs the commands that read or change the limits of a drive's addressable area. Each
 * class copies its templates into private blocks, fills in registers and passes a block to the
 * device, which merges the select byte and hands it to the executor. Replies land in one result
 * array per object, so they must be read before the next command.
 */
#include "drivers/ata/AtaConfigCommands.h"

#include <algorithm>
#include <cstring>

#include "drivers/ata/AtaTransferCommands.h"

using namespace ata;

ATACmdHPA::ATACmdHPA(Ref<ATADriveInfo> info) : info_(std::move(info)) {
    std::copy(std::begin(kHpaTemplates), std::end(kHpaTemplates), blocks_);
    for (auto& b : blocks_) b.result = result_;
}

// The reply is the highest address, not a sector count. Its top four bits share the device
// register with the select bits, which are masked off.
bool ATACmdHPA::readNativeMax(u32* max) {
    if (!info_->device()->execute(blocks_[kReadNativeMax])) return false;
    *max = u32(result_[kRegLbaLow]) | u32(result_[kRegLbaMid]) << 8 | u32(result_[kRegLbaHigh]) << 16 |
           u32(result_[kRegDevice] & 0x0F) << 24;
    return true;
}

bool ATACmdHPA::readNativeMaxExt(u64* max) {
    if (!info_->device()->execute(blocks_[kReadNativeMaxExt])) return false;
    *max = u64(result_[kRegLbaLow]) | u64(result_[kRegLbaMid]) << 8 | u64(result_[kRegLbaHigh]) << 16 |
           u64(result_[kRegLbaLowPrev]) << 24 | u64(result_[kRegLbaMidPrev]) << 32 |
           u64(result_[kRegLbaHighPrev]) << 40;
    return true;
}

bool ATACmdHPA::setMax(u32 lba, bool keep) {
    AtaCommandBlock& b = blocks_[kSetMax];
    putAddress28(b, lba);
    b.regs[kRegCount] = keep ? 1 : 0;  // bit 0: keep over a power cycle
    return info_->device()->execute(b);
}

bool ATACmdHPA::setMaxExt(u64 lba, bool keep) {
    AtaCommandBlock& b = blocks_[kSetMaxExt];
    putAddress48(b, lba);
    b.regs[kRegCount] = keep ? 1 : 0;  // bit 0: keep over a power cycle
    return info_->device()->execute(b);
}

ATACmdDCO::ATACmdDCO(Ref<ATADriveInfo> info) : info_(std::move(info)) {
    std::copy(std::begin(kDcoTemplates), std::end(kDcoTemplates), blocks_);
    for (auto& b : blocks_) b.result = result_;
}

bool ATACmdDCO::run(u32 index, void* data) {
    AtaCommandBlock& b = blocks_[index];
    // Set on every run, so that restore() does not carry a buffer pointer over from an earlier
    // command.
    b.data = data;
    if (b.sectorCount) b.regs[kRegCount] = 1;
    return info_->device()->execute(b);
}

bool ATACmdDCO::identify(void* buffer512) { return run(kDcoIdentify, buffer512); }
bool ATACmdDCO::restore() { return run(kDcoRestore, nullptr); }
bool ATACmdDCO::set(const void* buffer512) { return run(kDcoSet, const_cast<void*>(buffer512)); }

// Copied out because the buffer need not be aligned for words. Words 0x5678 and 0x0012 in w[3] and
// w[4] give 0x125678.
u64 ATACmdDCO::maxLba(const void* buffer512) {
    u16 w[7];
    std::memcpy(w, buffer512, sizeof w);
    return u64(w[3]) | u64(w[4]) << 16 | u64(w[5]) << 32 | u64(w[6]) << 48;
}
