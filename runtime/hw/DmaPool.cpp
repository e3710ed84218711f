/*
 * Shares one physical memory window between processes as a pool of buffers. The allocation table
 * lies at the start of the window itself, and each access to it goes through Locked, which takes
 * the locks and checks the table. allocate() adds an entry and open() adds a holder to an existing
 * one; both return a DmaBuffer, whose destructor calls release(). An entry goes away with its last
 * holder, and holders that died without releasing are cleared by allocate() and bufferCount().
 */
#include "runtime/hw/DmaPool.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/hw/DmaPoolLayout.h"
#include "runtime/hw/HwLog.h"

namespace {
using dmapool::kMagic;
using dmapool::kVersion;
using dmapool::PoolEntry;
using dmapool::PoolHeader;

constexpr u32 kMaxEntries = static_cast<u32>((DmaPool::kTableBytes - sizeof(PoolHeader)) / sizeof(PoolEntry));

// Signal 0 only tests for existence. An error other than ESRCH, such as lacking permission, still
// means that the process exists. Zero and negative ids are excluded because kill() would address
// process groups.
bool alive(s32 pid) { return pid > 0 && (kill(pid, 0) == 0 || errno != ESRCH); }

// Needs a power of two: 0x1001 aligned to 0x1000 gives 0x2000.
u64 alignUp(u64 v, u64 a) { return (v + a - 1) & ~(a - 1); }
}  // namespace

// The table, with this process's mutex and the cross-process lock held.
class DmaPool::Locked {
public:
    // The mutex is needed besides flock, because threads sharing one descriptor do not exclude
    // each other through it. Neither may be taken twice, so no code holding a Locked may call a
    // pool method that makes another, or drop a DmaBuffer.
    explicit Locked(DmaPool& pool) : pool_(pool), guard_(pool.mutex_) {
        while (flock(pool_.lockFd_, LOCK_EX) != 0 && errno == EINTR) {
        }
        header_ = reinterpret_cast<PoolHeader*>(pool_.memory_);
        entries_ = reinterpret_cast<PoolEntry*>(pool_.memory_ + sizeof(PoolHeader));
        // Other processes write this table too, so it is checked at each locking and laid out anew
        // if it does not hold together.
        if (!valid()) format();
    }
    ~Locked() { flock(pool_.lockFd_, LOCK_UN); }

    PoolHeader& header() { return *header_; }
    PoolEntry* entries() { return entries_; }
    u32 count() const { return header_->count; }

    PoolEntry* find(u32 id) {
        for (u32 i = 0; i < header_->count; ++i)
            if (entries_[i].id == id) return &entries_[i];
        return nullptr;
    }
    // Closes the gap to keep the entries sorted; pointers to later entries then refer to their
    // neighbours.
    void erase(PoolEntry* e) {
        const size_t i = static_cast<size_t>(e - entries_);
        std::memmove(e, e + 1, (header_->count - i - 1) * sizeof(PoolEntry));
        --header_->count;
    }
    // Drops buffers that no living process holds.
    void reclaim() {
        for (u32 i = 0; i < header_->count;) {
            PoolEntry& e = entries_[i];
            bool held = false;
            for (s32& h : e.holders) {
                if (h && !alive(h)) h = 0;
                held = held || h;
            }
            if (held) ++i;
            else erase(&e);
        }
    }

private:
    bool valid() const {
        if (header_->magic != kMagic || header_->version != kVersion || header_->windowSize != pool_.size_ ||
            header_->count > kMaxEntries)
            return false;
        // Starting at the table's end and moving on past each buffer requires entries in offset
        // order, without overlap and clear of the table. The first-fit search relies on this
        // order.
        u64 end = kTableBytes;
        for (u32 i = 0; i < header_->count; ++i) {
            const PoolEntry& e = entries_[i];
            if (e.offset < end || e.size == 0 || e.size > pool_.size_ - e.offset) return false;
            end = e.offset + e.size;
        }
        return true;
    }
    void format() {
        // A window without the magic number is laid out silently; only one that carries it is
        // reported as damaged.
        if (header_->magic == kMagic) hwLog("DMA pool table damaged, laid out afresh");
        std::memset(pool_.memory_, 0, kTableBytes);
        header_->magic = kMagic;
        header_->version = kVersion;
        header_->windowSize = pool_.size_;
        // Ids start at 1 because open() treats handle 0 as no buffer.
        header_->nextId = 1;
    }

    DmaPool& pool_;
    std::lock_guard<std::mutex> guard_;
    PoolHeader* header_;
    PoolEntry* entries_;
};

// A buffer of the pool, as this process holds it.
class DmaBuffer : public PMem {
public:
    // Holding a reference to the pool keeps the window mapped and the lock file open as long as a
    // buffer exists.
    DmaBuffer(Ref<DmaPool> pool, u32 id, u64 offset, u64 size)
        : pool_(std::move(pool)), id_(id), offset_(offset), size_(size) {}
    ~DmaBuffer() override { pool_->release(id_); }
    u64 size() const noexcept override { return size_; }
    u8* address() const noexcept override { return pool_->memory_ + offset_; }
    u64 physical() const noexcept override { return pool_->physical_ + offset_; }
    u32 handle() const noexcept override { return id_; }

private:
    Ref<DmaPool> pool_;
    u32 id_;
    u64 offset_, size_;
};

Ref<DmaPool> DmaPool::create(u8* memory, u64 physical, u64 size, const std::string& lockPath,
                             std::function<void()> unmap) {
    // create() owns unmap from the start: a failure runs it here, so the caller must not unmap
    // again.
    auto fail = [&](std::string_view why) {
        hwLog("DMA pool not made: ", why);
        if (unmap) unmap();
        return Ref<DmaPool>();
    };
    if (!memory || size <= kTableBytes) return fail("window too small");
    // The window must end at or below 4 GiB. Testing the start first keeps the subtraction from
    // wrapping.
    if (physical > (u64(1) << 32) || size > (u64(1) << 32) - physical) return fail("window above 4 GiB");
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(lockPath);
    return Ref<DmaPool>(new DmaPool(memory, physical, size, fd, std::move(unmap)));
}

DmaPool::~DmaPool() {
    close(lockFd_);
    if (unmap_) unmap_();
}

Ref<PMem> DmaPool::allocate(u64 size, u64 align) {
    if (size == 0 || align == 0 || (align & (align - 1)) || size > size_) return nullptr;
    u64 offset = 0;
    u32 id = 0;
    {
        Locked t(*this);
        // Done before the search, so that space left by dead processes can be used again.
        t.reclaim();
        if (t.count() >= kMaxEntries) return nullptr;
        // First fit between the sorted buffers; alignment is of the physical address.
        u32 at = 0;
        u64 start = kTableBytes;
        for (;; ++at) {
            // Aligning the offset alone would be wrong for an unaligned window: with base 0x800,
            // start 0x5000 and alignment 0x1000, the address 0x5800 rounds up to 0x6000, giving
            // offset 0x5800.
            const u64 candidate = alignUp(physical_ + start, align) - physical_;
            const u64 limit = at < t.count() ? t.entries()[at].offset : size_;
            // Alignment can push the candidate past the gap, so that is tested before the unsigned
            // subtraction.
            if (candidate <= limit && size <= limit - candidate) {
                offset = candidate;
                break;
            }
            if (at >= t.count()) return nullptr;
            start = t.entries()[at].offset + t.entries()[at].size;
        }
        PoolEntry* e = t.entries() + at;
        // Inserting at the gap's position keeps the table sorted; the count check above ensures
        // there is room for one more.
        std::memmove(e + 1, e, (t.count() - at) * sizeof(PoolEntry));
        ++t.header().count;
        id = t.header().nextId++;
        // When the counter wraps, 0 is skipped.
        if (t.header().nextId == 0) t.header().nextId = 1;
        *e = PoolEntry{id, 0, offset, size, {getpid()}};
    }
    // Clearing can happen outside the lock, since the entry already names this process as holder
    // and keeps the range taken.
    std::memset(memory_ + offset, 0, size);
    return Ref<PMem>(new DmaBuffer(Ref<DmaPool>(this), id, offset, size));
}

Ref<PMem> DmaPool::open(u32 handle) {
    if (handle == 0) return nullptr;
    Locked t(*this);
    PoolEntry* e = t.find(handle);
    if (!e) return nullptr;
    // Each open uses its own slot, even when this process already holds the buffer. Slots of dead
    // processes are reused.
    for (s32& h : e->holders) {
        if (h == 0 || !alive(h)) {
            h = getpid();
            return Ref<PMem>(new DmaBuffer(Ref<DmaPool>(this), e->id, e->offset, e->size));
        }
    }
    hwLog("DMA buffer has too many holders: ", hwHex(handle));
    return nullptr;
}

void DmaPool::release(u32 id) {
    Locked t(*this);
    PoolEntry* e = t.find(id);
    if (!e) return;
    const s32 self = getpid();
    bool held = false, dropped = false;
    for (s32& h : e->holders) {
        // Clears one slot only, so two buffers opened on the same id in this process need two
        // releases.
        if (!dropped && h == self) {
            h = 0;
            dropped = true;
        }
        held = held || h;
    }
    if (!held) t.erase(e);
}

// Gives a pointer only if the whole range lies within one buffer; a range running on into an
// adjacent buffer yields null.
u8* DmaPool::resolve(u64 physical, u64 bytes) {
    if (physical < physical_ || bytes == 0) return nullptr;
    const u64 offset = physical - physical_;
    Locked t(*this);
    for (u32 i = 0; i < t.count(); ++i) {
        const PoolEntry& e = t.entries()[i];
        if (offset >= e.offset && offset - e.offset < e.size && bytes <= e.size - (offset - e.offset))
            return memory_ + offset;
    }
    return nullptr;
}

u32 DmaPool::bufferCount() {
    Locked t(*this);
    t.reclaim();
    return t.count();
}
