#include "engine/copy/CancellableBlockDev.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "engine/AsyncBlockDev.h"
#include "engine/base/Logger.h"
#include "runtime/core/Thread.h"

namespace {
constexpr u32 kWorkerPriority = 8;
}  // namespace

// What the caller and the worker share. The worker thread holds it too, so a request
// that is given up on still finds its device and its bounce memory when it answers.
struct CancellableBlockDev::Link : public Exec {
    enum State { kIdle, kPosted, kRunning, kDone };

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

    [[nodiscard]] bool outstanding() const noexcept { return state == kPosted || state == kRunning; }

    void run() override {
        std::unique_lock<std::mutex> g(mutex);
        for (;;) {
            changed.wait(g, [this] { return state == kPosted || quit; });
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
    if (l.cancelled || count == 0) return 0;
    if (!l.started) {
        if (!Thd::spawn("CancellableBlockDev", kWorkerPriority, Thd::kDefaultStack, Ref<Exec>(link_))) {
            Logger::line(kLogError, "No worker thread for a device request");
            return 0;
        }
        l.started = true;
    }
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

u32 CancellableBlockDev::read(u64 lba, u32 count, void* dst) {
    return transfer(false, lba, count, [](u8*, u64) {},
                    [dst](const u8* b, u64 bytes) { std::memcpy(dst, b, bytes); });
}

u32 CancellableBlockDev::write(u64 lba, u32 count, const void* src) {
    return transfer(true, lba, count, [src](u8* b, u64 bytes) { std::memcpy(b, src, bytes); },
                    [](const u8*, u64) {});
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
