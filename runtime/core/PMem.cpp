/*
 * Makes buffers from memory files mapped as shared, or passes the request to an installed source.
 * A created buffer gets a handle made of process id and descriptor number; opening that handle
 * maps the same file again through /proc. Both paths end in one helper that assigns the physical
 * address and takes over the mapping and descriptor. The limit, the source and the next physical
 * address are shared by the whole process.
 */
#include "runtime/core/PMem.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace {
std::atomic<u64> gLimit{u64(1) << 40};
std::atomic<u64> gNextPhysical{0x100000};

std::mutex& sourceMutex() {
    static std::mutex* m = new std::mutex;  // never destroyed: buffers may outlive statics
    return *m;
}
std::shared_ptr<PMemSource>& sourceSlot() {
    static auto* s = new std::shared_ptr<PMemSource>;
    return *s;
}
// Returns a copy of the pointer, so the source stays alive during a call made after the mutex is
// released, even if another thread replaces it.
std::shared_ptr<PMemSource> currentSource() {
    std::lock_guard<std::mutex> g(sourceMutex());
    return sourceSlot();
}

// A memory file mapped into this process.
class MappedMem : public PMem {
public:
    MappedMem(int fd, u8* addr, u64 size, u64 phys, u32 handle)
        : fd_(fd), addr_(addr), size_(size), phys_(phys), handle_(handle) {}
    // Closing the descriptor also ends the use of a handle made from it; mappings already opened
    // elsewhere stay valid.
    ~MappedMem() override {
        if (addr_) munmap(addr_, size_);
        if (fd_ >= 0) close(fd_);
    }
    u64 size() const noexcept override { return size_; }
    u8* address() const noexcept override { return addr_; }
    u64 physical() const noexcept override { return phys_; }
    u32 handle() const noexcept override { return handle_; }

private:
    int fd_;
    u8* addr_;
    u64 size_;
    u64 phys_;
    u32 handle_;
};

// Handles: 22 bits of process id and 10 bits of descriptor number. The opening process
// reaches the memory file through /proc/<pid>/fd/<fd> (same user, as all our programs).
u32 makeHandle(int fd) {
    const u32 pid = static_cast<u32>(getpid());
    // A pair that does not fit the bit fields gives 0, which means not shareable. Process 5 with
    // descriptor 3 gives 5 * 1024 + 3 = 5123.
    if (pid >= (1u << 22) || fd < 0 || fd >= 1024) return 0;
    return (pid << 10) | static_cast<u32>(fd);
}

// The mapping as a buffer; null, with the mapping and descriptor given back, when the
// object cannot be allocated.
Ref<PMem> mappedBuffer(int fd, void* p, u64 size, u32 handle) {
    // Rounds the size up to whole pages so address ranges don't overlap: after a buffer of 4097
    // bytes at 0x100000 the next one starts at 0x102000. Reopening a buffer by handle gives it a
    // new address too.
    const u64 phys = gNextPhysical.fetch_add((size + 0xFFF) & ~u64(0xFFF));
    Ref<PMem> mem = Creation::make<MappedMem>(fd, static_cast<u8*>(p), size, phys, handle);
    if (!mem) {
        munmap(p, size);
        close(fd);
    }
    return mem;
}
}  // namespace

void PMem::setLimit(u64 maxBytes) noexcept { gLimit.store(maxBytes); }
u64 PMem::limit() noexcept { return gLimit.load(); }

void PMem::setSource(std::shared_ptr<PMemSource> source) {
    std::lock_guard<std::mutex> g(sourceMutex());
    sourceSlot() = std::move(source);
}

Ref<PMem> PMem::create(u64 size, bool /*contiguous*/, u64 align) {
    if (currentSource()) return create(size, align);
    // Memory files are page-aligned; the made-up physical address is what counts.
    return create(size, align > 4096 ? u64(4096) : align);
}

Ref<PMem> PMem::create(u64 size, u64 align) {
    // Checked before the source is asked, so the limit binds its buffers as well.
    if (size == 0 || size > gLimit.load()) return nullptr;
    if (auto source = currentSource()) {
        if (align == 0 || (align & (align - 1))) return nullptr;
        return source->createMem(size, align);
    }
    // A power of two shares no bit with itself minus one: 4096 & 4095 is 0, while 6144 & 6143 is
    // not. Above 4096 the mapping's page alignment would no longer be enough.
    if (align == 0 || (align & (align - 1)) || align > 4096) return nullptr;
    int fd = memfd_create("pmem", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        close(fd);
        return nullptr;
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    return mappedBuffer(fd, p, size, makeHandle(fd));
}

Ref<PMem> PMem::open(u32 handle) {
    if (handle == 0) return nullptr;
    if (auto source = currentSource()) return source->openMem(handle);
    const u32 pid = handle >> 10, fdNo = handle & 1023;
    std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fdNo);
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    // An empty file is turned away here because a mapping of length 0 fails.
    if (fstat(fd, &st) != 0 || st.st_size <= 0) {
        close(fd);
        return nullptr;
    }
    const u64 size = static_cast<u64>(st.st_size);
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    return mappedBuffer(fd, p, size, handle);
}

Ref<PMemSlice> PMemSlice::create(Ref<PMem> parent, u64 offset, u64 size) {
    // The slice keeps a counted reference to its parent, so the memory outlives the caller's own
    // reference.
    if (!parent || !parent->contains(offset, size)) return nullptr;
    return Creation::make<PMemSlice>(std::move(parent), offset, size);
}
