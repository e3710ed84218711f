/*
 * Plays a USB device for a host controller model, one transaction per call to packet. A token must
 * match the device's address and speed; then a queued fault may answer it, and otherwise it goes
 * to control for endpoint 0 or to dataPacket for the rest. A control request runs from setup
 * through its data stage to finishRequest, where a new address, a configuration or a cleared halt
 * takes effect. Calls that touch changing state take mutex_, which is not recursive, so the
 * private helpers run with it held and must not call a public method that locks.
 */
#include "usb/hosts/models/UsbWireDevice.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr u8 kSetAddress = 5, kSetConfiguration = 9, kClearFeature = 1;
constexpr u8 kInKey = 0x80;
}  // namespace

UsbWireDevice::UsbWireDevice(ScriptedDevice script, bool lowSpeed) : script_(std::move(script)), lowSpeed_(lowSpeed) {}

void UsbWireDevice::busReset() {
    std::lock_guard<std::mutex> g(mutex_);
    address_ = pendingAddress_ = configuration_ = 0;
    inRequest_ = stalled_ = false;
    for (auto& [key, e] : endpoints_) {
        e.toggleIn = e.toggleOut = 0;
        e.halted = false;
    }
}

UsbHandshake UsbWireDevice::packet(UsbPid pid, u8 address, u8 endpoint, u8 toggle, bool lowSpeedToken,
                                   std::vector<u8>& data, u32 maxLen) {
    std::lock_guard<std::mutex> g(mutex_);
    if (address != address_) return UsbHandshake::NoAnswer;
    if (lowSpeedToken != lowSpeed_) {
        ++speedErrors_;
        return UsbHandshake::NoAnswer;
    }
    // A missing endpoint is created here in its default state. Endpoint 0 has two entries for
    // faults: those for its IN tokens are found under 0x80, those for SETUP and OUT under 0, while
    // control keeps the toggle under 0 alone.
    Endpoint& e = endpoints_[pid == UsbPid::In ? static_cast<u8>(endpoint | kInKey) : endpoint];
    // A fault uses up one entry and returns before toggles, queues and the request state are
    // touched, so the host can repeat the packet with the same toggle.
    if (!e.faults.empty()) {
        const UsbHandshake f = e.faults.front();
        e.faults.pop_front();
        // On a data endpoint the stall lasts until CLEAR_FEATURE or a bus reset; on endpoint 0 it
        // answers this one packet.
        if (f == UsbHandshake::Stall && endpoint != 0) e.halted = true;
        if (pid == UsbPid::In) data.clear();
        return f;
    }
    if (endpoint == 0) return control(pid, toggle, data, maxLen);
    return dataPacket(pid, endpoint, toggle, data, maxLen);
}

UsbHandshake UsbWireDevice::control(UsbPid pid, u8 toggle, std::vector<u8>& data, u32 maxLen) {
    if (pid == UsbPid::Setup) {
        if (toggle != 0) ++toggleErrors_;
        return setup(data);
    }
    if (!inRequest_) return UsbHandshake::Stall;
    if (stalled_) {
        if (pid == UsbPid::In) data.clear();
        return UsbHandshake::Stall;
    }
    Endpoint& e = endpoints_[0];
    const bool deviceToHost = setup_.bmRequestType & 0x80;
    // The status stage runs against the data direction. For a device-to-host request an OUT token
    // gives true == true, so status, and an IN token gives true == false, so data.
    const bool statusStage = deviceToHost == (pid == UsbPid::Out);
    if (statusStage) {
        if (pid == UsbPid::In) data.clear();
        if (toggle != 1) ++toggleErrors_;
        finishRequest();
        return UsbHandshake::Ack;
    }
    if (toggle != e.toggleIn) ++toggleErrors_;
    e.toggleIn ^= 1;
    if (pid == UsbPid::Out) return UsbHandshake::Ack;  // no request here sends data to the device
    // An 18-byte answer with 8-byte packets goes out as 8, 8 and 2 bytes; a further IN token gets
    // an empty packet.
    const u32 chunk = std::min<u32>(packetSize(0), static_cast<u32>(answer_.size()) - sent_);
    data.assign(answer_.begin() + sent_, answer_.begin() + sent_ + chunk);
    sent_ += chunk;
    if (chunk > maxLen) {
        data.resize(maxLen);
        return UsbHandshake::Babble;
    }
    return UsbHandshake::Ack;
}

UsbHandshake UsbWireDevice::setup(const std::vector<u8>& data) {
    if (data.size() != sizeof(usb::SetupPacket)) return UsbHandshake::NoAnswer;
    std::memcpy(&setup_, data.data(), sizeof setup_);
    requests_.push_back(setup_);
    inRequest_ = true;
    // The SETUP packet of a request scripted to stall is still recorded and acknowledged; the
    // stall shows from the next IN or OUT token on.
    stalled_ = script_.stall.count(ModelHub::key(setup_.bRequest, setup_.wValue)) != 0;
    endpoints_[0].toggleIn = 1;
    sent_ = 0;
    answer_.clear();
    if (setup_.bmRequestType & 0x80) {
        answer_ = answerFor(setup_);
        // The answer is cut to wLength and then shortened by the script: 18 bytes asked for with
        // wLength 64 and shortBy 4 leave 14.
        u32 n = std::min<u32>(setup_.wLength, static_cast<u32>(answer_.size()));
        if (auto it = script_.shortBy.find(ModelHub::key(setup_.bRequest, setup_.wValue)); it != script_.shortBy.end())
            n = n > it->second ? n - it->second : 0;
        answer_.resize(n);
    }
    return UsbHandshake::Ack;
}

void UsbWireDevice::finishRequest() {
    inRequest_ = false;
    // The status token was still matched against the old address; the next token must carry the
    // new one.
    if (setup_.bmRequestType == 0x00 && setup_.bRequest == kSetAddress) address_ = setup_.wValue & 0x7F;
    if (setup_.bmRequestType == 0x00 && setup_.bRequest == kSetConfiguration)
        configuration_ = static_cast<u8>(setup_.wValue);
    // wIndex holds the endpoint address: 0x81 clears the halt of IN endpoint 1 and puts its toggle
    // back to DATA0.
    if (setup_.bmRequestType == 0x02 && setup_.bRequest == kClearFeature && setup_.wValue == 0) {
        const u8 ep = setup_.wIndex & 0x0F;
        Endpoint& e = endpoints_[(setup_.wIndex & 0x80) ? static_cast<u8>(ep | kInKey) : ep];
        e.halted = false;
        e.toggleIn = e.toggleOut = 0;
    }
}

UsbHandshake UsbWireDevice::dataPacket(UsbPid pid, u8 endpoint, u8 toggle, std::vector<u8>& data, u32 maxLen) {
    Endpoint& e = endpoints_[pid == UsbPid::In ? static_cast<u8>(endpoint | kInKey) : endpoint];
    if (e.halted || pid == UsbPid::Setup) {
        if (pid == UsbPid::In) data.clear();
        return UsbHandshake::Stall;
    }
    if (pid == UsbPid::Out) {
        // A repeat means that the host missed the handshake, so it gets its Ack, but the bytes
        // must not land in out twice.
        if (toggle != e.toggleOut) {
            ++toggleErrors_;  // the device drops the repeated packet, as on the wire
            return UsbHandshake::Ack;
        }
        e.toggleOut ^= 1;
        ++e.outPackets;
        e.out.insert(e.out.end(), data.begin(), data.end());
        return UsbHandshake::Ack;
    }
    if (e.in.empty()) {
        data.clear();
        return UsbHandshake::Nak;
    }
    if (toggle != e.toggleIn) ++toggleErrors_;
    e.toggleIn ^= 1;
    std::vector<u8>& front = e.in.front();
    const u32 size = packetSize(static_cast<u8>(endpoint | kInKey));
    const u32 chunk = std::min<u32>(size, static_cast<u32>(front.size()));
    data.assign(front.begin(), front.begin() + chunk);
    front.erase(front.begin(), front.begin() + chunk);
    // An empty queued transfer gives one zero-length packet. 128 bytes at 64 per packet give two
    // full packets and no empty one after them.
    if (front.empty()) e.in.pop_front();  // a short or the last full packet ends the transfer
    if (chunk > maxLen) {
        data.resize(maxLen);
        return UsbHandshake::Babble;
    }
    return UsbHandshake::Ack;
}

std::vector<u8> UsbWireDevice::answerFor(const usb::SetupPacket& p) const {
    if (p.bmRequestType == 0x81) return script_.classDescriptor;
    if (p.bmRequestType != 0x80 || p.bRequest != 6) return {};
    switch (p.wValue >> 8) {
    case usb::kDescDevice: return script_.device;
    case usb::kDescConfiguration: return script_.configuration;
    case usb::kDescString: {
        auto it = script_.strings.find(static_cast<u8>(p.wValue & 0xFF));
        return it == script_.strings.end() ? std::vector<u8>{} : it->second;
    }
    default: return {};
    }
}

// Endpoint 0 from the device descriptor, others from the configuration's endpoint
// descriptors (key: address with the IN bit).
u32 UsbWireDevice::packetSize(u8 key) const {
    if ((key & 0x0F) == 0) return script_.device.size() > 7 ? script_.device[7] : 8;
    const std::vector<u8>& c = script_.configuration;
    // A length byte below 2 ends the walk, since a step of 0 would never get past the descriptor.
    for (size_t i = 0; i + 1 < c.size() && c[i] >= 2; i += c[i]) {
        if (c[i + 1] != usb::kDescEndpoint || i + sizeof(usb::EndpointDescriptor) > c.size()) continue;
        usb::EndpointDescriptor d;
        std::memcpy(&d, &c[i], sizeof d);
        if (d.bEndpointAddress == key) return d.wMaxPacketSize & 0x7FF;
    }
    return 64;
}

void UsbWireDevice::queueIn(u8 endpoint, const std::vector<u8>& bytes) {
    std::lock_guard<std::mutex> g(mutex_);
    // The IN bit is added here, so 1 and 0x81 name the same queue; scriptFaults, received and
    // outPackets use the key as given.
    endpoints_[static_cast<u8>(endpoint | kInKey)].in.push_back(bytes);
}

u32 UsbWireDevice::outPackets(u8 endpoint) {
    std::lock_guard<std::mutex> g(mutex_);
    return endpoints_[endpoint].outPackets;
}

std::vector<u8> UsbWireDevice::received(u8 endpoint) {
    std::lock_guard<std::mutex> g(mutex_);
    return endpoints_[endpoint].out;
}

void UsbWireDevice::scriptFaults(u8 endpoint, std::vector<UsbHandshake> faults) {
    std::lock_guard<std::mutex> g(mutex_);
    auto& q = endpoints_[endpoint].faults;
    q.insert(q.end(), faults.begin(), faults.end());
}

u8 UsbWireDevice::address() {
    std::lock_guard<std::mutex> g(mutex_);
    return address_;
}

u8 UsbWireDevice::configuration() {
    std::lock_guard<std::mutex> g(mutex_);
    return configuration_;
}

u32 UsbWireDevice::toggleErrors() {
    std::lock_guard<std::mutex> g(mutex_);
    return toggleErrors_;
}

u32 UsbWireDevice::speedErrors() {
    std::lock_guard<std::mutex> g(mutex_);
    return speedErrors_;
}

std::vector<usb::SetupPacket> UsbWireDevice::requests() {
    std::lock_guard<std::mutex> g(mutex_);
    return requests_;
}
