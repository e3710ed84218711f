/*
 * Ends object lifetimes and settles the race between the last release and a weak reference being
 * locked. Both sides meet at the anchor's mutex: the release clears the target there before
 * deleting, and the lock raises the count there.
 */
#include "runtime/core/Object.h"

#include <cstdio>

Object::~Object() = default;

void Object::decRef() const noexcept {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    {
        // The block ends before the delete because this mutex is a member of the object.
        std::lock_guard<std::mutex> g(anchorMutex_);
        if (anchor_) {
            std::lock_guard<std::mutex> a(anchor_->mutex);
            anchor_->target = nullptr;
        }
    }
    delete this;
}

bool Object::tryIncRef() const noexcept {
    u32 c = count_.load(std::memory_order_relaxed);
    while (c != 0) {
        // A failed exchange reloads c, so a count that has dropped to 0 ends the loop.
        if (count_.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel)) return true;
    }
    return false;
}

std::shared_ptr<WeakAnchor> Object::insWeakRef() const {
    std::lock_guard<std::mutex> g(anchorMutex_);
    if (!anchor_) {
        anchor_ = std::make_shared<WeakAnchor>();
        anchor_->target = const_cast<Object*>(this);
    }
    return anchor_;
}

Object* Object::lockWeakRef(const std::shared_ptr<WeakAnchor>& anchor) noexcept {
    if (!anchor) return nullptr;
    std::lock_guard<std::mutex> a(anchor->mutex);
    Object* o = anchor->target;
    if (!o || !o->tryIncRef()) return nullptr;
    return o;
}

void fatalInvariant(const char* what) {
    std::fprintf(stderr, "fatal: %s\n", what);
    std::fflush(stderr);
    std::abort();
}
