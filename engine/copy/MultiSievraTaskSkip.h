#pragma once
// The used-blocks copy task every factory creates: it prepares the copy list (which
// source ranges go where on each target, creating resized partitions when an area list
// was given), copies it to all targets at once, retries what failed, flushes the
// targets, verifies them and finally hands over to the post-copy work.
#include <functional>
#include <mutex>
#include <set>

#include "engine/AsyncBlockDev.h"
#include "engine/copy/CancellableBlockDev.h"
#include "engine/copy/CopyRange.h"
#include "engine/copy/MultiSievraTaskImpl.h"
#include "filesystems/FileSystem.h"
#include "runtime/partman/PartMan.h"

class SIEVRA_API MultiSievraTaskSkip : public MultiSievraTaskImpl {
public:
    // The task over the given media, not started. The imaging tasks pass a transfer
    // buffer of their own (dmaBuffer); null lets the task allocate one.
    [[nodiscard]] static Ref<MultiSievraTaskSkip> create(Ref<Medium> source, Ref<MediumList> targets, u32 bufferBytes,
                                           bool errorRetryPass, bool verify, bool overlapIo, Ref<AreaList> areas,
                                           bool usedOnly, u32 writeErrorLimit, bool wholeDisk, Ref<PMem> dmaBuffer);

    // The task thread.
    void run() override;
    [[nodiscard]] u64 totalSectors() override;
    [[nodiscard]] u64 totalSectorsDone() override;

    // What the passes walk (stable once the copy pass began).
    const CopyRangeSet& copyList() const noexcept { return copyList_; }
    const CopyRangeSet& retryList() const noexcept { return retryList_; }
    // The new partition table of target t while resizing (null otherwise).
    [[nodiscard]] Ref<PartMan> partitionManager(u32 t) const { return t < managers_.size() ? managers_[t] : nullptr; }

protected:
    friend struct ::Creation;
    using MultiSievraTaskImpl::MultiSievraTaskImpl;

    // The work after verification (PostCopyWork.cpp): writing the new tables and
    // resizing the file systems when postWork is set. Runs on the task thread in the
    // post-work phase and returns when every target is done; never called after a stop.
    virtual void startPostWork();
    // The file system of a source volume, whose used extents are copied.
    [[nodiscard]] virtual Ref<FileSystem> probeVolume(const Ref<BlockDev>& volume) { return FileSystem::probe(volume); }

private:
    using PartitionRanges = std::set<std::pair<u64, u64>>;

    // Preparation.
    void prepare();
    void logPreparation();
    void refuseUnusableTargets();
    void createManagers(const Ref<Partition>& first);
    // Appends partition p to every target's table; targets that cannot take it are
    // given up.
    void createTargetPartitions(const Ref<Partition>& p);
    // Adds the used extents of the volume on dev (partition start base) to the copy list.
    [[nodiscard]] bool addVolumeExtents(const Ref<BlockDev>& dev, u64 base, const Ref<Partition>& p);
    [[nodiscard]] bool addWholeDevice();
    void addSpaceBetweenPartitions(const PartitionRanges& ranges);
    [[nodiscard]] static bool hasGptProtectiveEntry(const std::vector<Ref<Partition>>& sorted);
    // Logs every entry the scan had to cut and marks the result.
    void reportCutEntries(const std::vector<Ref<Partition>>& sorted);
    // Gives up every target with fewer than sectors sectors (what names the data).
    void refuseTargetsSmallerThan(u64 sectors, const char* what);
    void addBootRecords(const Ref<Disk>& disk, const std::vector<Ref<Partition>>& sorted);
    void addRange(u64 first, u64 last, std::vector<u64> shifts = {});
    [[nodiscard]] const AreaInfo* findArea(u64 start) const;
    [[nodiscard]] u64 wholeDeviceTargetSize(u32 t) const;

    // Copy and error-retry passes.
    struct Chunk;
    struct Workers;
    // Attaches the buffers and starts one worker per device; false without a source worker.
    [[nodiscard]] bool startWorkers(Workers& w, const std::function<Ref<PMem>(u32 target)>& targetBuffer);
    // Lets the task's devices take requests for a new run and keeps them where a stop
    // finds them; false while a request of an earlier run may still land.
    [[nodiscard]] bool armDevices();
    // After the run: every device with a request given up on fails the task, and so does
    // every target it was meant for.
    void settleDevices();
    // Whether a request given up on by a stopped run may still reach a device.
    [[nodiscard]] bool lateRequestPending();
    // The device with a request that had not answered when the copy was stopped: the
    // source (every target then lacks what it was to get) or target t.
    void abandonSource();
    void abandonTarget(u32 t);
    // Keeps a started worker where a stop finds it: a stop ends the waits for device
    // requests that may never answer.
    void track(const Ref<AsyncBlockDev>& worker);
    // The stop's hook: cancels the workers and the task's devices.
    void cancelWorkers();
    // Ends every worker, the targets' first. A device whose request had not answered
    // when the task was stopped fails the task (and is given up if a target); false then.
    [[nodiscard]] bool leaveWorkers(Workers& w);
    // Ends the workers and lets the pass's buffer go; false as leaveWorkers.
    bool endPass(Workers& w);
    [[nodiscard]] bool copyPass();
    void finishWrites(Workers& w, const Chunk& prev);
    void noteWrite(u32 t, u64 lba, u64 shift, u32 expected, u32 written);
    void addWriteErrors(u32 t, u64 count);
    // Gives up every target that lacks sectors of the copy, whatever the limit.
    void failIncompleteTargets();
    [[nodiscard]] bool retryPass();
    void flushTargets();
    bool failPass(const char* why);
    [[nodiscard]] u32 nextPhaseAfterCopy(bool abort) const;

    // Verification.
    void verifyPass();
    // Sectors of chunk c the source holds in its buffer half once the read that moved
    // got of them has been carried on.
    [[nodiscard]] u32 readRest(const Chunk& c, u32 got);
    void compareChunk(u32 t, const Chunk& prev, u32 srcGot, u32 tGot, const u8* src, const u8* dst);

    // Transfer buffer: the given one, else the largest contiguous buffer from start
    // down to minimum in steps; null when none.
    [[nodiscard]] Ref<PMem> allocateDmaBuffer(u64 start, u64 minimum) const;
    // Transfers count sectors, retrying a failed transfer by bisection; answers the
    // sectors moved. Sectors that stay unreadable are zeroed in the buffer and counted.
    [[nodiscard]] u32 transferWithRetry(const Ref<BlockDev>& dev, u64 lba, u32 count, u64 shift, u32 bufferOffset, u32 depth,
                          bool write);
    [[nodiscard]] u32 transferOne(const Ref<BlockDev>& dev, u64 lba, u32 count, u64 shift, u32 bufferOffset, bool write);

    CopyRangeSet copyList_;
    CopyRangeSet retryList_;
    std::vector<Ref<PartMan>> managers_;
    std::vector<PartManEntry> placed_;  // per target: the partition made for the current one
    Ref<PMem> buffer_;  // the transfer buffer of the running pass
    std::mutex liveMutex_;
    std::vector<Ref<AsyncBlockDev>> live_;  // the running pass's workers
    // Workers of a stopped run left with a request that had not answered; no pass
    // starts while one of them may still move data (through a given transfer buffer,
    // onto a target).
    std::vector<Ref<AsyncBlockDev>> abandoned_;
    std::vector<Ref<CancellableBlockDev>> abandonedDevices_;
    std::vector<Ref<CancellableBlockDev>> devices_;  // the running run's, under liveMutex_
};
