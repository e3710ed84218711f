/*
 * Checks the reference counting of Object through Ref and WeakRef, its recursive object lock, and
 * Creation::make when memory runs out. Most cases use Probe, whose destructor bumps a counter
 * owned by the test, so destruction can be observed after the object is gone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/core/Object.h"
#include "runtime/core/Thread.h"

namespace {

// The counter is held by reference and so must be declared before, and outlive, every Ref to the
// probe.
struct Probe : virtual Object {
    explicit Probe(std::atomic<int>& d) : destroyed(d) {}
    ~Probe() override { ++destroyed; }
    std::atomic<int>& destroyed;
};

TEST(Object, LastReleaseDestroys) {
    std::atomic<int> destroyed{0};
    {
        Ref<Probe> a(new Probe(destroyed));
        Ref<Probe> b = a;
        EXPECT_EQ(a->counterRef(), 2u);
        a.reset();
        // Dropping one of two references must not destroy; b, the last one, does so at the end of
        // the block.
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(Object, WeakRefLocksWhileAliveAndNullAfter) {
    std::atomic<int> destroyed{0};
    WeakRef<Probe> w;
    {
        Ref<Probe> a(new Probe(destroyed));
        w = a;
        Ref<Probe> l = w.lock();
        ASSERT_TRUE(l);
        EXPECT_EQ(l.get(), a.get());
    }
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(w.lock());
}

TEST(Object, WeakLockDoesNotWaitForObjectLock) {
    std::atomic<int> destroyed{0};
    Ref<Probe> a(new Probe(destroyed));
    WeakRef<Probe> w(a);
    // held tells the test that the lock is taken, release tells the holder to let go. The weak
    // lock is tried strictly between the two.
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        a->lockRef();
        held = true;
        while (!release) std::this_thread::yield();
        a->unlockRef();
    });
    while (!held) std::this_thread::yield();
    // The holder keeps the object lock; the weak lock must still succeed at once.
    Ref<Probe> l = w.lock();
    EXPECT_TRUE(l);
    // Set only after the weak lock has returned; a lock() that waited for the object lock would
    // therefore hang the test.
    release = true;
    holder.join();
}

TEST(Object, ObjectLockIsRecursive) {
    std::atomic<int> destroyed{0};
    Ref<Probe> a(new Probe(destroyed));
    a->lockRef();
    // A non-recursive lock would block here, on the second take by the same thread.
    a->lockRef();
    a->unlockRef();
    a->unlockRef();
    SUCCEED();
}

TEST(Object, WeakLockRacesWithLastRelease) {
    // Many rounds of one thread dropping the last reference while another locks weakly.
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> destroyed{0};
        Ref<Probe> a(new Probe(destroyed));
        WeakRef<Probe> w(a);
        std::thread locker([&] {
            for (int i = 0; i < 50; ++i) {
                // Each success holds a strong reference for one turn of the loop, so the last
                // release may happen on either thread. Once null, the object cannot come back,
                // hence the break.
                Ref<Probe> l = w.lock();
                if (!l) break;
            }
        });
        a.reset();
        locker.join();
        // Checked after the join, when no strong reference is left: exactly one destruction,
        // whichever thread did it.
        EXPECT_EQ(destroyed, 1);
    }
}

TEST(Ref, UpcastAndCompare) {
    std::atomic<int> destroyed{0};
    Ref<Probe> a(new Probe(destroyed));
    Ref<Object> o = a;
    EXPECT_TRUE(o == a);
    Ref<Probe> back = refCast<Probe>(o);
    EXPECT_EQ(back.get(), a.get());
    EXPECT_TRUE(Ref<Probe>() == nullptr);
}


// Allocation refused on demand; the constructor is private, open to Creation only.
class Scarce : public virtual Object {
public:
    static inline bool refuse = false;
    // The nothrow form answers null on refusal, so the constructor is not run; this stands for
    // memory running out before construction.
    static void* operator new(size_t n, const std::nothrow_t& t) noexcept { return refuse ? nullptr : ::operator new(n, t); }
    static void operator delete(void* p) noexcept { ::operator delete(p); }
    static void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
    int value() const { return value_; }

private:
    friend struct ::Creation;
    explicit Scarce(int value) : value_(value) {}
    int value_;
};

// Its own allocation fails while it is being built.
struct FailsInside : virtual Object {
    // The allocation of the object succeeds here and the exception comes from the constructor, a
    // second path that make must also turn into null.
    FailsInside() { throw std::bad_alloc(); }
};

TEST(Creation, AnswersNullInsteadOfThrowingWhenMemoryRunsOut) {
    Scarce::refuse = true;
    Ref<Scarce> refused;
    EXPECT_NO_THROW(refused = Creation::make<Scarce>(1));
    EXPECT_FALSE(refused);
    // refuse is shared by the whole class and must be cleared before the next make.
    Scarce::refuse = false;
    const Ref<Scarce> made = Creation::make<Scarce>(7);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->value(), 7);
    EXPECT_EQ(made->counterRef(), 1u);
    Ref<FailsInside> failed;
    EXPECT_NO_THROW(failed = Creation::make<FailsInside>());
    EXPECT_FALSE(failed);
}

}  // namespace
