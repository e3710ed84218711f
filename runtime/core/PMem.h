#pragma once
// Buffers that stand for physically contiguous memory.
//
// A PMem has a size, a virtual address and a "physical" address. Buffers made by
// PMem::create live in a memory file (memfd), so another process can map the same
// bytes by handle (see handle()/open()); the physical address is a stable made-up bus
// address, unique per buffer. Subclasses describe slices of other buffers.
//
// PMem::setLimit caps the largest single allocation, so tests can make allocations fail.
//
// A process that drives hardware installs its machine's DMA memory as the source of
// buffers (setSource): create and open then hand out and open buffers of that memory,
// with real (or, on device models, consistent) physical addresses.
#include <memory>

#include "runtime/core/Object.h"

class PMem;

class QRT_API PMemSource {
public:
    virtual ~PMemSource() = default;
    virtual Ref<PMem> createMem(u64 size, u64 align) = 0;
    virtual Ref<PMem> openMem(u32 handle) = 0;
};

class QRT_API PMem : public virtual Object {
public:
    // A zeroed buffer of size bytes aligned to align (a power of two, at most 4096);
    // null when size is 0, over the limit, or the memory cannot be had.
    static Ref<PMem> create(u64 size, u64 align = 4096);
    // The same, as drivers ask for it: every buffer is contiguous; with a source
    // installed the alignment may exceed 4096.
    static Ref<PMem> create(u64 size, bool contiguous, u64 align);
    // Maps a buffer that this or another process created, by its handle; null when the
    // handle names no buffer.
    static Ref<PMem> open(u32 handle);
    static void setLimit(u64 maxBytes) noexcept;
    // Null goes back to memory files.
    static void setSource(std::shared_ptr<PMemSource> source);
    static u64 limit() noexcept;

    virtual u64 size() const noexcept = 0;
    virtual u8* address() const noexcept = 0;
    virtual u64 physical() const noexcept = 0;
    // Handle by which another process opens the same memory (0: not shareable), and
    // this buffer's byte offset inside the memory that handle names.
    virtual u32 handle() const noexcept { return 0; }
    virtual u64 handleOffset() const noexcept { return 0; }

    // Whether [offset, offset+bytes) lies inside the buffer, without overflow.
    bool contains(u64 offset, u64 bytes) const noexcept { return offset <= size() && bytes <= size() - offset; }
};

// A window [offset, offset+size) of another buffer, itself a PMem.
class QRT_API PMemSlice : public PMem {
public:
    // Null when the window does not lie inside the parent.
    static Ref<PMemSlice> create(Ref<PMem> parent, u64 offset, u64 size);
    u64 size() const noexcept override { return size_; }
    u8* address() const noexcept override { return parent_->address() + offset_; }
    u64 physical() const noexcept override { return parent_->physical() + offset_; }
    u32 handle() const noexcept override { return parent_->handle(); }
    u64 handleOffset() const noexcept override { return parent_->handleOffset() + offset_; }
    const Ref<PMem>& parent() const noexcept { return parent_; }
    u64 offset() const noexcept { return offset_; }

private:
    friend struct ::Creation;
    PMemSlice(Ref<PMem> parent, u64 offset, u64 size) : parent_(std::move(parent)), offset_(offset), size_(size) {}
    Ref<PMem> parent_;
    u64 offset_;
    u64 size_;
};
