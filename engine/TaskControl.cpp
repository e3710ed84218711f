/*
 * Runs a body on its own thread and lets other threads pause, resume and stop it through two
 * atomic flags. Pausing only clears the running flag; the body parks itself when it next calls
 * waitForResume. Stopping takes effect only while paused, so report pauses before it stops. The
 * mutex guards the thread, run and hook references, while the flags are read without it.
 */
#include "engine/TaskControl.h"

#include "engine/base/Logger.h"

// One start of the task: the body and whether it has returned.
struct TaskControl::Run : public Exec {
    explicit Run(Ref<Exec> b) : body(std::move(b)) {}
    void run() override {
        body->run();
        // Set before the body is let go, so hasEnded can be true while the body is still being
        // released.
        ended.store(true, std::memory_order_release);
        body.reset();
    }
    Ref<Exec> body;
    std::atomic<bool> ended{false};
};

Ref<TaskControl> TaskControl::create() { return Ref<TaskControl>(new TaskControl); }

TaskControl::TaskControl() : resume_(Sem::create(0)) {}

TaskControl::~TaskControl() = default;

bool TaskControl::start(std::string_view name, u32 priority, Ref<Exec> body) {
    if (running()) return false;
    stop();
    Ref<Run> run(new Run(std::move(body)));
    Ref<Thd> t = Thd::create(name, priority, Thd::kDefaultStack, run);
    // Also clears the failure of an earlier start, which hasEnded would otherwise keep reporting.
    startFailed_.store(!t, std::memory_order_release);
    if (!t) return false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_.store(false, std::memory_order_release);
        thread_ = t;
        run_ = run;
    }
    // Set before the thread starts, or the body could find itself paused in its first
    // waitForResume.
    running_.store(true, std::memory_order_release);
    if (t->start()) return true;
    running_.store(false, std::memory_order_release);
    startFailed_.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> guard(mutex_);
    thread_.reset();
    run_.reset();
    return false;
}

bool TaskControl::resume() {
    if (running() || !hasThread()) return false;
    running_.store(true, std::memory_order_release);
    resume_->post();
    return true;
}

void TaskControl::setStopHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(mutex_);
    stopHook_ = std::move(hook);
}

bool TaskControl::stop(bool waitForEnd, u64 waitMs) {
    Ref<Thd> t;
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (running() || !thread_) return false;
        t = std::move(thread_);
        stopping_.store(true, std::memory_order_release);
        // Copied so that it runs without the mutex; a hook calling hasThread under it would
        // deadlock.
        hook = stopHook_;
    }
    t->cancel();
    // Wake every waiter at once; each sees the stopping flag.
    resume_->post(64);
    if (hook) hook();
    if (!waitForEnd || Thd::current() == t) return true;
    if (waitMs == kWaitForever) t->join();
    else (void)t->join(waitMs);  // hasEnded() tells the caller
    return true;
}

bool TaskControl::waitForResume() {
    // A spare post left in the semaphore only causes one more look at the flags.
    if (!running() && !shouldQuit()) {
        waiting_.fetch_add(1, std::memory_order_acq_rel);
        while (!running() && !shouldQuit()) resume_->wait(kResumePollMs);
        waiting_.fetch_sub(1, std::memory_order_acq_rel);
    }
    return !shouldQuit();
}

bool TaskControl::report(s32 code) {
    setResultCode(code);
    if (code < 0) {
        Logger::line(kLogError, "Settings fatal error ", code);
        pause();
        stop();
        return false;
    }
    if (code == 0) return true;
    Logger::line(kLogWarning, "Settings recoverable error ", code);
    pause();
    return waitForResume();
}

bool TaskControl::hasThread() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return bool(thread_);
}

bool TaskControl::hasEnded() const {
    if (startFailed_.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> guard(mutex_);
    // run_ stays after stop has dropped thread_, so a stopped run can still be seen to end.
    return run_ && run_->ended.load(std::memory_order_acquire);
}

bool TaskControl::isTaskThread() const {
    Ref<Thd> self = Thd::current();
    std::lock_guard<std::mutex> guard(mutex_);
    // False after a stop even on the old thread, since stop has emptied thread_.
    return self && self == thread_;
}
