#pragma once
// The format job of the image target page: formats each chosen target (a drive or one
// of its partitions) with an empty FAT32 file system on a thread of its own, and keeps
// per target whether it worked and, hosted, whether the volume could not be locked.
// The dialog reads the per-target flags on the event thread only after isDone()
// answered true; done is released after the last flag was written.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "runtime/core/Thread.h"

class FormatJob : public Exec {
public:
    // Copies both arrays; partition -1 stands for the whole drive.
    static Ref<FormatJob> create(const u32* drives, const s32* partitions, u32 count);

    void run() override;

    bool isDone() const noexcept { return done_.load(std::memory_order_acquire); }
    // False for i >= count.
    bool targetOk(u32 i) const noexcept { return i < count_ && ok_[i]; }
    bool targetLockFailed(u32 i) const noexcept { return i < count_ && lockFailed_[i]; }
    // Waits (real time) until the job is done; false when the time ran out. For the
    // end of the program and for tests.
    bool waitDone(u64 timeoutMs);
    u32 count() const noexcept { return count_; }
    const u32* drives() const noexcept { return drives_.get(); }
    const s32* partitions() const noexcept { return partitions_.get(); }

private:
    friend Ref<FormatJob> startFormatJob(const u32* drives, const s32* partitions, u32 count);
    FormatJob() = default;
    void formatTarget(u32 i);
    void finish();

    std::atomic<bool> done_{false};
    u32 count_ = 0;
    std::unique_ptr<u32[]> drives_;
    std::unique_ptr<s32[]> partitions_;
    std::unique_ptr<bool[]> ok_;
    std::unique_ptr<bool[]> lockFailed_;
    std::mutex mutex_;
    std::condition_variable doneCv_;
};

// Creates the job, starts its thread ("Format Thread", default settings) and returns
// it. A thread that cannot start leaves every target failed and the job done.
Ref<FormatJob> startFormatJob(const u32* drives, const s32* partitions, u32 count);
