#pragma once
// The interface through which the main program drives every running engine job (the
// used-blocks copy, image backup and restore, the failed task), and the error sink that
// devices writing for a task report to. Sector numbers and counts are u64 in 512-byte
// sectors of the device concerned; target indices count from 0 in factory order.
#include "engine/base/SievraApi.h"
#include "runtime/core/Object.h"

// Public state codes answered by CopyTask::state.
enum CopyTaskState : u32 {
    kTaskStateIdle = 0,        // finished, stopped or not yet started
    kTaskStateCopying = 2,
    kTaskStateRetrying = 4,    // error-retry pass
    kTaskStateVerifying = 5,
    kTaskStatePreparing = 7,
    kTaskStatePostWork = 8,    // resizing file systems on the targets
};

// Result codes: 0 no error, else 0x1000 plus a number, bit 31 set when fatal. A
// positive code is recoverable: the task has paused itself and waits for resume.
enum CopyResult : u32 {
    kResultOk = 0,
    kResultWriteShort = 0x1000,       // recoverable: an image write stored fewer bytes
    kResultNoSpace = 0x80001001,      // not enough free space on the target(s)
    kResultImageExists = 0x80001002,
    kResultImageOpen = 0x80001003,    // the image cannot be opened
    // A target cannot be opened or written. The used-blocks copy also ends with this
    // code when every target was given up (write-error limit, refused partition,
    // unusable device), so such a copy never reads as a success; resultCode() is
    // otherwise the last code reported to the task's CopyErrorSink.
    kResultTargetFailed = 0x80001004,
    // The source's partition table is damaged (an entry past the disk's end); the copy
    // took what it could reach and still ran to its end.
    kResultSourceDamaged = 0x80001005,
};

// What the counters and flags below count, for the messages and the failed-target
// threshold of the main program:
// - readErrors: source sectors that could not be read.
// - targetWriteErrors: sectors of that target whose writes failed.
// - targetVerifyReadErrors: sectors of that target that could not be read back. Both
//   the copy's and the restore's verification read a short read-back again sector by
//   sector, so only the sectors that really fail count, not the rest of the chunk
//   behind the first failure.
// - targetVerifyErrors: mismatching sectors (one per 512-byte sector that differs, not
//   the whole piece it lies in); verify read errors are counted apart, once, in
//   targetVerifyReadErrors, by the used-blocks copy and the image restore alike.
// - targetFailed: the target's write errors or verify read errors reached the
//   write-error limit, or the used-blocks copy ended with sectors that never reached
//   it, or its post-copy table write or resize failed; it takes no further part.
// - sectorsToCopy / sectorsCopied of an image restore: only the streams the restore
//   writes (a partition restore leaves the boot area and the other streams out).
// - copyCompleted / verifyCompleted: the pass ran to its end.
// Placement of an image restore, which decides what sectorsWritten and targetPosition
// report: the image's boot area goes in front of the volume only when it is dense from
// sector 0 (an extended boot record is not the new drive's boot area); areas behind
// the volume (the tail) are kept free when a whole-drive restore grows the volume, and
// are not written by special-MBR or partition restores, which grow the volume to the
// target's end; the tail is moved to the target's end only when it fits there.

[[nodiscard]] inline bool isFatalResult(s32 code) noexcept { return code < 0; }

class SIEVRA_API CopyTask : public virtual Object {
public:
    virtual void start() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;
    virtual void setThrottle(u32 sleepMs, u32 everyChunks) = 0;
    [[nodiscard]] virtual u32 auxValue() = 0;
    [[nodiscard]] virtual u64 sectorsToCopy() = 0;
    [[nodiscard]] virtual u64 sectorsCopied() = 0;
    [[nodiscard]] virtual u32 state() = 0;
    [[nodiscard]] virtual bool finished() = 0;
    [[nodiscard]] virtual u64 readErrors() = 0;
    [[nodiscard]] virtual u64 targetWriteErrors(u32 target) = 0;
    [[nodiscard]] virtual u64 writeErrors() = 0;
    [[nodiscard]] virtual u64 targetVerifyErrors(u32 target) = 0;
    [[nodiscard]] virtual u64 verifyErrors() = 0;
    [[nodiscard]] virtual u64 targetVerifyReadErrors(u32 target) = 0;
    [[nodiscard]] virtual u64 verifyReadErrors() = 0;
    virtual void notify() = 0;
    [[nodiscard]] virtual bool verifyEnabled() = 0;
    virtual void setVerifyEnabled(bool enabled) = 0;
    [[nodiscard]] virtual u32 blockBytes() = 0;
    [[nodiscard]] virtual u32 blockSectors() = 0;
    [[nodiscard]] virtual bool verifyCompleted() = 0;
    [[nodiscard]] virtual bool copyCompleted() = 0;
    [[nodiscard]] virtual u32 resultCode() = 0;
    [[nodiscard]] virtual u64 totalSectors() = 0;
    [[nodiscard]] virtual u64 totalSectorsDone() = 0;
    [[nodiscard]] virtual u64 sectorsWritten(u32 target) = 0;
    [[nodiscard]] virtual u64 targetPosition(u32 target) = 0;
    [[nodiscard]] virtual bool targetFailed(u32 target) = 0;
    [[nodiscard]] virtual u32 getOption(u32 index) = 0;
    virtual void setOption(u32 index, u32 value, u32 extra) = 0;
    [[nodiscard]] virtual bool hasOption(u32 index) = 0;
};

// Implemented by a task for the devices that write for it. A fatal code stops the task
// (false); 0 answers true; a recoverable code pauses the task until resume (true) or
// until the task is stopped (false).
class SIEVRA_API CopyErrorSink : public virtual Object {
public:
    [[nodiscard]] virtual bool report(s32 code) = 0;
};
