#pragma once
// A tree of modelled devices on one root hub, in place of a host controller and its
// bus: the root routes each control transfer by the device's address as the bus would
// (address 0 reaches the function whose port was reset last), and a modelled external
// hub keeps per-port status and change bits (connection, enable, over-current, reset),
// a hub status, power and the reset that puts its port's function on address 0.
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "runtime/core/Clock.h"
#include "runtime/hw/ModelMachine.h"
#include "usb/core/UsbDescriptors.h"
#include "usb/core/UsbInterfaces.h"
#include "usb/core/tests/ModelHub.h"

class TreeRoot;

// One function on the bus: answers the standard requests from its descriptors.
class ModelFunction : public virtual Object {
public:
    ModelFunction(std::vector<u8> device, std::vector<u8> configuration)
        : device_(std::move(device)), configuration_(std::move(configuration)) {}
    // Result code of the request; for IN requests answer holds the data.
    virtual s32 control(TreeRoot& root, const usb::SetupPacket& p, std::vector<u8>& answer);
    // The data pipes; a function without them never answers (a time-out).
    virtual s32 bulkOut(u32, u32) { return usbresult::kTimeout; }
    virtual s32 bulkIn(u32, u32) { return usbresult::kTimeout; }
    std::atomic<u32> addressesSet{0};
    std::atomic<u64> configuredAt{0};  // request number of the last SET_CONFIGURATION

private:
    std::vector<u8> device_, configuration_;
};

// A leaf function of the given interface class (the usb.inf of the tests binds it).
inline Ref<ModelFunction> leafFunction(u8 cls) {
    return Ref<ModelFunction>(new ModelFunction(
        usbtest::deviceDescriptor(0x4321, cls, 0, 0, 0),
        usbtest::ConfigBuilder().interface(cls, 0, 0, 1).endpoint(0x81, 2, 512).finish()));
}

class TreeRoot : public USBHubInt {
public:
    explicit TreeRoot(Ref<ModelMachine> machine) : machine_(std::move(machine)) {}

    // The function that answers on address 0 from now on.
    void setPending(Ref<ModelFunction> f) {
        std::lock_guard<std::mutex> g(m_);
        pending_ = std::move(f);
    }
    // Waits (real time, bounded) until pred holds; the model is looked at after every request.
    template <class Pred>
    bool waitFor(Pred pred, u64 realMs = 20000) {
        std::unique_lock<std::mutex> l(m_);
        return changed_.wait_for(l, std::chrono::milliseconds(realMs), [&] { return pred(); });
    }
    // Under the model's lock, for predicates and checks.
    std::map<u8, Ref<USBDeviceInt>> registered;
    std::map<u32, u8> addressOf;  // tag -> address
    std::vector<u32> freedTags;
    std::mutex& mutex() { return m_; }
    u64 nowMs() const { return Clock::nowMs(); }
    // The number of the request being answered (from 1).
    u64 sequence() const { return sequence_.load(); }

    s32 transferOutPair(Ref<USBDeviceInt> d, Ref<USBChannelInt> c, u32 b1, u32 l1, u32 b2, u32 l2) override {
        if (c->transferType() != 2) return transfer(d, c, b2, l2);
        const s32 r = bulk(d, false, b1, l1);
        return r < 0 ? r : bulk(d, false, b2, l2);
    }
    s32 transferOut(Ref<USBDeviceInt> d, Ref<USBChannelInt> c, u32 b, u32 l) override {
        return c->transferType() == 2 ? bulk(d, false, b, l) : transfer(d, c, b, l);
    }
    s32 transferInPair(Ref<USBDeviceInt> d, Ref<USBChannelInt> c, u32 b1, u32 l1, u32 b2, u32 l2) override {
        if (c->transferType() != 2) return transfer(d, c, b1, l1);
        const s32 r = bulk(d, true, b1, l1);
        if (r < 0) return r;
        const s32 r2 = bulk(d, true, b2, l2);
        return r2 < 0 ? r2 : r;
    }
    s32 transferIn(Ref<USBDeviceInt> d, Ref<USBChannelInt> c, u32 b, u32 l) override {
        return c->transferType() == 2 ? bulk(d, true, b, l) : transfer(d, c, b, l);
    }
    u32 controllerNumber() override { return 0; }
    Ref<String> controllerType() override { return String::create("EHCI"); }
    void configureDefaultPipe(u32, u8, u8) override {}
    void resetDevice(Ref<USBDeviceInt>) override {}
    void preparePort(u8) override {}
    void signalAllDevices(u32) override {}
    u32 activateChannel(Ref<USBChannelInt>) override { return ++handles_; }
    s32 deactivateChannel(u32, u32) override { return 0; }
    u32 hubLevel() override { return 0; }
    u32 portCount() override { return 2; }
    void registerDevice(Ref<USBDeviceInt> device, u8 address) override {
        std::lock_guard<std::mutex> g(m_);
        registered[address] = device;
        changed_.notify_all();
    }
    void unregisterDevice(u8 address) override {
        std::lock_guard<std::mutex> g(m_);
        registered.erase(address);
        changed_.notify_all();
    }
    u8 allocateAddress(u32 tag) override {
        std::lock_guard<std::mutex> g(m_);
        if (noAddresses) return 0;
        const u8 a = nextAddress_++;
        addressOf[tag] = a;
        return a;
    }
    void freeAddress(u32 tag) override {
        std::lock_guard<std::mutex> g(m_);
        addressOf.erase(tag);
        freedTags.push_back(tag);
        changed_.notify_all();
    }
    u8 hubByte18() override { return 0; }
    u8 hubByte19() override { return 0; }
    void lock() override {}
    void unlock() override {}

    bool noAddresses = false;
    void notify() {
        std::lock_guard<std::mutex> g(m_);
        changed_.notify_all();
    }

private:
    s32 bulk(const Ref<USBDeviceInt>& d, bool in, u32 buffer, u32 length) {
        Ref<ModelFunction> f;
        {
            std::lock_guard<std::mutex> g(m_);
            f = byAddress_[d->address()];
        }
        if (!f) return usbresult::kTimeout;
        return in ? f->bulkIn(buffer, length) : f->bulkOut(buffer, length);
    }
    s32 transfer(const Ref<USBDeviceInt>& d, const Ref<USBChannelInt>& c, u32 buffer, u32 length) {
        if (c->transferType() != 0) return usbresult::kTimeout;
        usb::SetupPacket p{};
        if (!machine_->dma(c->asControl()->setupAddress(), &p, sizeof p, false)) return -100;
        ++sequence_;
        Ref<ModelFunction> f;
        {
            std::lock_guard<std::mutex> g(m_);
            const u8 a = d->address();
            f = a == 0 ? pending_ : byAddress_[a];
            if (f && a == 0 && p.bmRequestType == 0 && p.bRequest == 5) byAddress_[static_cast<u8>(p.wValue)] = f;
        }
        s32 r = usbresult::kTimeout;
        if (f) {
            std::vector<u8> answer;
            r = f->control(*this, p, answer);
            if (r == 0 && (p.bmRequestType & 0x80)) {
                const u32 n = std::min<u32>(length, static_cast<u32>(answer.size()));
                r = n && !machine_->dma(buffer, answer.data(), n, true) ? -100 : static_cast<s32>(n);
            }
        }
        notify();
        return r;
    }

    Ref<ModelMachine> machine_;
    std::mutex m_;
    std::condition_variable changed_;
    Ref<ModelFunction> pending_;
    std::map<u8, Ref<ModelFunction>> byAddress_;
    u8 nextAddress_ = 2;
    u32 handles_ = 0;
    std::atomic<u64> sequence_{0};
};

inline s32 ModelFunction::control(TreeRoot& root, const usb::SetupPacket& p, std::vector<u8>& answer) {
    if (p.bRequest == 5 && p.bmRequestType == 0) ++addressesSet;
    if (p.bRequest == 9 && p.bmRequestType == 0) configuredAt = root.sequence();
    if (p.bmRequestType == 0x80 && p.bRequest == 6) {
        if ((p.wValue >> 8) == usb::kDescDevice) answer = device_;
        if ((p.wValue >> 8) == usb::kDescConfiguration) answer = configuration_;
    }
    return 0;
}

// An external hub: interface class 9, a status-change endpoint, ports with status and
// change bits as chapter 11 has them.
class HubFunction : public ModelFunction {
public:
    static constexpr u16 kConnection = 1, kEnable = 2, kPower = 0x100, kLow = 0x200, kHigh = 0x400;
    static constexpr u16 kCConnection = 1, kCEnable = 2, kCSuspend = 4, kCOverCurrent = 8, kCReset = 0x10;

    struct Request {
        u64 atMs;
        usb::SetupPacket packet;
    };

    HubFunction(u8 ports, u8 powerOn2PowerGood, u8 descriptorType = 0x29)
        : ModelFunction(usbtest::deviceDescriptor(0x0424, 0x2514, 0, 0, 0),
                        usbtest::ConfigBuilder().interface(9, 0, 0, 1).endpoint(0x81, 3, 1, 12).finish()),
          ports_(ports), powerOn_(powerOn2PowerGood), type_(descriptorType), state_(ports) {}

    void plug(u32 port, Ref<ModelFunction> f, u16 speed = kHigh) {
        std::lock_guard<std::mutex> g(m_);
        state_[port].function = std::move(f);
        state_[port].status = static_cast<u16>((state_[port].status & kPower) | kConnection | speed);
        state_[port].change |= kCConnection;
    }
    void unplug(u32 port) {
        std::lock_guard<std::mutex> g(m_);
        state_[port].function.reset();
        state_[port].status &= kPower;
        state_[port].change |= kCConnection;
    }
    // Change bits a port reset raises besides the reset change (hubs that report the
    // enabling by the reset as an enable change, say).
    void changeOnReset(u16 bits) {
        std::lock_guard<std::mutex> g(m_);
        changeOnReset_ = bits;
    }
    void portChange(u32 port, u16 bits) {
        std::lock_guard<std::mutex> g(m_);
        state_[port].change |= bits;
    }
    void hubChange(u16 bits) {
        std::lock_guard<std::mutex> g(m_);
        hubChange_ |= bits;
    }
    std::vector<Request> requests() {
        std::lock_guard<std::mutex> g(m_);
        return log_;
    }
    // The class requests of one kind (bmRequestType, bRequest).
    std::vector<Request> requests(u8 type, u8 request) {
        std::vector<Request> out;
        for (const Request& r : requests())
            if (r.packet.bmRequestType == type && r.packet.bRequest == request) out.push_back(r);
        return out;
    }
    // The function was configured and this hub's port thread has polled since: its
    // enumeration is over.
    bool settled(const Ref<ModelFunction>& f) {
        std::lock_guard<std::mutex> g(m_);
        const u64 configured = f->configuredAt.load();
        return configured != 0 && polledAt_ > configured;
    }
    u32 resets(u32 port) {
        std::lock_guard<std::mutex> g(m_);
        return state_[port].resets;
    }

    s32 control(TreeRoot& root, const usb::SetupPacket& p, std::vector<u8>& answer) override {
        if ((p.bmRequestType & 0x60) != 0x20) return ModelFunction::control(root, p, answer);
        std::unique_lock<std::mutex> g(m_);
        log_.push_back({root.nowMs(), p});
        const u32 port = p.wIndex - 1u;
        const bool portRequest = (p.bmRequestType & 0x1F) == 3;
        if (portRequest && port >= ports_) return usbresult::kStall;
        switch (p.bmRequestType << 8 | p.bRequest) {
        case 0xA006:
            if (p.wValue != 0x2900) return usbresult::kStall;  // a strict hub
            answer = {9, type_, ports_, 0, 0, powerOn_, 0, 0, 0xFF};
            return 0;
        case 0xA000:
            polledAt_ = root.sequence();
            answer = word(hubStatus_, hubChange_);
            return 0;
        case 0xA300: answer = word(state_[port].status, state_[port].change); return 0;
        case 0x2303:
            if (Ref<ModelFunction> reset = setFeature(state_[port], p.wValue)) {
                // The reset function answers on address 0 now; the root's lock is taken
                // outside this hub's, as the tests' predicates take them.
                g.unlock();
                root.setPending(reset);
            }
            return 0;
        case 0x2301: clearFeature(state_[port], p.wValue); return 0;
        case 0x2001:
            if (p.wValue <= 1) hubChange_ &= static_cast<u16>(~(1u << p.wValue));
            return 0;
        default: return usbresult::kStall;
        }
    }

private:
    struct Port {
        u16 status = 0, change = 0;
        Ref<ModelFunction> function;
        u32 resets = 0;
    };
    static std::vector<u8> word(u16 status, u16 change) {
        return {static_cast<u8>(status), static_cast<u8>(status >> 8), static_cast<u8>(change),
                static_cast<u8>(change >> 8)};
    }
    // The function to put on address 0 after a reset, else null.
    Ref<ModelFunction> setFeature(Port& s, u16 feature) const {
        if (feature == 8) s.status |= kPower;
        if (feature != 4 || !(s.status & kConnection)) return nullptr;
        ++s.resets;
        s.status |= kEnable;
        s.change |= static_cast<u16>(kCReset | changeOnReset_);
        return s.function;
    }
    static void clearFeature(Port& s, u16 feature) {
        if (feature >= 16 && feature <= 20) s.change &= static_cast<u16>(~(1u << (feature - 16)));
        if (feature == 1) s.status &= static_cast<u16>(~kEnable);
    }

    u8 ports_, powerOn_, type_;
    std::mutex m_;
    std::vector<Port> state_;
    u16 hubStatus_ = 0, hubChange_ = 0;
    std::vector<Request> log_;
    u64 polledAt_ = 0;
    u16 changeOnReset_ = 0;
};
