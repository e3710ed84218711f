#pragma once
// A device for tests of pause, stop and devices that stop answering: every transfer is
// counted when it arrives and, while the gate is shut, held until the gate opens (it
// then goes through) or the device is cut (it then fails, and so does every later one).
// A gate shut for good and never cut is a device that hangs. Tests wait on the counts
// (waitForArrived, waitForHeld), never on the clock.
#include <condition_variable>
#include <mutex>

#include "runtime/blockdev/BlockDevBase.h"

namespace testkit {

class GateBlockDev : public ForwardingBlockDev {
public:
    static constexpr u64 kWaitMs = 20000;

    // Null when inner is null. The gate starts open.
    [[nodiscard]] static Ref<GateBlockDev> create(Ref<BlockDev> inner);

    void shut();
    void open();
    // Held and later transfers fail at once (answer 0 sectors); the gate stays cut.
    void cut();
    // Lets exactly n more transfers through, then shuts again.
    void letThrough(u64 n);

    // Transfers that reached the device, and those that are held right now.
    [[nodiscard]] u64 arrived() const;
    [[nodiscard]] u64 held() const;
    // Wait (at most timeoutMs) until at least n transfers have arrived, are held.
    [[nodiscard]] bool waitForArrived(u64 n, u64 timeoutMs = kWaitMs) const;
    [[nodiscard]] bool waitForHeld(u64 n, u64 timeoutMs = kWaitMs) const;

    [[nodiscard]] u32 read(u64 lba, u32 count, void* dst) override;
    [[nodiscard]] u32 readToBuffer(u64 lba, u32 count, u32 offset) override;
    [[nodiscard]] u32 write(u64 lba, u32 count, const void* src) override;
    [[nodiscard]] u32 writeFromBuffer(u64 lba, u32 count, u32 offset) override;

private:
    explicit GateBlockDev(Ref<BlockDev> inner) : ForwardingBlockDev(std::move(inner)) {}
    // Counts the transfer and waits at the gate; false when it must fail.
    [[nodiscard]] bool pass();
    template <class Pred>
    [[nodiscard]] bool waitUntil(u64 timeoutMs, Pred pred) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool shut_ = false;
    bool cut_ = false;
    u64 allowance_ = 0;  // transfers still let through while shut
    u64 arrived_ = 0;
    u64 held_ = 0;
};

}  // namespace testkit
