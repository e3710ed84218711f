#pragma once
// Physically contiguous memory for DMA, handed out from one window of physical memory
// below 4 GiB that several processes map: a shared memory file with a made-up physical
// base (model machines) or a window reserved at boot reached through /dev/mem.
//
// The allocation table sits at the start of the window itself, so every process that
// maps the window sees the same buffers; a lock file orders changes across processes.
// Each buffer lists the processes that hold it (created or opened it by handle) and is
// freed when the last one lets go; buffers of processes that ended are reclaimed.
#include <functional>
#include <mutex>
#include <string>

#include "runtime/core/Object.h"
#include "runtime/core/PMem.h"

class QRT_API DmaPool : public virtual Object {
public:
    // The window [memory, memory+size) at physical address physical; unmap runs when the
    // pool goes away. A table that is missing or damaged is laid out afresh. Null when
    // the window does not fit below 4 GiB, is too small or the lock file cannot be had.
    static Ref<DmaPool> create(u8* memory, u64 physical, u64 size, const std::string& lockPath,
                               std::function<void()> unmap);
    ~DmaPool() override;

    // A zeroed buffer of size bytes at a physical address aligned to align (a power of
    // two); null when there is no room. handle() opens it in another process.
    Ref<PMem> allocate(u64 size, u64 align);
    Ref<PMem> open(u32 handle);

    // For device models: the mapped bytes of [physical, physical+bytes) when the range
    // lies inside one handed-out buffer, else null.
    u8* resolve(u64 physical, u64 bytes);

    u64 physicalBase() const noexcept { return physical_; }
    u64 windowSize() const noexcept { return size_; }
    // Buffers currently handed out (by any process).
    u32 bufferCount();

    // Where the table ends and buffers begin.
    static constexpr u64 kTableBytes = 0x4000;

private:
    DmaPool(u8* memory, u64 physical, u64 size, int lockFd, std::function<void()> unmap)
        : memory_(memory), physical_(physical), size_(size), lockFd_(lockFd), unmap_(std::move(unmap)) {}
    friend class DmaBuffer;
    class Locked;
    void release(u32 id);

    u8* memory_;
    u64 physical_, size_;
    int lockFd_;
    std::function<void()> unmap_;
    std::mutex mutex_;
};
