#pragma once
// Runs the transfers of one block device on a worker thread of its own, so that one
// driving thread can keep the source and every target busy at once. At most one
// request is outstanding: begin, optionally wait, then end. The owner calls leave before
// it lets the object go; the worker thread holds the object until then.
#include "engine/SievraApi.h"
#include "runtime/blockdev/BlockDev.h"
#include "runtime/core/Thread.h"

class SIEVRA_API AsyncBlockDev : public Exec {
public:
    static constexpr u32 kPriority = 8;

    // Null when the worker thread could not be started.
    static Ref<AsyncBlockDev> create(Ref<BlockDev> device, bool target);

    // False while a request is outstanding; otherwise starts a transfer between the
    // device and its transfer buffer (bufferOffset bytes into it).
    bool beginRead(u64 lba, u32 count, u32 bufferOffset);
    bool beginWrite(u64 lba, u32 count, u32 bufferOffset);
    // The sectors moved by the outstanding read (write); 0 at once when none is.
    u32 endRead();
    u32 endWrite();
    // Waits until the outstanding request completed, leaving its result to end*;
    // returns at once when none is outstanding.
    void wait();
    // Waits for an outstanding request, then ends the worker.
    void leave();

    bool busy() const noexcept { return busy_; }
    bool isTarget() const noexcept { return target_; }
    const Ref<BlockDev>& device() const noexcept { return device_; }
    void run() override;

private:
    enum Command : u32 { kNone = 0, kRead = 1, kWrite = 2, kLeave = 5 };
    AsyncBlockDev(Ref<BlockDev> device, bool target);
    bool begin(Command c, u64 lba, u32 count, u32 bufferOffset);
    u32 end(Command c);

    Ref<BlockDev> device_;
    bool target_;
    Ref<Sem> work_;
    Ref<Sem> done_;
    // Written by the driving thread before work_ is posted, read by the worker after.
    u64 lba_ = 0;
    u32 count_ = 0;
    u32 offset_ = 0;
    Command command_ = kNone;
    // Written by the worker before done_ is posted.
    u32 result_ = 0;
    bool busy_ = false;
    bool left_ = false;
};
