#pragma once
// A device whose requests a stop can give up on: every transfer runs on a worker thread
// of its own, through bounce memory that the worker owns, so a request that never
// answers can be left behind without it ever touching the caller's memory afterwards.
// The copy task puts one in front of each of its devices for the work it does on its
// own thread (the preparation, the retries, the post-copy work); the copy and
// verification passes reach the device underneath through their own workers.
//
// cancel (any thread) refuses new requests and ends every wait once the outstanding
// request has had AsyncBlockDev::kCancelGraceMs more to answer; it then fails (0
// sectors) and is abandoned: the worker keeps the device until the late answer, which
// nobody reads. rearm lets a cancelled device take requests again once nothing is
// outstanding.
#include <condition_variable>
#include <mutex>
#include <vector>

#include "engine/base/SievraApi.h"
#include "runtime/blockdev/BlockDevBase.h"

class SIEVRA_API CancellableBlockDev : public ForwardingBlockDev {
public:
    // Null when inner is null.
    [[nodiscard]] static Ref<CancellableBlockDev> create(Ref<BlockDev> inner);
    // The device underneath when dev is one of these, else dev itself.
    [[nodiscard]] static Ref<BlockDev> underneath(const Ref<BlockDev>& dev);
    ~CancellableBlockDev() override;

    [[nodiscard]] u32 read(u64 lba, u32 count, void* dst) override;
    [[nodiscard]] u32 write(u64 lba, u32 count, const void* src) override;
    // Through the buffer kept here (setBuffer also hands it to the device underneath,
    // for the workers that use that one directly).
    [[nodiscard]] u32 readToBuffer(u64 lba, u32 count, u32 offset) override;
    [[nodiscard]] u32 writeFromBuffer(u64 lba, u32 count, u32 offset) override;
    [[nodiscard]] bool setBuffer(Ref<PMem> buffer) override;
    // Passed to the device by the worker; returns at once.
    void readAhead(u64 lba, u32 count) override;

    void cancel();
    // False while a request given up on has not answered yet (nothing changes then).
    [[nodiscard]] bool rearm();
    // Whether a request was given up on since the last rearm.
    [[nodiscard]] bool abandoned() const;
    // Whether a request given up on may still reach the device.
    [[nodiscard]] bool unsettled() const;

private:
    struct Link;
    explicit CancellableBlockDev(Ref<BlockDev> inner);
    // Runs one transfer on the worker; fill copies into the bounce memory before,
    // drain out of it after (with the sectors moved).
    template <class Fill, class Drain>
    [[nodiscard]] u32 transfer(bool write, u64 lba, u32 count, Fill fill, Drain drain);
    // Splits a transfer into pieces that fit the bounce memory; piece(at, n, byteAt)
    // moves n sectors from sector at (byte byteAt) on and answers the sectors moved.
    template <class Piece>
    [[nodiscard]] u32 inPieces(u32 count, Piece piece);
    // The kept buffer's bytes for count sectors at offset (kept alive by keep), or null.
    [[nodiscard]] u8* bufferSpan(Ref<PMem>& keep, u32 count, u32 offset);

    Ref<Link> link_;
    std::mutex bufferMutex_;
    Ref<PMem> buffer_;
};
