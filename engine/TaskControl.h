#pragma once
// The run control that every engine task shares: the task thread, the running flag,
// the resume semaphore, pause/resume/stop, the wait for resume of the copy loops and
// the error-sink algorithm.
//
// Stopping is seen by every thread that waits for resume, not only by the task thread:
// a device worker that reported a recoverable error waits here too, and must not keep
// waiting (holding the task thread in its own wait) once the task is stopped.
//
// A stopped task ends: once its thread has returned, hasEnded() answers true, as it
// does after a normal finish, so the caller can tell that the task is over.
#include <atomic>
#include <functional>
#include <mutex>
#include <string_view>

#include "engine/CopyTask.h"
#include "runtime/core/Thread.h"

class SIEVRA_API TaskControl : public virtual Object {
public:
    static constexpr u64 kResumePollMs = 250;

    [[nodiscard]] static Ref<TaskControl> create();
    ~TaskControl() override;

    // Starts body on a new thread and sets the running flag. Nothing while running; a
    // paused earlier thread is stopped first. False when the thread could not start.
    [[nodiscard]] bool start(std::string_view name, u32 priority, Ref<Exec> body);
    void pause() noexcept { running_.store(false, std::memory_order_release); }
    // Only when paused with a thread: sets the running flag and wakes the waits.
    bool resume();
    // Only when paused with a thread: marks the task stopping, cancels its thread, wakes
    // every wait for resume and drops the thread (which finishes on its own references,
    // so this is safe from inside the thread itself). waitForEnd joins the thread, except
    // when called from that thread, for at most waitMs on the runtime clock; whether the
    // thread did return shows in hasEnded().
    static constexpr u64 kWaitForever = ~u64(0);
    bool stop(bool waitForEnd = false, u64 waitMs = kWaitForever);
    // Called by every stop that takes effect, once the task is marked stopping and
    // before any join: ends waits of the thread that the resume wake does not reach
    // (device requests that may never answer). Runs on the stopping thread.
    void setStopHook(std::function<void()> hook);

    // The copy loops' wait while paused: true once running again; false at once when
    // the calling thread is cancelled or the task is stopping.
    [[nodiscard]] bool waitForResume();
    // Threads inside waitForResume right now: a paused task has parked there.
    [[nodiscard]] u32 waiting() const noexcept { return waiting_.load(std::memory_order_acquire); }
    // The error-sink algorithm (see CopyErrorSink): stores code as the result code.
    [[nodiscard]] bool report(s32 code);

    [[nodiscard]] bool running() const noexcept { return running_.load(std::memory_order_acquire); }
    [[nodiscard]] bool stopping() const noexcept { return stopping_.load(std::memory_order_acquire); }
    [[nodiscard]] bool hasThread() const;
    // Whether a thread was started and has returned (finished or stopped), or the
    // last start could not start one.
    [[nodiscard]] bool hasEnded() const;
    // Whether the calling thread is the current task thread.
    [[nodiscard]] bool isTaskThread() const;
    // Whether the calling thread should give up: cancelled or task stopping.
    [[nodiscard]] bool shouldQuit() const noexcept { return Thd::cancelled() || stopping(); }

    [[nodiscard]] u32 resultCode() const noexcept { return u32(result_.load(std::memory_order_acquire)); }
    void setResultCode(s32 code) noexcept { result_.store(code, std::memory_order_release); }

private:
    struct Run;
    TaskControl();

    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<s32> result_{0};
    std::atomic<bool> startFailed_{false};
    std::atomic<u32> waiting_{0};
    Ref<Sem> resume_;
    mutable std::mutex mutex_;
    Ref<Thd> thread_;
    Ref<Run> run_; // the current run, with its end flag
    std::function<void()> stopHook_;
};
