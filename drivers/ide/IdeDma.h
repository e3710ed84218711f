#pragma once
// Bus-master DMA of a PCI IDE function: the controller (its 16 ports, the page with both
// channels' PRD tables, the simplex lock) and one channel's engine.
#include "drivers/ide/IdeDefs.h"
#include "runtime/core/PMem.h"
#include "runtime/core/Thread.h"
#include "runtime/hw/IOPort.h"

class DMAChannel : public virtual Object {
public:
    // The largest transfer a table holds when it starts on a 32 KiB boundary.
    static constexpr u32 kMaxBytes = ide::kPrdEntries * ide::kPrdEntryBytes;

    DMAChannel(Ref<IOPort> ports, u16 base, u8* table, u32 tablePhysical, Ref<Mon> simplex);

    // Builds the PRD table for bytes at physical and arms the engine; false when the
    // range is empty, lies above 4 GiB or needs more entries than the table holds.
    [[nodiscard]] bool prepare(u32 physical, u32 bytes, bool toDevice);
    void start();
    // Stops the engine; the status it had.
    u8 stop();
    bool driveCapable(bool master) const { return lastStatus_ & (master ? ide::kBmMasterCapable : ide::kBmSlaveCapable); }
    bool interruptBit() const { return lastStatus_ & ide::kBmInterrupt; }
    bool errorBit() const { return lastStatus_ & ide::kBmError; }
    bool inactive() const { return !(lastStatus_ & ide::kBmActive); }
    u8 readStatus();
    void acknowledge();
    // The table the last prepare built.
    u32 entries() const noexcept { return entries_; }
    ide::PrdEntry entry(u32 index) const;

private:
    Ref<IOPort> ports_;
    u16 command_, status_, table_;
    u8* prd_;
    u32 prdPhysical_;
    Ref<Mon> simplex_;
    u8 commandByte_ = ide::kBmToMemory, startValue_ = ide::kBmToMemory | ide::kBmStart;
    u8 writeBack_ = 0, lastStatus_ = 0;
    u32 entries_ = 0;
    bool started_ = false;
};

class DMAController : public virtual Object {
public:
    explicit DMAController(u16 base);
    // Null when the PRD page or the ports could not be had.
    Ref<DMAChannel> channel(bool primary) const { return primary ? primary_ : secondary_; }
    bool simplex() const noexcept { return simplex_ != nullptr; }

private:
    Ref<PMem> page_;
    Ref<IOPort> ports_;
    Ref<Mon> simplex_;
    Ref<DMAChannel> primary_, secondary_;
};
