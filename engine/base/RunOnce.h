#pragma once
// Runs one member function of an object, with its arguments, on a thread of its own and
// keeps the result for the creator, who joins the thread (with or without a time-out)
// and then reads it. A creator that gave up waiting may drop the RunOnce at once: the
// running thread keeps the RunOnce and its target alive until the call returns. The
// RunOnce refers to its thread weakly: the thread holds the RunOnce as its job, and a
// counted reference back would keep both alive for ever.
#include <mutex>
#include <tuple>
#include <utility>

#include "runtime/core/Thread.h"

//   auto r = RunOnce<Target, bool, u32>::create(target, &Target::postWork, index);
template <class Target, class Result, class... Args>
class RunOnce : public Exec {
public:
    using Method = Result (Target::*)(Args...);
    static constexpr u32 kPriority = 8;

    // Null when the thread could not be started.
    [[nodiscard]] static Ref<RunOnce> create(Ref<Target> target, Method method, Args... arguments) {
        Ref<RunOnce> r(new RunOnce(std::move(target), method, std::move(arguments)...));
        Ref<Thd> t = Thd::spawn("RunOnce::RunOnce", kPriority, Thd::kDefaultStack, r);
        if (!t) return nullptr;
        r->thread_ = t;
        return r;
    }

    void run() override {
        Result value = std::apply([this](Args&... a) { return (target_.get()->*method_)(a...); }, arguments_);
        std::lock_guard<std::mutex> guard(mutex_);
        result_ = std::move(value);
        done_ = true;
    }

    void join() {
        if (Ref<Thd> t = thread_.lock()) t->join();
    }
    // Whether the call returned within timeoutMs (a thread already gone has returned).
    [[nodiscard]] bool join(u64 timeoutMs) {
        Ref<Thd> t = thread_.lock();
        if (t && !t->join(timeoutMs)) return false;
        return done();
    }
    [[nodiscard]] bool done() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return done_;
    }
    // The call's result once it returned; the empty value before (null, false, 0).
    Result result() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return done_ ? result_ : Result{};
    }

private:
    RunOnce(Ref<Target> target, Method method, Args... arguments)
        : target_(std::move(target)), method_(method), arguments_(std::move(arguments)...) {}

    WeakRef<Thd> thread_;
    Ref<Target> target_;
    Method method_;
    std::tuple<Args...> arguments_;
    mutable std::mutex mutex_;
    Result result_{};
    bool done_ = false;
};
