#include "filesystems/ntfs/driver/HandleTable.h"

namespace {

// The new entry takes the place of old, keeping what belongs to the place.
void replace(HandleEntry& old, HandleEntry entry) {
    entry.handle = old.handle;
    entry.stamp = old.stamp;
    entry.writer = old.writer;
    entry.readers = old.readers;
    entry.changed = old.changed || entry.changed;
    if (!entry.directory && old.record == entry.record) entry.directory = old.directory;
    if (!entry.file && old.record == entry.record) entry.file = old.file;
    old = std::move(entry);
}

} // namespace

u32 HandleTable::add(HandleEntry entry) {
    for (u32 i = 0; i < entries_.count(); ++i) {
        HandleEntry& e = entries_.at(i);
        if (e.kind && e.path && entry.path && e.path->equals(entry.path)) {
            replace(e, std::move(entry));
            return e.handle;
        }
    }
    for (u32 i = 0; i < entries_.count(); ++i) {
        HandleEntry& e = entries_.at(i);
        if (e.kind && e.record == entry.record) {
            replace(e, std::move(entry));
            return e.handle;
        }
    }
    if (entries_.count() < kLimit) {
        entry.handle = kBase + entries_.count();
        entry.stamp = closeCounter_++;
        entry.writer = false;
        entry.readers = 0;
        return entries_.append(std::move(entry)) ? entries_.at(entries_.count() - 1).handle : 0;
    }
    u32 best = kLimit;
    for (u32 i = 0; i < entries_.count(); ++i) {
        const HandleEntry& e = entries_.at(i);
        if (e.readers == 0 && !e.writer && (best == kLimit || e.stamp < entries_.at(best).stamp)) best = i;
    }
    if (best == kLimit) return 0;
    HandleEntry& e = entries_.at(best);
    entry.handle = e.handle;
    entry.stamp = closeCounter_++;
    entry.writer = false;
    entry.readers = 0;
    e = std::move(entry);
    return e.handle;
}

HandleEntry* HandleTable::lookup(u32 handle) {
    if (handle < kBase || handle - kBase >= entries_.count()) return nullptr;
    HandleEntry& e = entries_.at(handle - kBase);
    return e.kind ? &e : nullptr;
}

HandleEntry* HandleTable::findOpen(u32 record) {
    for (u32 i = 0; i < entries_.count(); ++i) {
        HandleEntry& e = entries_.at(i);
        if (e.kind && e.record == record && (e.writer || e.readers)) return &e;
    }
    return nullptr;
}

bool HandleTable::lockExclusive(HandleEntry& e) {
    if (e.readers || e.writer) return false;
    e.writer = true;
    return true;
}

bool HandleTable::lockShared(HandleEntry& e) {
    if (e.writer) return false;
    ++e.readers;
    return true;
}

void HandleTable::release(HandleEntry& e) {
    e.writer = false;
    if (e.readers) --e.readers;
    e.stamp = closeCounter_++;
}

void HandleTable::forgetRecord(u32 record) {
    for (u32 i = 0; i < entries_.count(); ++i) {
        HandleEntry& e = entries_.at(i);
        if (e.kind == 0 || e.record != record) continue;
        HandleEntry gone;
        gone.handle = e.handle;
        gone.stamp = e.stamp;
        e = std::move(gone);
    }
}
