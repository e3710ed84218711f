#pragma once
// Runs the transfers of one block device on a worker thread of its own, so that one
// driving thread can keep the source and every target busy at once. At most one
// request is outstanding: begin, optionally wait, then end. The owner calls leave before
// it lets the object go; the worker thread holds the object until then.
//
// A request and its completion are handed over through two counters that the other side
// waits on: it looks for a while (up to kSpinUs, less where its waits keep outlasting
// that: SpinBudget) before it sleeps, and raising a counter wakes the other side only
// when it sleeps, so a chunk costs no system call where the other side comes back within
// that while.
//
// A device that never answers must not hold its owner for ever: cancel (from any
// thread) refuses new requests and ends every wait once the outstanding request has
// had kCancelGraceMs more to answer (a slow device is not taken for a hanging one). A
// request still outstanding then is abandoned by leave: the worker keeps the device and
// the transfer buffer alive until the late answer, which nobody reads, and then ends on
// its own.
#include <array>
#include <atomic>

#include "engine/SpinBudget.h"
#include "engine/base/SievraApi.h"
#include "runtime/blockdev/BlockDev.h"
#include "runtime/core/PMem.h"
#include "runtime/core/Thread.h"

class SIEVRA_API AsyncBlockDev : public Exec {
public:
    static constexpr u32 kPriority = 8;
    static constexpr u64 kCancelGraceMs = 1000;
    static constexpr u32 kMaxReadAhead = 8;
    static constexpr u64 kSpinUs = 50;

    // Null when the worker thread could not be started. buffer is the device's transfer
    // buffer, kept for as long as the worker may still move data through it.
    [[nodiscard]] static Ref<AsyncBlockDev> create(Ref<BlockDev> device, bool target, Ref<PMem> buffer = nullptr);

    // False while a request is outstanding or once cancelled; otherwise starts a transfer
    // between the device and its transfer buffer (bufferOffset bytes into it).
    [[nodiscard]] bool beginRead(u64 lba, u32 count, u32 bufferOffset);
    [[nodiscard]] bool beginWrite(u64 lba, u32 count, u32 bufferOffset);
    // Names sectors that later requests will read: the worker passes them on to the
    // device (BlockDev::readAhead) just before it carries out the next request, so a
    // device that hangs holds the worker, never the owner. False while a request is
    // outstanding or once kMaxReadAhead ranges wait for the next one.
    [[nodiscard]] bool readAhead(u64 lba, u32 count);
    // The sectors moved by the outstanding read (write); 0 at once when none is, and 0
    // when cancelled before it answered (the request then stays outstanding).
    [[nodiscard]] u32 endRead();
    [[nodiscard]] u32 endWrite();
    // Waits until the outstanding request completed, leaving its result to end*;
    // returns at once when none is outstanding or once cancelled.
    void wait();
    // Ends every wait of the owner, now and later; safe from any thread.
    void cancel();
    // Waits for an outstanding request, then ends the worker and lets the device go on
    // the calling thread. False when cancelled while a request was still outstanding:
    // that request is abandoned (see above) and the device is let go by the worker.
    [[nodiscard]] bool leave();

    [[nodiscard]] bool busy() const noexcept { return busy_; }
    [[nodiscard]] bool isTarget() const noexcept { return target_; }
    [[nodiscard]] bool cancelled() const noexcept { return (completed_.load(std::memory_order_acquire) & kCancelled) != 0; }
    // Whether the worker thread has returned (after a leave, or an abandoned request's
    // late answer); safe from any thread.
    [[nodiscard]] bool ended() const noexcept { return ended_.load(std::memory_order_acquire); }
    const Ref<BlockDev>& device() const noexcept { return device_; }
    void run() override;

private:
    enum Command : u32 { kNone = 0, kRead = 1, kWrite = 2, kLeave = 5 };
    // completed_ holds the completion count in its low bits and the cancel mark on top,
    // so that one word wakes the owner for either.
    static constexpr u32 kCancelled = 0x80000000u;
    static constexpr u32 kCountMask = ~kCancelled;
    friend struct ::Creation;
    AsyncBlockDev(Ref<BlockDev> device, bool target, Ref<PMem> buffer);
    [[nodiscard]] bool begin(Command c, u64 lba, u32 count, u32 bufferOffset);
    [[nodiscard]] u32 end(Command c);
    void post(Command c);
    // Waits until the worker completed the last request handed to it; false when
    // cancelled first (unless ignoreCancel).
    [[nodiscard]] bool waitDone(bool ignoreCancel = false);
    [[nodiscard]] bool answered() const noexcept;
    void complete();
    // Waits until word no longer holds seen: looks for as long as spin says, then sleeps
    // (counted in sleepers, which whoever changes word reads to know whether to wake it).
    static void await(const std::atomic<u32>& word, u32 seen, std::atomic<u32>& sleepers, SpinBudget& spin);
    // Wakes a waiter of word after a change, when one sleeps.
    static void wake(std::atomic<u32>& word, const std::atomic<u32>& sleepers);

    Ref<BlockDev> device_;
    Ref<PMem> buffer_;
    bool target_;
    // Requests handed to the worker and requests it completed, counted since the start.
    std::atomic<u32> posted_{0};
    std::atomic<u32> completed_{0};
    std::atomic<u32> workerSleeps_{0};  // on posted_
    std::atomic<u32> ownerSleeps_{0};   // on completed_
    SpinBudget workerSpin_{kSpinUs};    // the worker's own
    SpinBudget ownerSpin_{kSpinUs};     // the owner's own
    std::atomic<bool> ended_{false};
    struct Span {
        u64 lba = 0;
        u32 count = 0;
    };
    // Written by the driving thread before posted_ grows, read by the worker after.
    u64 lba_ = 0;
    u32 count_ = 0;
    u32 offset_ = 0;
    std::array<Span, kMaxReadAhead> ahead_{};
    u32 aheadCount_ = 0;
    // Also written when a request is abandoned, while the worker may still look at it.
    std::atomic<u32> command_{kNone};
    // Written by the worker before completed_ grows.
    u32 result_ = 0;
    // The owner's own view.
    Command pending_ = kNone;
    bool busy_ = false;
    bool left_ = false;
};
