/*
 * Runs jobs on detached pthreads and builds a counting semaphore and a re-entrant monitor from
 * mutexes and condition variables. Thd::start() takes a reference and raises the live count before
 * the pthread exists; entry() adopts that reference, runs the Exec, marks the phase Ended and
 * gives both back. Since the pthreads are detached, joining means waiting on phase_ and ended_.
 * Timed waits go through Clock, so they follow its notion of time.
 */
#include "runtime/core/Thread.h"

#include <pthread.h>
#include <unistd.h>

#include <climits>

#include "runtime/core/Clock.h"

namespace {
// Set by entry() for the length of a run. It is a plain pointer; the reference entry() holds keeps
// the object alive meanwhile.
thread_local Thd* tCurrent = nullptr;

// The number of runtime threads that run, for programs that wait for their threads.
struct LiveThreads {
    std::mutex mutex;
    std::condition_variable changed;
    u32 count = 0;
};
LiveThreads& liveThreads() {
    static LiveThreads* l = new LiveThreads;  // never destroyed: threads may end during exit
    return *l;
}
void addLive(int delta) {
    auto& l = liveThreads();
    {
        std::lock_guard<std::mutex> g(l.mutex);
        // The count is unsigned, so adding -1 relies on wrap-around: 3 + 0xFFFFFFFF gives 2.
        l.count += delta;
    }
    l.changed.notify_all();
}
}  // namespace

Ref<Exec> FnExec::create(std::function<void()> fn) { return Ref<Exec>(new FnExec(std::move(fn))); }

Thd::Thd(std::string_view name, u32 priority, u32 stackSize, Ref<Exec> exec)
    : name_(String::create(name)), priority_(priority), stackSize_(stackSize), exec_(std::move(exec)) {}

Thd::~Thd() = default;

Ref<Thd> Thd::create(std::string_view name, u32 priority, u32 stackSize, Ref<Exec> exec) {
    if (!exec) return nullptr;
    return Ref<Thd>(new Thd(name, priority, stackSize, std::move(exec)));
}

Ref<Thd> Thd::spawn(std::string_view name, u32 priority, u32 stackSize, Ref<Exec> exec) {
    Ref<Thd> t = create(name, priority, stackSize, std::move(exec));
    if (!t || !t->start()) return nullptr;
    return t;
}

void* Thd::entry(void* self) {
    // The count taken in start() is this thread's own reference.
    Ref<Thd> me = Ref<Thd>::adopt(static_cast<Thd*>(self));
    tCurrent = me.get();
    Ref<Exec> exec = me->exec_;
    exec->run();
    // Drops only the local reference; exec_ still holds the job until the Thd itself is destroyed.
    exec.reset();
    {
        std::lock_guard<std::mutex> g(me->mutex_);
        me->phase_ = Phase::Ended;
    }
    // Notified while me still holds the Thd, because ended_ is a member of it.
    me->ended_.notify_all();
    tCurrent = nullptr;
    // The reference goes before the live count drops, so when waitForOthers() returns, the ended
    // threads have already let go of their Thd and whatever died with it.
    me.reset();
    addLive(-1);
    return nullptr;
}

bool Thd::start() {
    {
        std::lock_guard<std::mutex> g(mutex_);
        // The phase moves only from Created to Running to Ended, so a second start fails even
        // after the first run is over.
        if (phase_ != Phase::Created) return false;
        phase_ = Phase::Running;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The default of 0x10000 (65,536 bytes) ends up as 1,048,576 through the floor below; larger
    // requests pass unchanged.
    size_t stack = stackSize_ < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN : stackSize_;
    // Our code and the sanitizers need more than the nominal 64 KiB; keep a floor.
    if (stack < 1024 * 1024) stack = 1024 * 1024;
    pthread_attr_setstacksize(&attr, stack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // Reference and live count are taken before pthread_create, because the new thread may run to
    // its end, and give both back, before that call returns.
    incRef();
    addLive(1);
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, &Thd::entry, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // No thread will run entry(), so its share of the clean-up happens here: the count, the
        // phase, the wake-up of joiners and the reference.
        addLive(-1);
        {
            std::lock_guard<std::mutex> g(mutex_);
            phase_ = Phase::Ended;
        }
        ended_.notify_all();
        decRef();
        return false;
    }
    // Linux allows 16 bytes for a thread name including the final zero, so at most 15 are kept.
    std::string n = name_->str().substr(0, 15);
    pthread_setname_np(tid, n.c_str());
    return true;
}

bool Thd::isRunning() const noexcept {
    std::lock_guard<std::mutex> g(mutex_);
    return phase_ == Phase::Running;
}

bool Thd::hasEnded() const noexcept {
    std::lock_guard<std::mutex> g(mutex_);
    return phase_ == Phase::Ended;
}

void Thd::join() {
    // A thread waiting for its own end would never return.
    if (tCurrent == this) return;
    std::unique_lock<std::mutex> l(mutex_);
    // Waits only while the phase is Running, so joining a thread that was never started returns at
    // once.
    ended_.wait(l, [&] { return phase_ != Phase::Running; });
}

bool Thd::join(u64 timeoutMs) {
    if (tCurrent == this) return false;
    std::unique_lock<std::mutex> l(mutex_);
    return Clock::waitFor(ended_, l, timeoutMs, [&] { return phase_ != Phase::Running; });
}

Ref<Thd> Thd::current() { return Ref<Thd>(tCurrent); }
u64 Thd::currentNumber() noexcept { return static_cast<u64>(gettid()); }
u64 Proc::currentNumber() noexcept { return static_cast<u64>(getpid()); }
bool Thd::cancelled() noexcept { return tCurrent && tCurrent->isCancelled(); }
void Thd::sleep(u64 ms) { Clock::sleepMs(ms); }

u32 Thd::liveCount() noexcept {
    auto& l = liveThreads();
    std::lock_guard<std::mutex> g(l.mutex);
    return l.count;
}

void Thd::waitForOthers() {
    auto& l = liveThreads();
    // A caller started by the runtime is itself in the count and must not wait for itself; the
    // main thread is not, so it waits for zero.
    const u32 own = tCurrent ? 1 : 0;
    std::unique_lock<std::mutex> g(l.mutex);
    l.changed.wait(g, [&] { return l.count <= own; });
}

Ref<Sem> Sem::create(u32 initial) { return Ref<Sem>(new Sem(initial)); }

void Sem::post(u32 n) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        count_ += n;
    }
    // A post of several counts can satisfy several waiters. All wake, and each checks count_ again
    // under the mutex, so the surplus ones go back to waiting.
    cv_.notify_all();
}

void Sem::wait() {
    std::unique_lock<std::mutex> l(mutex_);
    cv_.wait(l, [&] { return count_ > 0; });
    --count_;
}

bool Sem::wait(u64 timeoutMs) {
    std::unique_lock<std::mutex> l(mutex_);
    if (!Clock::waitFor(cv_, l, timeoutMs, [&] { return count_ > 0; })) return false;
    --count_;
    return true;
}

bool Sem::tryWait() {
    std::lock_guard<std::mutex> g(mutex_);
    if (count_ == 0) return false;
    --count_;
    return true;
}

u32 Sem::count() const {
    std::lock_guard<std::mutex> g(mutex_);
    return count_;
}

Ref<Mon> Mon::create() { return Ref<Mon>(new Mon); }

void Mon::enter() {
    std::unique_lock<std::mutex> l(mutex_);
    const auto me = std::this_thread::get_id();
    // Only a non-zero depth_ makes owner_ meaningful, so it is tested first.
    if (depth_ && owner_ == me) {
        ++depth_;
        return;
    }
    free_.wait(l, [&] { return depth_ == 0; });
    owner_ = me;
    depth_ = 1;
}

void Mon::exit() {
    std::unique_lock<std::mutex> l(mutex_);
    if (!depth_ || owner_ != std::this_thread::get_id()) fatalInvariant("monitor left by a thread that does not hold it");
    if (--depth_ == 0) {
        owner_ = {};
        // Unlocked first, so the woken thread does not run straight into a mutex that is still
        // held.
        l.unlock();
        free_.notify_one();
    }
}

bool Mon::wait(u64 timeoutMs) {
    std::unique_lock<std::mutex> l(mutex_);
    const auto me = std::this_thread::get_id();
    if (!depth_ || owner_ != me) fatalInvariant("monitor wait without holding it");
    // The whole depth is given up and restored later: a caller that entered twice waits with depth
    // 0 and comes back with 2.
    const u32 saved = depth_;
    // A notify changes generation_, which tells a real one from a spurious wake-up. It is read
    // under mutex_ before the monitor is released, so a notify arriving right after the release is
    // not lost.
    const u64 gen = generation_;
    depth_ = 0;
    owner_ = {};
    free_.notify_one();
    bool notified = Clock::waitFor(cv_, l, timeoutMs, [&] { return generation_ != gen; });
    // The monitor is taken back even after a time-out, so the caller still owes its exit() calls
    // when this answers false.
    free_.wait(l, [&] { return depth_ == 0; });
    owner_ = me;
    depth_ = saved;
    return notified;
}

void Mon::wait() {
    std::unique_lock<std::mutex> l(mutex_);
    const auto me = std::this_thread::get_id();
    if (!depth_ || owner_ != me) fatalInvariant("monitor wait without holding it");
    const u32 saved = depth_;
    const u64 gen = generation_;
    depth_ = 0;
    owner_ = {};
    free_.notify_one();
    cv_.wait(l, [&] { return generation_ != gen; });
    free_.wait(l, [&] { return depth_ == 0; });
    owner_ = me;
    depth_ = saved;
}

void Mon::notify() {
    {
        std::lock_guard<std::mutex> g(mutex_);
        ++generation_;
    }
    cv_.notify_one();
}

void Mon::notifyAll() {
    {
        std::lock_guard<std::mutex> g(mutex_);
        ++generation_;
    }
    cv_.notify_all();
}
