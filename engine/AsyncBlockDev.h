#pragma once
// Runs the transfers of one block device on a worker thread of its own, so that one
// driving thread can keep the source and every target busy at once. At most one
// request is outstanding: begin, optionally wait, then end. The owner calls leave before
// it lets the object go; the worker thread holds the object until then.
//
// A request and its completion are handed over through two counters that the other side
// waits on (a short spin, then a futex sleep): posting wakes nobody unless someone
// sleeps, so a chunk costs no system call where the other side is still busy.
#include <atomic>

#include "engine/base/SievraApi.h"
#include "runtime/blockdev/BlockDev.h"
#include "runtime/core/Thread.h"

class SIEVRA_API AsyncBlockDev : public Exec {
public:
    static constexpr u32 kPriority = 8;

    // Null when the worker thread could not be started.
    [[nodiscard]] static Ref<AsyncBlockDev> create(Ref<BlockDev> device, bool target);

    // False while a request is outstanding; otherwise starts a transfer between the
    // device and its transfer buffer (bufferOffset bytes into it).
    [[nodiscard]] bool beginRead(u64 lba, u32 count, u32 bufferOffset);
    [[nodiscard]] bool beginWrite(u64 lba, u32 count, u32 bufferOffset);
    // The sectors moved by the outstanding read (write); 0 at once when none is.
    [[nodiscard]] u32 endRead();
    [[nodiscard]] u32 endWrite();
    // Waits until the outstanding request completed, leaving its result to end*;
    // returns at once when none is outstanding.
    void wait();
    // Waits for an outstanding request, then ends the worker and lets the device go on
    // the calling thread.
    void leave();

    [[nodiscard]] bool busy() const noexcept { return busy_; }
    [[nodiscard]] bool isTarget() const noexcept { return target_; }
    const Ref<BlockDev>& device() const noexcept { return device_; }
    void run() override;

private:
    enum Command : u32 { kNone = 0, kRead = 1, kWrite = 2, kLeave = 5 };
    friend struct ::Creation;
    AsyncBlockDev(Ref<BlockDev> device, bool target);
    [[nodiscard]] bool begin(Command c, u64 lba, u32 count, u32 bufferOffset);
    [[nodiscard]] u32 end(Command c);
    void post(Command c);
    // Waits until the worker completed the last request handed to it.
    void waitDone();

    Ref<BlockDev> device_;
    bool target_;
    // Requests handed to the worker and requests it completed, counted since the start.
    std::atomic<u32> posted_{0};
    std::atomic<u32> completed_{0};
    // Written by the driving thread before posted_ grows, read by the worker after.
    u64 lba_ = 0;
    u32 count_ = 0;
    u32 offset_ = 0;
    Command command_ = kNone;
    // Written by the worker before completed_ grows.
    u32 result_ = 0;
    bool busy_ = false;
    bool left_ = false;
};
