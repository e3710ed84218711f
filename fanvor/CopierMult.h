#pragma once
// The one-source-many-targets copier: copies one block device sector by sector to up to
// 16 targets at once, optionally re-tries the blocks that failed in a second pass and
// verifies every target against the source. The running job is driven and polled
// through the engine's CopyTask interface; the operations below add what that interface
// cannot say per target.
#include "engine/CopyTask.h"
#include "fanvor/FanvorApi.h"
#include "runtime/blockdev/BlockDev.h"

// Why a target was given up (CopierMult::dropReason); 0 while it takes part.
enum CopierDropReason : u32 {
    kDropNone = 0,
    kDropCopyWrite = 1,          // write errors in the copy pass
    kDropRetryReadBlock = 2,     // write errors re-copying a block with source read errors
    kDropRetryWriteBlock = 3,    // write errors re-copying a block with write errors
    kDropVerifyUnreadable = 4,   // unreadable target sectors in the verify pass
    kDropVerifyMismatch = 5,     // mismatches in the verify pass
    kDropVerifyUnreadableOverlapped = 6,
    kDropVerifyMismatchOverlapped = 7,
};

// Public state codes of the copier (CopyTask::state); the last one stays after the end.
enum CopierState : u32 {
    kCopierCreated = 0,
    kCopierCopying = 2,
    kCopierPreparing = 3,
    kCopierRetrying = 4,
    kCopierVerifying = 5,
};

class FANVOR_API CopierMultConfig {
public:
    static constexpr u32 kNoRetries = 0xFFFFFFFF;  // re-tries and bisection off

    // Settings of a job, before CopyTask::start. The block is bufferBytes rounded down to
    // whole chunks of blockSectors sectors (at least one chunk). False, changing nothing,
    // when blockSectors is 0 or the job was already started.
    [[nodiscard]] virtual bool configure(u32 overlapped, u32 retries, bool retryPass, bool verify, u32 bufferBytes,
                                         u32 blockSectors, bool useSharedBuffer, bool sharedBufferFlag,
                                         u32 writeErrorLimit) = 0;

protected:
    ~CopierMultConfig() = default;
};

class FANVOR_API CopierMult : public CopyTask, public CopierMultConfig {
public:
    static constexpr u32 kMaxTargets = 16;

    // A copier over source and the first min(count, 16) targets; nothing runs before
    // start. Null when the source or a target is missing, a device does not have
    // 512-byte sectors, or a target is the source itself.
    static Ref<CopierMult> create(Ref<BlockDev> source, const Ref<BlockDev>* targets, u32 count);

    // Per target t (0 for an index past the targets): the sectors of the job for it
    // (doubled with verification) and how many of them are done.
    virtual u64 targetTotalSectors(u32 t) = 0;
    virtual u64 targetSectorsDone(u32 t) = 0;
    // Why and where target t was given up (kDropNone and 0 while it takes part).
    virtual u32 dropReason(u32 t) = 0;
    virtual u64 dropPosition(u32 t) = 0;
    // Sectors of the copy that lie past the end of a smaller target t: it never gets them.
    virtual u64 sectorsNotReceived(u32 t) = 0;
    // Whether the task thread is held at a pause point.
    virtual bool held() = 0;

protected:
    CopierMult() = default;
    CopierMult(const CopierMult&) : Object() {}
    CopierMult& operator=(const CopierMult&) { return *this; }
};

// The library's marker class: no data, no logic.
class FANVOR_API Fanvor : public virtual Object {
public:
    Fanvor();
    Fanvor(const Fanvor&);
    ~Fanvor() override;
    Fanvor& operator=(const Fanvor&);
};
