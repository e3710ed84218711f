#pragma once
// The common body of the imaging tasks (image backup, image restore and the failed task
// the imaging factories return when they refuse a job): the task thread and its run
// control, the throttle, the progress and error counters and one record per target.
// The derived task supplies the thread's work (Exec::run) and a few answers of its own.
//
// Counters are written by the task thread and read by the GUI thread without locks;
// each one reads as a whole value. A task whose thread has returned, after finishing or
// after a stop, is over: finished() answers true and state() idle.
//
// A stop waits for the thread only so long: a device request that never answers (a
// drive that hangs) would hold it for ever. Past that wait the task is given up: every
// target fails, finished() answers true and nothing reads as complete. The thread keeps
// the task, and so every device and buffer it may still touch, alive on its own
// reference; whatever it does once its request answers changes none of the answers.
#include <atomic>
#include <memory>

#include "engine/CopyTask.h"
#include "engine/TargetCounters.h"
#include "engine/TaskControl.h"

// The task thread's phases (state() maps them to the public states).
enum ImagingPhase : u32 {
    kImagingPreparing = 0,
    kImagingCopying = 1,
    kImagingRetrying = 2,
    kImagingVerifying = 3,
    kImagingPostWork = 4,
    kImagingFinished = 5,
};

struct ImageTargetRecord {
    TargetCounters counters;
    std::atomic<u32> resultCode{0};
    // Given up whatever the write-error limit: the target did not receive the image.
    std::atomic<bool> failed{false};
};

class SIEVRA_API ImageCopyTaskBase : public CopyTask, public Exec {
public:
    static constexpr u32 kThreadPriority = 8;
    static constexpr u32 kNoLimit = 0xFFFFFFFF;
    // How long a stop waits for the thread on the runtime clock before giving it up.
    static constexpr u64 kStopWaitMs = 10000;

    ~ImageCopyTaskBase() override;

    void start() override;
    void pause() override;
    void resume() override;
    void stop() override;
    void setThrottle(u32 sleepMs, u32 everyChunks) override;
    [[nodiscard]] u32 auxValue() override { return 0; }
    [[nodiscard]] u64 sectorsToCopy() override { return sectorsToCopy_.load(); }
    [[nodiscard]] u64 sectorsCopied() override { return sectorsCopied_.load(); }
    [[nodiscard]] u32 state() override;
    [[nodiscard]] bool finished() override;
    [[nodiscard]] u64 readErrors() override { return readErrors_.load(); }
    [[nodiscard]] u64 targetWriteErrors(u32 target) override;
    [[nodiscard]] u64 writeErrors() override;
    [[nodiscard]] u64 targetVerifyErrors(u32 target) override;
    [[nodiscard]] u64 verifyErrors() override;
    [[nodiscard]] u64 targetVerifyReadErrors(u32 target) override;
    [[nodiscard]] u64 verifyReadErrors() override;
    void notify() override {}
    [[nodiscard]] bool verifyEnabled() override { return false; }
    void setVerifyEnabled(bool) override {}
    [[nodiscard]] u32 blockBytes() override { return 0; }
    [[nodiscard]] u32 blockSectors() override { return blockSectors_.load(); }
    [[nodiscard]] bool verifyCompleted() override {
        return verifyCompleted_.load() && verifyEnabled() && !givenUp();
    }
    [[nodiscard]] bool copyCompleted() override { return copyCompleted_.load() && !givenUp(); }
    [[nodiscard]] u32 resultCode() override;
    // Threads of this task parked in the wait of a pause.
    [[nodiscard]] u32 waitingForResume() const noexcept { return control_->waiting(); }
    [[nodiscard]] u64 totalSectors() override;
    [[nodiscard]] u64 totalSectorsDone() override;
    [[nodiscard]] u64 sectorsWritten(u32 target) override;
    [[nodiscard]] u64 targetPosition(u32 target) override;
    [[nodiscard]] bool targetFailed(u32 target) override;
    [[nodiscard]] u32 getOption(u32) override { return 0; }
    void setOption(u32, u32, u32) override {}
    [[nodiscard]] bool hasOption(u32) override { return false; }

    // Called by the task thread after each chunk (chunkCount already counted): sleeps
    // as the throttle says, waits while paused; true when the thread must stop now.
    [[nodiscard]] bool throttle();

    [[nodiscard]] u32 targetCount() const noexcept { return targetCount_; }
    ImageTargetRecord& target(u32 t) { return targets_[t]; }
    [[nodiscard]] u32 phase() const noexcept { return phase_.load(); }

    // The progress the passes report while they run.
    void setPhase(u32 phase) noexcept { phase_ = phase; }
    void setSectorsToCopy(u64 n) noexcept { sectorsToCopy_ = n; }
    void setSectorsCopied(u64 n) noexcept { sectorsCopied_ = n; }
    void setReadErrors(u64 n) noexcept { readErrors_ = n; }
    void setBlockSectors(u32 n) noexcept { blockSectors_ = n; }
    void countChunk() noexcept { chunkCount_.fetch_add(1); }
    // Target t did not receive what the task wrote: failed, with a fatal result and a
    // log line saying why.
    void failTarget(u32 t, const char* why);
    // Whether any target is still sound.
    [[nodiscard]] bool anyTargetSound();
    // Whether a stop gave the thread up while it hung: it must write nothing more.
    [[nodiscard]] bool givenUp() const noexcept { return givenUp_.load(std::memory_order_acquire); }

protected:
    ImageCopyTaskBase(u32 targetCount, u32 writeErrorLimit);
    // After a stop has ended the thread (backup: lets go of its devices).
    virtual void afterStop() {}
    [[nodiscard]] bool validTarget(u32 t) const noexcept { return t < targetCount_; }

    Ref<TaskControl> control_ = TaskControl::create();
    std::atomic<u32> phase_{kImagingPreparing};
    std::atomic<u32> blockSectors_{1};
    std::atomic<u64> sectorsToCopy_{0};
    std::atomic<u64> sectorsCopied_{0};
    std::atomic<u64> readErrors_{0};
    std::atomic<bool> verifyCompleted_{false};
    std::atomic<bool> copyCompleted_{false};
    u32 writeErrorLimit_;

private:
    [[nodiscard]] u64 sumOver(u64 (ImageCopyTaskBase::*perTarget)(u32));

    std::atomic<u32> sleepMs_{0};
    std::atomic<u32> everyChunks_{0xFFFFFFFF};
    std::atomic<u32> chunkCount_{0};
    std::atomic<bool> givenUp_{false};
    u32 targetCount_;
    std::unique_ptr<ImageTargetRecord[]> targets_;
};
