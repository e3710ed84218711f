#pragma once
// The body of the used-blocks copy task: its devices, counters, flags and the CopyTask
// and CopyErrorSink answers. The task thread's work lives in MultiSievraTaskSkip.
//
// Counters are written by the task thread and read by the GUI thread without locks;
// each reads as a whole value. A target once given up (write-error limit, a refused
// partition, an unusable device) stays given up for the rest of the task.
#include <atomic>
#include <memory>
#include <vector>

#include "engine/CopyTask.h"
#include "engine/TargetCounters.h"
#include "engine/TaskControl.h"
#include "engine/copy/MultiSievraTask.h"
#include "runtime/core/PMem.h"
#include "runtime/core/Thread.h"

// Internal phases of the task thread.
enum TaskPhase : u32 {
    kPhasePreparing = 0,
    kPhaseCopying = 1,
    kPhaseRetrying = 2,
    kPhaseVerifying = 4,
    kPhasePostWork = 5,
    kPhaseFinished = 6,
};

struct TargetRecord {
    TargetCounters counters;
    std::atomic<bool> givenUp{false};
    // Sectors of the copy that lie past the target's end and so never reached it.
    std::atomic<u64> sectorsMissed{0};
};

class SIEVRA_API MultiSievraTaskImpl : public CopyTask, public CopyErrorSink, public Exec {
public:
    static constexpr u32 kThreadPriority = 12;
    static constexpr u32 kBufferStep = 4096;

    ~MultiSievraTaskImpl() override;

    // CopyTask
    void start() override;
    void pause() override;
    void resume() override;
    void stop() override;
    void setThrottle(u32 sleepMs, u32 everyChunks) override;
    [[nodiscard]] u32 auxValue() override { return 0; }
    [[nodiscard]] u64 sectorsToCopy() override { return sectorsToCopy_.load(); }
    [[nodiscard]] u64 sectorsCopied() override { return sectorsCopied_.load(); }
    [[nodiscard]] u32 state() override;
    // Only once the task thread is through: a pass that decided on the last phase may
    // still be committing its targets.
    [[nodiscard]] bool finished() override { return ended_.load(); }
    [[nodiscard]] u64 readErrors() override { return readErrors_.load(); }
    [[nodiscard]] u64 targetWriteErrors(u32 target) override;
    [[nodiscard]] u64 writeErrors() override;
    [[nodiscard]] u64 targetVerifyErrors(u32 target) override;
    [[nodiscard]] u64 verifyErrors() override;
    [[nodiscard]] u64 targetVerifyReadErrors(u32 target) override;
    [[nodiscard]] u64 verifyReadErrors() override;
    void notify() override {}
    [[nodiscard]] bool verifyEnabled() override { return verify_; }
    void setVerifyEnabled(bool) override {}
    [[nodiscard]] u32 blockBytes() override { return blockBytes_.load(); }
    [[nodiscard]] u32 blockSectors() override;
    [[nodiscard]] bool verifyCompleted() override { return verifyCompleted_.load(); }
    [[nodiscard]] bool copyCompleted() override { return copyCompleted_.load(); }
    [[nodiscard]] u32 resultCode() override { return control_->resultCode(); }
    // Threads of this task parked in the wait of a pause.
    [[nodiscard]] u32 waitingForResume() const noexcept { return control_->waiting(); }
    [[nodiscard]] u64 sectorsWritten(u32 target) override;
    [[nodiscard]] u64 targetPosition(u32 target) override;
    [[nodiscard]] bool targetFailed(u32 target) override;
    [[nodiscard]] u32 getOption(u32 index) override;
    void setOption(u32 index, u32 value, u32 extra) override;
    [[nodiscard]] bool hasOption(u32 index) override { return index == 0; }

    // CopyErrorSink
    [[nodiscard]] bool report(s32 code) override;

    // Beyond the interface: sectors that stayed unreadable and reached the targets as
    // zeros, and sectors of the copy that lay past a target's end.
    [[nodiscard]] u64 unreadableSectors() const noexcept { return unreadable_.load(); }
    [[nodiscard]] u64 targetSectorsMissed(u32 target) const noexcept;
    [[nodiscard]] u32 targetCount() const noexcept { return static_cast<u32>(records_.size()); }
    [[nodiscard]] u64 writeErrorLimit() const noexcept { return writeErrorLimit_; }

protected:
    MultiSievraTaskImpl(Ref<Medium> source, Ref<MediumList> targets, u32 bufferBytes, bool errorRetryPass, bool verify,
                        bool overlapIo, Ref<AreaList> areas, bool usedOnly, u32 writeErrorLimit, bool wholeDisk,
                        Ref<PMem> dmaBuffer);

    // Whether target t still receives writes and is verified.
    [[nodiscard]] bool takesPart(u32 t) const noexcept;
    // targets_ with null in the place of every target that no longer takes part.
    std::vector<Ref<BlockDev>> partakingTargets() const;
    // Gives target t up for good, with a log line saying why.
    void giveUp(u32 t, const char* why);
    TargetRecord& record(u32 t) noexcept { return *records_[t]; }
    [[nodiscard]] bool validTarget(u32 t) const noexcept { return t < records_.size(); }
    // Waits while paused; false when the task thread should end.
    [[nodiscard]] bool waitResume() { return control_->waitForResume(); }
    [[nodiscard]] bool shouldQuit() const noexcept { return control_->shouldQuit(); }
    // Sleeps after every everyChunks chunks when throttled.
    void throttle();
    // Detaches the transfer buffer from every device.
    void releaseBuffers();
    // One writable window per target medium, in order (null where one cannot be opened).
    // The task's devices are cancellable (CancellableBlockDev): a stop gives up on a
    // request of the task thread that does not answer.
    void openTargets();

    Ref<BlockDev> source_;
    std::vector<Ref<BlockDev>> targets_;
    Ref<Medium> sourceMedium_;
    Ref<MediumList> targetMedia_;
    Ref<TaskControl> control_;
    std::atomic<u64> sectorsCopied_{0};
    std::atomic<u64> readErrors_{0};
    std::atomic<u64> unreadable_{0};
    std::vector<std::unique_ptr<TargetRecord>> records_;
    std::atomic<u32> phase_{kPhasePreparing};
    std::atomic<bool> ended_{false};  // the task thread has done its work
    bool errorRetryPass_;
    std::atomic<bool> overlapIo_;
    bool verify_;
    bool postWork_ = false;
    std::atomic<bool> verifyCompleted_{false};
    std::atomic<bool> copyCompleted_{false};
    std::atomic<u32> throttleSleepMs_{0};
    std::atomic<u32> throttleEvery_{0};
    u32 throttleCounter_ = 0;
    std::atomic<u32> blockBytes_{0};
    std::atomic<u64> sectorsToCopy_{0};
    u32 bufferBytes_;
    u64 writeErrorLimit_;
    Ref<PMem> dmaBuffer_;
    bool resize_;
    u64 sectorsToClone_ = 0;
    bool usedOnly_;
    bool wholeDisk_;
    Ref<AreaList> areas_;
};
