#pragma once
// Runs one member function of an object, with one argument, on a thread of its own and
// keeps the result for the creator, who joins the thread (with or without a time-out)
// and then reads it. A creator that gave up waiting may drop the RunOnce at once: the
// running thread keeps the RunOnce and its target alive until the call returns. The
// RunOnce refers to its thread weakly: the thread holds the RunOnce as its job, and a
// counted reference back would keep both alive for ever.
#include <mutex>
#include <utility>

#include "runtime/core/Thread.h"

template <class Target, class Arg, class Result>
class RunOnce : public Exec {
public:
    using Method = Result (Target::*)(Arg);
    static constexpr u32 kPriority = 8;

    // Null when the thread could not be started.
    static Ref<RunOnce> create(Ref<Target> target, Method method, Arg argument) {
        Ref<RunOnce> r(new RunOnce(std::move(target), method, std::move(argument)));
        Ref<Thd> t = Thd::spawn("RunOnce::RunOnce", kPriority, Thd::kDefaultStack, r);
        if (!t) return nullptr;
        r->thread_ = t;
        return r;
    }

    void run() override {
        Result value = (target_.get()->*method_)(argument_);
        std::lock_guard<std::mutex> guard(mutex_);
        result_ = std::move(value);
        done_ = true;
    }

    void join() {
        if (Ref<Thd> t = thread_.lock()) t->join();
    }
    // Whether the call returned within timeoutMs (a thread already gone has returned).
    bool join(u64 timeoutMs) {
        Ref<Thd> t = thread_.lock();
        if (t && !t->join(timeoutMs)) return false;
        return done();
    }
    bool done() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return done_;
    }
    // The call's result once it returned; the empty value before (null, false, 0).
    Result result() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return done_ ? result_ : Result{};
    }

private:
    RunOnce(Ref<Target> target, Method method, Arg argument)
        : target_(std::move(target)), method_(method), argument_(std::move(argument)) {}

    WeakRef<Thd> thread_;
    Ref<Target> target_;
    Method method_;
    Arg argument_;
    mutable std::mutex mutex_;
    Result result_{};
    bool done_ = false;
};
