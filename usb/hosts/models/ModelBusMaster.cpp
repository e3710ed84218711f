/*
 * Turns the passing of clock time into controller frames on a worker thread, and carries the
 * tokens of those frames to the devices on the root ports. clock() calls the derived class's
 * runFrame, which can reach a device through transact and memory through fetch and store. m_
 * guards ports, counters and the stop flag but is released around frames and device calls. The
 * thread uses virtual methods, so it must be stopped before the derived part is destroyed.
 */
#include "usb/hosts/models/ModelBusMaster.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "runtime/core/Clock.h"

ModelBusMaster::ModelBusMaster(u16 vendor, u16 device, u32 classWord, u32 portCount)
    : DeviceModel(vendor, device, classWord), ports_(portCount) {}

ModelBusMaster::~ModelBusMaster() { stopClock(); }

void ModelBusMaster::startClock() { thread_ = std::thread([this] { clock(); }); }

void ModelBusMaster::stopClock() {
    {
        std::lock_guard<std::mutex> g(m_);
        stopping_ = true;
    }
    cv_.notify_all();
    // After the join the thread is no longer joinable, so powerOff and the destructors can each
    // call this.
    if (thread_.joinable()) thread_.join();
}

// One frame per millisecond of the runtime's clock, real or virtual, so that the frames
// keep pace with the driver's own waits.
void ModelBusMaster::clock() {
    constexpr u64 kMostFramesAtOnce = 8;
    std::unique_lock<std::mutex> lock(m_);
    u64 last = Clock::nowMs();
    while (!stopping_) {
        // Polls in short real-time waits, since a virtual clock can move on without waking this
        // thread.
        cv_.wait_for(lock, std::chrono::microseconds(250));
        if (stopping_) break;
        const u64 now = Clock::nowMs();
        if (now <= last) continue;
        // A jump of 20 ms runs 8 frames and drops the other 12, because last moves to now
        // regardless.
        const u64 due = std::min(now - last, kMostFramesAtOnce);
        last = now;
        for (u64 i = 0; i < due && !stopping_ && running(); ++i) {
            // runFrame may lock m_ itself, and this mutex is not recursive.
            lock.unlock();
            {
                DeviceAccessScope device;
                runFrame();
            }
            lock.lock();
            ++frames_;
            frameCv_.notify_all();
        }
    }
}

u32 ModelBusMaster::framesRun() const {
    std::lock_guard<std::mutex> g(m_);
    return frames_;
}

void ModelBusMaster::waitFrames(u32 n) {
    std::unique_lock<std::mutex> lock(m_);
    const u32 target = frames_ + n;
    frameCv_.wait(lock, [&] { return frames_ >= target || stopping_; });
}

void ModelBusMaster::connect(u32 port, Ref<UsbDeviceModel> device) {
    std::lock_guard<std::mutex> g(m_);
    // at() throws for a port number out of range.
    RootPort& p = ports_.at(port);
    p.device = std::move(device);
    p.connectChange = true;
    p.enabled = false;
    portChanged(port);
}

void ModelBusMaster::disconnect(u32 port) {
    std::lock_guard<std::mutex> g(m_);
    RootPort& p = ports_.at(port);
    p.device.reset();
    p.connectChange = true;
    // Only a port that was enabled reports an enable change; the connect change is set either way.
    if (p.enabled) p.enableChange = true;
    p.enabled = false;
    portChanged(port);
}

ModelBusMaster::Reply ModelBusMaster::transact(Pid pid, u8 address, u8 endpoint, u8 toggle, bool lowSpeed,
                                               std::vector<u8>& data, u32 maxLen) {
    // The copied references keep a device alive if disconnect drops it during the transaction.
    std::vector<Ref<UsbDeviceModel>> devices;
    {
        std::lock_guard<std::mutex> g(m_);
        for (const RootPort& p : ports_)
            if (p.enabled && p.device) devices.push_back(p.device);
    }
    for (const Ref<UsbDeviceModel>& d : devices) {
        std::vector<u8> in;
        Reply r = Reply::NoAnswer;
        if (d->address() != address) continue;
        if (lowSpeed != (d->speed() == UsbDeviceModel::Speed::Low)) {
            std::lock_guard<std::mutex> g(m_);
            ++speedErrors_;  // the device does not hear a token at another speed
            return Reply::NoAnswer;
        }
        switch (pid) {
        case Pid::Setup: {
            u8 packet[8] = {};
            if (data.size() != sizeof packet) return Reply::NoAnswer;
            std::memcpy(packet, data.data(), sizeof packet);
            r = d->setup(address, packet);
            break;
        }
        case Pid::Out: r = d->out(address, endpoint, toggle, data.data(), static_cast<u32>(data.size())); break;
        case Pid::In:
            r = d->in(address, endpoint, toggle, maxLen, in);
            // With maxLen 8, a 64-byte packet is cut to its first 8 bytes and reported as babble.
            if (r == Reply::Ack && in.size() > maxLen) {
                in.resize(maxLen);
                r = Reply::Babble;
            }
            data = std::move(in);
            break;
        }
        return r;
    }
    return Reply::NoAnswer;
}

u32 ModelBusMaster::speedErrors() const {
    std::lock_guard<std::mutex> g(m_);
    return speedErrors_;
}

bool ModelBusMaster::fetch(u64 physical, void* out, u64 bytes) {
    DeviceAccessScope device;
    return dmaRead(physical, out, bytes);
}

bool ModelBusMaster::store(u64 physical, const void* in, u64 bytes) {
    DeviceAccessScope device;
    return dmaWrite(physical, in, bytes);
}
