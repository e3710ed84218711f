#pragma once
// A device that wraps another and misbehaves on purpose, for tests and benchmarks:
// unreadable sectors, writes that fail from a sector or after a number of sectors, short
// transfers, a full device, and time per request (latency plus a bandwidth cap, both on
// the runtime clock, so a virtual clock drives them). The rules may be changed while
// other threads use the device.
//
// Failures look like a drive's: a read covering an unreadable sector answers the sectors
// before it (a short transfer), a failing write answers the sectors written before the
// failure. Reads of the IDENTIFY address pass through untouched unless told to fail.
#include <map>
#include <mutex>
#include <set>

#include "runtime/blockdev/BlockDevBase.h"

class QRT_API FaultBlockDev : public ForwardingBlockDev {
public:
    static constexpr u64 kNone = ~u64(0);

    // Null when inner is null. A new device has no faults and no delays.
    [[nodiscard]] static Ref<FaultBlockDev> create(Ref<BlockDev> inner);

    void addUnreadable(u64 lba, u64 count = 1);
    void clearUnreadable();
    // Writes touching lba or later sectors fail there (kNone: off).
    void setWriteFailFrom(u64 lba);
    // After this many more sectors are written every write fails (kNone: off).
    void setWriteBudget(u64 sectors);
    [[nodiscard]] u64 writeBudgetLeft() const;
    // Full device: only this many sectors not written since the call may still be
    // written; rewriting those succeeds (kNone: off). 0 makes the device full at once.
    void setFreeSpace(u64 sectors);
    // Each request moves at most n sectors, as a driver with a transfer limit (0: off).
    void setMaxSectorsPerRequest(u32 n);
    // Time every transfer request takes on top of the inner device's.
    void setLatencyMs(u32 ms);
    void setBandwidth(u64 bytesPerSecond);  // 0: unlimited
    void setIdentifyFails(bool fails);
    // Back to no faults and no delays.
    void clearAll();

    [[nodiscard]] u32 read(u64 lba, u32 count, void* dst) override;
    [[nodiscard]] u32 readToBuffer(u64 lba, u32 count, u32 offset) override;
    [[nodiscard]] u32 write(u64 lba, u32 count, const void* src) override;
    [[nodiscard]] u32 writeFromBuffer(u64 lba, u32 count, u32 offset) override;

private:
    explicit FaultBlockDev(Ref<BlockDev> inner) : ForwardingBlockDev(std::move(inner)) {}
    // A transfer under the rules; move(n) does the inner transfer of n sectors.
    template <class Move>
    [[nodiscard]] u32 faultyRead(u64 lba, u32 count, Move move);
    template <class Move>
    [[nodiscard]] u32 faultyWrite(u64 lba, u32 count, Move move);
    // Sectors of a request that the rules let through.
    [[nodiscard]] u32 admitRead(u64 lba, u32 count);
    [[nodiscard]] u32 admitWrite(u64 lba, u32 count);
    void settleWrite(u32 admitted, u32 written);
    // Waits as long as the request takes under the latency and bandwidth rules.
    void pace(u64 bytes);
    [[nodiscard]] u64 firstUnreadable(u64 lba, u64 end) const;  // end when none; mutex held

    mutable std::mutex mutex_;
    std::map<u64, u64> unreadable_;  // first sector -> end (exclusive), not overlapping
    u64 writeFailFrom_ = kNone;
    u64 writeBudget_ = kNone;
    u64 freeSpace_ = kNone;
    std::set<u64> usedSpace_;  // sectors written since setFreeSpace
    u32 maxPerRequest_ = 0;
    u32 latencyMs_ = 0;
    u64 bandwidth_ = 0;
    u64 busyUntilUs_ = 0;  // when the bandwidth-limited channel is free again
    bool identifyFails_ = false;
};
