#pragma once
// Reference-counted objects, counted references and weak references.
//
// Every object of the system derives virtually from Object. An object is created with
// a count of 0 and lives while a Ref holds it; the last release destroys it through its
// virtual destructor. The object lock (lockRef/unlockRef) is recursive. Weak references
// are kept by an anchor with its own mutex, so locking a weak reference never waits for
// a thread that holds the object lock.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

#include "runtime/core/Types.h"

class Object;

// The shared part of all weak references to one object.
struct QRT_API WeakAnchor {
    std::mutex mutex;
    Object* target = nullptr;
};

class QRT_API Object {
public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object();

    void incRef() const noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
    void decRef() const noexcept;
    u32 counterRef() const noexcept { return count_.load(std::memory_order_acquire); }

    void lockRef() const { lock_.lock(); }
    void unlockRef() const { lock_.unlock(); }

    // Weak references: insWeakRef hands out the anchor that a WeakRef keeps; delWeakRef
    // gives it back; lockWeakRef turns an anchor into a counted reference or null.
    std::shared_ptr<WeakAnchor> insWeakRef() const;
    static void delWeakRef(std::shared_ptr<WeakAnchor>& anchor) noexcept { anchor.reset(); }
    static Object* lockWeakRef(const std::shared_ptr<WeakAnchor>& anchor) noexcept;

    // The most derived object, as a plain pointer (for identity comparisons).
    const Object* obj() const noexcept { return this; }

private:
    // Increments the count unless it already reached 0 (the object is being destroyed).
    bool tryIncRef() const noexcept;

    mutable std::atomic<u32> count_{0};
    mutable std::recursive_mutex lock_;
    mutable std::mutex anchorMutex_;
    mutable std::shared_ptr<WeakAnchor> anchor_;
};

// A counted reference; null means "none" or "failed".
template <class T>
class Ref {
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}
    Ref(T* p) noexcept : p_(p) { if (p_) p_->incRef(); }
    Ref(const Ref& o) noexcept : Ref(o.p_) {}
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(const Ref<U>& o) noexcept : Ref(o.get()) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(Ref<U>&& o) noexcept : p_(o.release()) {}
    ~Ref() { reset(); }

    Ref& operator=(Ref o) noexcept { std::swap(p_, o.p_); return *this; }

    void reset() noexcept { if (T* p = std::exchange(p_, nullptr)) p->decRef(); }
    // Gives up ownership without releasing (the count stays with the caller).
    T* release() noexcept { return std::exchange(p_, nullptr); }
    // Takes over a pointer whose count was already incremented.
    static Ref adopt(T* p) noexcept { Ref r; r.p_ = p; return r; }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool operator!() const noexcept { return p_ == nullptr; }

    template <class U>
    bool operator==(const Ref<U>& o) const noexcept { return sameObject(p_, o.get()); }
    bool operator==(std::nullptr_t) const noexcept { return p_ == nullptr; }

private:
    template <class A, class B>
    static bool sameObject(A* a, B* b) noexcept {
        if (!a || !b) return static_cast<const void*>(a) == static_cast<const void*>(b);
        return static_cast<const Object*>(a) == static_cast<const Object*>(b);
    }
    T* p_ = nullptr;
};

// Down-cast of a counted reference; null when the object is not a U.
template <class U, class T>
Ref<U> refCast(const Ref<T>& r) noexcept { return Ref<U>(dynamic_cast<U*>(r.get())); }

// Creation with the first reference taken at once. A factory whose object must hand out
// references to itself does that only after this returns (two-phase creation), never
// from its constructor.
template <class T, class... A>
Ref<T> makeRef(A&&... args) { return Ref<T>(new T(std::forward<A>(args)...)); }

// Creation that answers null instead of throwing when memory runs out, for the factories
// that promise null on failure: the object is allocated with the non-throwing new, and
// an allocation failure inside its constructor also answers null. A class with private
// constructors lets it in with one line, `friend struct ::Creation;`.
struct Creation {
    template <class T, class... A>
    [[nodiscard]] static Ref<T> make(A&&... args) {
        try {
            return Ref<T>(new (std::nothrow) T(std::forward<A>(args)...));
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
};

// A weak reference: does not keep the object alive; lock() yields a Ref or null.
template <class T>
class WeakRef {
public:
    WeakRef() = default;
    WeakRef(const Ref<T>& r) { set(r.get()); }
    WeakRef(T* p) { set(p); }
    WeakRef(const WeakRef&) = default;
    WeakRef& operator=(const WeakRef&) = default;
    WeakRef& operator=(const Ref<T>& r) { set(r.get()); return *this; }
    ~WeakRef() { Object::delWeakRef(anchor_); }

    Ref<T> lock() const {
        if (!anchor_) return nullptr;
        Object* o = Object::lockWeakRef(anchor_);
        if (!o) return nullptr;
        return Ref<T>::adopt(ptr_);
    }
    void reset() { Object::delWeakRef(anchor_); ptr_ = nullptr; }

private:
    void set(T* p) {
        ptr_ = p;
        if (p) anchor_ = static_cast<const Object*>(p)->insWeakRef();
        else anchor_.reset();
    }
    T* ptr_ = nullptr;
    std::shared_ptr<WeakAnchor> anchor_;
};

// Holds an object's own lock for a scope.
class ObjectLock {
public:
    explicit ObjectLock(const Object& o) : o_(o) { o_.lockRef(); }
    ~ObjectLock() { o_.unlockRef(); }
    ObjectLock(const ObjectLock&) = delete;
    ObjectLock& operator=(const ObjectLock&) = delete;

private:
    const Object& o_;
};

// Ends the program on a broken invariant (an index past a container's end).
[[noreturn]] QRT_API void fatalInvariant(const char* what);
