#pragma once
// Threads, semaphores and monitors.
//
// A Thd runs one Exec. While it runs, the thread holds references to itself and to its
// Exec, so it finishes safely even after its creator dropped every reference (or was
// itself destroyed from inside the thread). Cancellation is cooperative: cancel() sets a
// flag that the thread's code tests with Thd::cancelled() between steps.
//
// Priorities are recorded but not applied: Linux threads of one process share the
// default scheduling class, and nice values would need privileges for the driver
// priorities. Stack sizes are applied (at least the platform minimum).
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "runtime/core/Object.h"
#include "runtime/core/String.h"

class QRT_API Exec : public virtual Object {
public:
    virtual void run() = 0;
};

// An Exec from a callable, for short jobs.
class QRT_API FnExec : public Exec {
public:
    static Ref<Exec> create(std::function<void()> fn);
    void run() override { fn_(); }

private:
    explicit FnExec(std::function<void()> fn) : fn_(std::move(fn)) {}
    std::function<void()> fn_;
};

class QRT_API Thd : public virtual Object {
public:
    static constexpr u32 kDefaultStack = 0x10000;

    static Ref<Thd> create(std::string_view name, u32 priority, u32 stackSize, Ref<Exec> exec);
    // Creates and starts; null when the thread could not be started.
    static Ref<Thd> spawn(std::string_view name, u32 priority, u32 stackSize, Ref<Exec> exec);

    bool start();
    void cancel() noexcept { cancelled_.store(true, std::memory_order_release); }
    bool isCancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }
    bool isRunning() const noexcept;
    bool hasEnded() const noexcept;
    // Waits for the end of the thread; with a time-out, answers whether it ended.
    void join();
    bool join(u64 timeoutMs);

    const Ref<String>& name() const noexcept { return name_; }
    u32 priority() const noexcept { return priority_; }

    // The calling thread's Thd (null for threads the runtime did not start).
    static Ref<Thd> current();
    // The calling thread's number, unique among the live threads of the system (also
    // for threads the runtime did not start).
    static u64 currentNumber() noexcept;
    // Whether the calling thread has been asked to stop.
    static bool cancelled() noexcept;
    static void sleep(u64 ms);
    // Threads started and not yet ended, process-wide.
    static u32 liveCount() noexcept;
    // Waits until every started thread other than the caller's own has ended.
    static void waitForOthers();

    ~Thd() override;

private:
    Thd(std::string_view name, u32 priority, u32 stackSize, Ref<Exec> exec);
    static void* entry(void* self);

    Ref<String> name_;
    u32 priority_;
    u32 stackSize_;
    Ref<Exec> exec_;
    std::atomic<bool> cancelled_{false};
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    enum class Phase { Created, Running, Ended } phase_ = Phase::Created;
};

// The running program.
class QRT_API Proc {
public:
    // The number of the calling process.
    static u64 currentNumber() noexcept;
};

class QRT_API Sem : public virtual Object {
public:
    static Ref<Sem> create(u32 initial = 0);
    void post(u32 n = 1);
    void wait();
    // False when the time-out passed before a count was available.
    bool wait(u64 timeoutMs);
    bool tryWait();
    u32 count() const;

private:
    explicit Sem(u32 initial) : count_(initial) {}
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    u32 count_;
};

// A re-entrant monitor: a recursive lock with wait and notify.
class QRT_API Mon : public virtual Object {
public:
    static Ref<Mon> create();
    void enter();
    void exit();
    // Releases the monitor completely while waiting; false on time-out.
    bool wait(u64 timeoutMs);
    void wait();
    void notify();
    void notifyAll();

private:
    Mon() = default;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::thread::id owner_{};
    u32 depth_ = 0;
    std::condition_variable free_;
    u64 generation_ = 0;
};

class MonGuard {
public:
    explicit MonGuard(Mon& m) : m_(m) { m_.enter(); }
    ~MonGuard() { m_.exit(); }
    MonGuard(const MonGuard&) = delete;
    MonGuard& operator=(const MonGuard&) = delete;

private:
    Mon& m_;
};
