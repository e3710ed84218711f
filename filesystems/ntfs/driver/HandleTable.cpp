/*
 * Maps integer handles to entries for opened paths and records. add() reuses the entry of the same
 * path, then that of the same record, then appends a slot, and at kLimit evicts the unlocked entry
 * with the oldest stamp. An entry keeps its slot, so its handle is kBase plus the index. Adding
 * alone takes no lock; callers lock the entry separately and release() it later.
 */
#include "filesystems/ntfs/driver/HandleTable.h"

#include <cstdlib>

namespace {

// The new entry takes the place of old, keeping what belongs to the place.
void replace(HandleEntry& old, HandleEntry entry) {
    entry.handle = old.handle;
    entry.stamp = old.stamp;
    entry.writer = old.writer;
    entry.readers = old.readers;
    entry.changed = old.changed || entry.changed;
    // Objects already loaded carry over only for the same record; a path may since have come to
    // name a different one.
    if (!entry.directory && old.record == entry.record) entry.directory = old.directory;
    if (!entry.file && old.record == entry.record) entry.file = old.file;
    old = std::move(entry);
}

} // namespace

u32 HandleTable::add(HandleEntry entry) {
    for (u32 i = 0; i < count(); ++i) {
        HandleEntry& e = at(i);
        if (e.kind && e.path && entry.path && e.path->equals(entry.path)) {
            replace(e, std::move(entry));
            return e.handle;
        }
    }
    // One record reached by another path shares the entry, so its locks are counted in one place.
    for (u32 i = 0; i < count(); ++i) {
        HandleEntry& e = at(i);
        if (e.kind && e.record == entry.record) {
            replace(e, std::move(entry));
            return e.handle;
        }
    }
    if (count() < kLimit) {
        entry.handle = kBase + count();
        entry.stamp = closeCounter_++;
        entry.writer = false;
        entry.readers = 0;
        entries_.push_back(std::move(entry));
        return entries_.back().handle;
    }
    // kLimit stands for no candidate, as no index reaches it.
    u32 best = kLimit;
    for (u32 i = 0; i < count(); ++i) {
        const HandleEntry& e = at(i);
        // Stamps are renewed on release, so the lowest belongs to the entry unused for longest.
        if (e.readers == 0 && !e.writer && (best == kLimit || e.stamp < at(best).stamp)) best = i;
    }
    if (best == kLimit) return 0;
    HandleEntry& e = at(best);
    // The evicted entry's number passes to the new one, so a handle kept after its release may
    // come to mean another file.
    entry.handle = e.handle;
    entry.stamp = closeCounter_++;
    entry.writer = false;
    entry.readers = 0;
    e = std::move(entry);
    return e.handle;
}

HandleEntry* HandleTable::lookup(u32 handle) {
    // The first test keeps the unsigned subtraction from wrapping.
    if (handle < kBase || handle - kBase >= count()) return nullptr;
    HandleEntry& e = at(handle - kBase);
    return e.kind ? &e : nullptr;
}

HandleEntry* HandleTable::findOpen(u32 record) {
    for (u32 i = 0; i < count(); ++i) {
        HandleEntry& e = at(i);
        if (e.kind && e.record == record && (e.writer || e.readers)) return &e;
    }
    return nullptr;
}

bool HandleTable::lockExclusive(HandleEntry& e) {
    if (e.readers || e.writer) return false;
    e.writer = true;
    return true;
}

// Any number of readers or one writer; a refused lock returns at once without waiting.
bool HandleTable::lockShared(HandleEntry& e) {
    if (e.writer) return false;
    ++e.readers;
    return true;
}

// Serves both kinds of lock, since a writer and readers never hold an entry together. The entry
// stays in the table for reuse.
void HandleTable::release(HandleEntry& e) {
    e.writer = false;
    if (e.readers) --e.readers;
    e.stamp = closeCounter_++;
}

void HandleTable::forgetRecord(u32 record) {
    for (u32 i = 0; i < count(); ++i) {
        HandleEntry& e = at(i);
        if (e.kind == 0 || e.record != record) continue;
        // The slot is blanked rather than erased, as erasing would shift the index, and so the
        // handle, of every later entry.
        HandleEntry gone;
        gone.handle = e.handle;
        gone.stamp = e.stamp;
        e = std::move(gone);
    }
}

HandleEntry& HandleTable::at(size_t i) {
    if (i >= entries_.size()) std::_Exit(1);
    return entries_[i];
}
