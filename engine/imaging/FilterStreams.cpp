/*
 * Puts a public side that enforces the lock in front of virtual hooks that move the bytes. write
 * and read copy through the staging buffer in one step; getBuffer then commit, and getData then
 * consume, lend that buffer out and hold the lock between the two calls, so that write, read and
 * eof are refused while the caller works in it.
 */
#include "engine/imaging/FilterStreams.h"

#include <algorithm>

#include "engine/base/Logger.h"
#include "runtime/core/Mem.h"

u32 OutFilterBase::write(const void* p, u32 n) {
    if (locked_) {
        Logger::line(kLogWarning, "Call to OutFilterBase::write while locked!");
        return 0;
    }
    return writeThrough(p, n);
}

u32 OutFilterBase::writeThrough(const void* p, u32 n) {
    if (n == 0) {
        end();
        return 0;
    }
    Ref<MemOutStrm> staging = acquire();
    if (!staging) return 0;
    // One call takes one buffer at most: of 10000 bytes with a capacity of 4096, 4096 go to
    // release and the caller writes the rest again.
    const u32 k = std::min(n, staging->capacity());
    Mem::copy(staging->data(), p, k);
    return release(k);
}

Ref<MemOutStrm> OutFilterBase::getBuffer() {
    if (locked_) {
        Logger::stream(kLogWarning)->print("Call to OutFilterBase::getBuffer while locked: ").printHex(reinterpret_cast<uintptr_t>(this)).eol();
        return nullptr;
    }
    Ref<MemOutStrm> staging = acquire();
    // A failed acquire leaves the stream unlocked, so no commit is owed.
    if (staging) locked_ = true;
    return staging;
}

u32 OutFilterBase::commit(u32 n) {
    if (!locked_) {
        Logger::line(kLogWarning, "Call to OutFilterBase::commit while not locked");
        return 0;
    }
    // The lock is lifted only after release is done with the buffer, and also when it answered 0.
    const u32 r = release(n);
    locked_ = false;
    return r;
}

void OutFilterBase::eof() {
    if (locked_) {
        Logger::line(kLogWarning, "Call to eof OutFilterBase::eof while locked!");
        return;
    }
    end();
}

u32 InFilterBase::read(void* p, u32 n) {
    if (locked_) {
        Logger::line(kLogWarning, "Call to InFilterBase::read while locked!");
        return 0;
    }
    return readThrough(p, n);
}

u32 InFilterBase::readThrough(void* p, u32 n) {
    Ref<MemInStrm> held = fetch(n);
    if (!held) return 0;
    const u32 k = std::min(n, held->remaining());
    Mem::copy(p, held->current(), k);
    drop(k);
    return k;
}

Ref<MemInStrm> InFilterBase::getData(u32 n) {
    if (locked_) {
        Logger::line(kLogWarning, "Call to InFilterBase::getData while locked!");
        return nullptr;
    }
    Ref<MemInStrm> held = fetch(n);
    if (held) locked_ = true;
    return held;
}

void InFilterBase::consume(u32 n) {
    if (!locked_) {
        Logger::line(kLogWarning, "Call to InFilterBase::consume while not locked");
        return;
    }
    drop(n);
    locked_ = false;
}
