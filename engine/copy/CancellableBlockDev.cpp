#include "engine/copy/CancellableBlockDev.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "engine/AsyncBlockDev.h"
#include "engine/base/Logger.h"
#include "runtime/core/Thread.h"

namespace {
constexpr u32 kWorkerPriority = 8;
// The bounce memory's bound: a longer transfer goes in pieces of this size.
constexpr u64 kMaxBounceBytes = u64(1) << 20;
// Read-ahead hints waiting for the worker beyond this many are dropped.
constexpr size_t kMaxHints = 8;
}  // namespace

// What the caller and the worker share. The worker thread holds it too, so a request
// that is given up on still finds its device and its bounce memory when it answers.
struct CancellableBlockDev::Link : public Exec {
    enum State { kIdle, kPosted, kRunning, kDone };
    struct Hint {
        u64 lba;
        u32 count;
    };

    std::mutex mutex;
    std::condition_variable changed;
    Ref<BlockDev> device;
    std::vector<u8> bounce;
    State state = kIdle;
    bool write = false;
    u64 lba = 0;
    u32 count = 0;
    u32 result = 0;
    bool cancelled = false;
    bool abandoned = false;
    bool quit = false;
    bool started = false;
    std::vector<Hint> hints;

    [[nodiscard]] bool outstanding() const noexcept { return state == kPosted || state == kRunning; }

    void run() override {
        std::unique_lock<std::mutex> g(mutex);
        for (;;) {
            changed.wait(g, [this] { return state == kPosted || !hints.empty() || quit; });
            if (!hints.empty() && !quit) {
                passHints(g);
                continue;
            }
            if (state != kPosted) break;
            state = kRunning;
            // Nobody else touches the request or the bounce memory while it runs.
            const Ref<BlockDev> dev = device;
            g.unlock();
            const u32 r = write ? dev->write(lba, count, bounce.data()) : dev->read(lba, count, bounce.data());
            g.lock();
            result = r;
            state = kDone;
            changed.notify_all();
        }
        device = nullptr;
    }

    // Hints go to the device on this thread, as the transfers do: a device that hangs
    // holds the worker, never the caller.
    void passHints(std::unique_lock<std::mutex>& g) {
        std::vector<Hint> taken;
        taken.swap(hints);
        const Ref<BlockDev> dev = device;
        g.unlock();
        if (dev)
            for (const Hint& h : taken) dev->readAhead(h.lba, h.count);
        g.lock();
    }

    // Starts the worker at the first use; the caller holds the mutex.
    [[nodiscard]] bool startOnce() {
        if (started) return true;
        if (!Thd::spawn("CancellableBlockDev", kWorkerPriority, Thd::kDefaultStack, Ref<Exec>(this))) {
            Logger::line(kLogError, "No worker thread for a device request");
            return false;
        }
        started = true;
        return true;
    }
};

Ref<CancellableBlockDev> CancellableBlockDev::create(Ref<BlockDev> inner) {
    if (!inner) return nullptr;
    return Ref<CancellableBlockDev>(new CancellableBlockDev(std::move(inner)));
}

Ref<BlockDev> CancellableBlockDev::underneath(const Ref<BlockDev>& dev) {
    Ref<CancellableBlockDev> c = refCast<CancellableBlockDev>(dev);
    return c ? c->inner() : dev;
}

CancellableBlockDev::CancellableBlockDev(Ref<BlockDev> inner) : ForwardingBlockDev(inner), link_(new Link) {
    link_->device = std::move(inner);
}

CancellableBlockDev::~CancellableBlockDev() {
    std::lock_guard<std::mutex> g(link_->mutex);
    // Nobody waits for a request not yet taken; an idle worker lets the device go here,
    // one with a request given up on after the late answer.
    if (link_->state == Link::kPosted) link_->state = Link::kIdle;
    if (link_->state != Link::kRunning) link_->device = nullptr;
    link_->quit = true;
    link_->changed.notify_all();
}

template <class Fill, class Drain>
u32 CancellableBlockDev::transfer(bool write, u64 lba, u32 count, Fill fill, Drain drain) {
    const u64 bytes = u64(count) * sectorSize();
    Link& l = *link_;
    std::unique_lock<std::mutex> g(l.mutex);
    // One request at a time; a cancel also ends the wait for a turn.
    l.changed.wait(g, [&] { return l.state == Link::kIdle || l.cancelled; });
    if (l.cancelled || count == 0 || !l.startOnce()) return 0;
    if (l.bounce.size() < bytes) l.bounce.resize(bytes);
    fill(l.bounce.data(), bytes);
    l.write = write;
    l.lba = lba;
    l.count = count;
    l.state = Link::kPosted;
    l.changed.notify_all();
    l.changed.wait(g, [&] { return l.state == Link::kDone || l.cancelled; });
    if (l.state != Link::kDone) {
        // A slow device is not taken for a hanging one: the request gets its grace on
        // the real clock, as the copy pass's requests do.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(AsyncBlockDev::kCancelGraceMs);
        if (!l.changed.wait_until(g, end, [&] { return l.state == Link::kDone; })) {
            l.abandoned = true;
            return 0;
        }
    }
    const u32 moved = std::min(l.result, count);
    drain(l.bounce.data(), u64(moved) * sectorSize());
    l.state = Link::kIdle;
    l.changed.notify_all();
    return moved;
}

template <class Piece>
u32 CancellableBlockDev::inPieces(u32 count, Piece piece) {
    const u32 ss = sectorSize();
    const u32 most = ss ? u32(std::max<u64>(kMaxBounceBytes / ss, 1)) : count;
    // As a device does, a short piece ends the transfer: the rest is not tried.
    u32 moved = 0;
    while (moved < count) {
        const u32 n = std::min(count - moved, most);
        const u32 r = piece(moved, n, u64(moved) * ss);
        moved += r;
        if (r < n) break;
    }
    return moved;
}

u32 CancellableBlockDev::read(u64 lba, u32 count, void* dst) {
    u8* const out = static_cast<u8*>(dst);
    return inPieces(count, [&](u32 at, u32 n, u64 byteAt) {
        return transfer(false, lba + at, n, [](u8*, u64) {},
                        [&](const u8* b, u64 bytes) { std::memcpy(out + byteAt, b, bytes); });
    });
}

u32 CancellableBlockDev::write(u64 lba, u32 count, const void* src) {
    const u8* const in = static_cast<const u8*>(src);
    return inPieces(count, [&](u32 at, u32 n, u64 byteAt) {
        return transfer(true, lba + at, n, [&](u8* b, u64 bytes) { std::memcpy(b, in + byteAt, bytes); },
                        [](const u8*, u64) {});
    });
}

u8* CancellableBlockDev::bufferSpan(Ref<PMem>& keep, u32 count, u32 offset) {
    {
        std::lock_guard<std::mutex> g(bufferMutex_);
        keep = buffer_;
    }
    const u64 bytes = u64(count) * sectorSize();
    return keep && keep->contains(offset, bytes) ? keep->address() + offset : nullptr;
}

u32 CancellableBlockDev::readToBuffer(u64 lba, u32 count, u32 offset) {
    Ref<PMem> keep;
    u8* p = bufferSpan(keep, count, offset);
    return p ? read(lba, count, p) : 0;
}

u32 CancellableBlockDev::writeFromBuffer(u64 lba, u32 count, u32 offset) {
    Ref<PMem> keep;
    u8* p = bufferSpan(keep, count, offset);
    return p ? write(lba, count, p) : 0;
}

void CancellableBlockDev::readAhead(u64 lba, u32 count) {
    const u32 n = clip(lba, count, sectorCount());
    Link& l = *link_;
    std::lock_guard<std::mutex> g(l.mutex);
    if (n == 0 || l.cancelled || l.quit || l.hints.size() >= kMaxHints || !l.startOnce()) return;
    l.hints.push_back(Link::Hint{lba, n});
    l.changed.notify_all();
}

bool CancellableBlockDev::setBuffer(Ref<PMem> buffer) {
    {
        std::lock_guard<std::mutex> g(bufferMutex_);
        buffer_ = buffer;
    }
    return inner()->setBuffer(std::move(buffer));
}

void CancellableBlockDev::cancel() {
    std::lock_guard<std::mutex> g(link_->mutex);
    link_->cancelled = true;
    link_->changed.notify_all();
}

bool CancellableBlockDev::rearm() {
    std::lock_guard<std::mutex> g(link_->mutex);
    if (link_->outstanding()) return false;
    link_->state = Link::kIdle;
    link_->cancelled = false;
    link_->abandoned = false;
    return true;
}

bool CancellableBlockDev::abandoned() const {
    std::lock_guard<std::mutex> g(link_->mutex);
    return link_->abandoned;
}

bool CancellableBlockDev::unsettled() const {
    std::lock_guard<std::mutex> g(link_->mutex);
    return link_->abandoned && link_->outstanding();
}
