#pragma once
// The runtime's containers. Both are reference-counted objects; indexing past the end
// ends the program, the checked accessors (get, tryRemove) answer false or a default.
#include <algorithm>
#include <vector>

#include "runtime/core/Object.h"

template <class T>
class TVector : public virtual Object {
public:
    static Ref<TVector> create(size_t reserve = 0) {
        Ref<TVector> v(new TVector);
        v->items_.reserve(reserve);
        return v;
    }

    size_t size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }
    T& operator[](size_t i) { return items_[checked(i)]; }
    const T& operator[](size_t i) const { return items_[checked(i)]; }
    T& at(size_t i) { return items_[checked(i)]; }
    const T& at(size_t i) const { return items_[checked(i)]; }
    // Element i, or a default value when i is past the end.
    T get(size_t i) const { return i < items_.size() ? items_[i] : T{}; }

    void add(T v) { items_.push_back(std::move(v)); }
    void insert(size_t i, T v) {
        if (i > items_.size()) fatalInvariant("container insert past the end");
        items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(i), std::move(v));
    }
    void set(size_t i, T v) { items_[checked(i)] = std::move(v); }
    void remove(size_t i) { items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(checked(i))); }
    bool tryRemove(size_t i) {
        if (i >= items_.size()) return false;
        remove(i);
        return true;
    }
    void clear() { items_.clear(); }
    void resize(size_t n) { items_.resize(n); }

    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    std::vector<T>& raw() noexcept { return items_; }
    const std::vector<T>& raw() const noexcept { return items_; }

protected:
    TVector() = default;

private:
    size_t checked(size_t i) const {
        if (i >= items_.size()) fatalInvariant("container index past the end");
        return i;
    }
    std::vector<T> items_;
};

// A list: the same storage with list vocabulary (append, removeFirst).
template <class T>
class TList : public TVector<T> {
public:
    static Ref<TList> create() { return Ref<TList>(new TList); }
    void append(T v) { this->add(std::move(v)); }
    T removeFirst() {
        T v = this->at(0);
        this->remove(0);
        return v;
    }

private:
    TList() = default;
};
