/*
 * Plays a scripted USB device that answers SETUP, IN and OUT packets from a host controller model.
 * A SETUP stores the request and prepares its answer; later packets on endpoint 0 carry out the
 * data and status stages, while other endpoints use queued input, collected output and injected
 * faults. The packet side and the controlling side share this state under mutex_. Helpers such as
 * checkToggle, controlIn and finishStatus expect that lock to be held already.
 */
#include "usb/hosts/models/UsbDeviceModel.h"

#include <cstring>

namespace {
constexpr u8 kSetAddress = 5, kGetDescriptor = 6, kSetConfiguration = 9, kClearFeature = 1;
// Added to the endpoint number to give IN its own toggle: endpoint 1 uses key 0x01 for OUT and
// 0x81 for IN.
constexpr u32 kInKey = 0x80;
}  // namespace

// Returns the device to address 0, unconfigured. Queued input, collected output, faults and the
// counters survive.
void UsbDeviceModel::busReset() {
    std::lock_guard<std::mutex> g(mutex_);
    ++busResets_;
    address_ = 0;
    configuration_ = 0;
    pendingAddress_ = 0;
    // A missing entry reads as 0, so each endpoint expects DATA0 again.
    toggles_.clear();
    answer_.clear();
    stalled_ = false;
}

u8 UsbDeviceModel::address() {
    std::lock_guard<std::mutex> g(mutex_);
    return address_;
}

u8 UsbDeviceModel::configuration() {
    std::lock_guard<std::mutex> g(mutex_);
    return configuration_;
}

u32 UsbDeviceModel::toggleErrors() {
    std::lock_guard<std::mutex> g(mutex_);
    return toggleErrors_;
}

u32 UsbDeviceModel::busResets() {
    std::lock_guard<std::mutex> g(mutex_);
    return busResets_;
}

u32 UsbDeviceModel::clearHalts() {
    std::lock_guard<std::mutex> g(mutex_);
    return clearHalts_;
}

std::vector<usb::SetupPacket> UsbDeviceModel::requests() {
    std::lock_guard<std::mutex> g(mutex_);
    return requests_;
}

// Each chunk is a transfer of its own: in() splits it into packets but does not join two chunks in
// one packet.
void UsbDeviceModel::queueIn(u8 endpoint, std::vector<u8> chunk) {
    std::lock_guard<std::mutex> g(mutex_);
    inQueue_[endpoint].push_back(std::move(chunk));
}

void UsbDeviceModel::dropIn(u8 endpoint) {
    std::lock_guard<std::mutex> g(mutex_);
    inQueue_.erase(endpoint);
}

std::vector<u8> UsbDeviceModel::takeOut(u8 endpoint) {
    std::lock_guard<std::mutex> g(mutex_);
    // Hands over the collected bytes and leaves the buffer empty, so a second call returns just
    // what arrived since.
    return std::exchange(outData_[endpoint], {});
}

// A fault stays in force until it is replaced, set to Ack, or removed by a clear-halt request for
// that endpoint.
void UsbDeviceModel::setFault(u8 endpoint, Reply reply) {
    std::lock_guard<std::mutex> g(mutex_);
    if (reply == Reply::Ack)
        faults_.erase(endpoint);
    else
        faults_[endpoint] = reply;
}

void UsbDeviceModel::setOversize(u8 endpoint, u32 extraBytes) {
    std::lock_guard<std::mutex> g(mutex_);
    oversize_[endpoint] = extraBytes;
}

// The expected toggle flips just on a match. If 1 is expected and 0 arrives, the error is counted
// and 1 is still expected.
bool UsbDeviceModel::checkToggle(u32 key, u32 toggle) {
    const u32 expected = toggles_[key];
    if ((toggle & 1) != expected) {
        ++toggleErrors_;
        return false;
    }
    toggles_[key] = expected ^ 1;
    return true;
}

std::vector<u8> UsbDeviceModel::answerFor(const usb::SetupPacket& p) {
    // Selected by request type alone, before bRequest is looked at.
    if (p.bmRequestType == 0x81) return script_.classDescriptor;
    if (p.bRequest != kGetDescriptor) return {};
    // The high byte of wValue is the descriptor type and the low byte its index: 0x0302 asks for
    // type 3, index 2.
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

UsbDeviceModel::Reply UsbDeviceModel::setup(u8 address, const u8 (&packet)[8]) {
    std::lock_guard<std::mutex> g(mutex_);
    if (address != address_) return Reply::NoAnswer;
    std::memcpy(&request_, packet, sizeof request_);
    requests_.push_back(request_);
    // A SETUP always starts DATA1 for the stage that follows, in both directions.
    toggles_[0] = 1;
    toggles_[kInKey] = 1;
    // The SETUP itself is still acknowledged; the stall shows in the stage that follows.
    stalled_ = script_.stall.count(ModelHub::key(request_.bRequest, request_.wValue)) != 0;
    answer_.clear();
    answerPos_ = 0;
    if (request_.bmRequestType & 0x80) {
        answer_ = answerFor(request_);
        // Cut to wLength first, then shortened by the script: an 18-byte answer with wLength 8 and
        // a shortBy of 3 returns 5 bytes. The result does not go below 0.
        if (answer_.size() > request_.wLength) answer_.resize(request_.wLength);
        if (auto it = script_.shortBy.find(ModelHub::key(request_.bRequest, request_.wValue));
            it != script_.shortBy.end())
            answer_.resize(answer_.size() > it->second ? answer_.size() - it->second : 0);
    }
    return Reply::Ack;
}

void UsbDeviceModel::finishStatus() {
    if (request_.bmRequestType == 0x00 && request_.bRequest == kSetAddress) {
        pendingAddress_ = static_cast<u8>(request_.wValue & 0x7F);
        // The address changes in the status stage and not at SETUP, because the host still sends
        // that stage to the old address.
        address_ = pendingAddress_;
    } else if (request_.bmRequestType == 0x00 && request_.bRequest == kSetConfiguration) {
        configuration_ = static_cast<u8>(request_.wValue);
        for (auto& [key, t] : toggles_)
            if ((key & 0x7F) != 0) t = 0;
    } else if (request_.bmRequestType == 0x02 && request_.bRequest == kClearFeature) {
        // Keeps direction and endpoint number. For 0x81 the IN toggle of endpoint 1 is reset, but
        // the fault is keyed by 1 alone, as faults cover both directions.
        const u32 ep = request_.wIndex & 0x8F;
        toggles_[ep] = 0;
        faults_.erase(static_cast<u8>(ep & 0x0F));
        ++clearHalts_;
    }
}

UsbDeviceModel::Reply UsbDeviceModel::controlIn(u32 toggle, u32 maxBytes, std::vector<u8>& data) {
    data.clear();
    if (stalled_) return Reply::Stall;
    const bool inData = (request_.bmRequestType & 0x80) != 0;
    (void)checkToggle(kInKey, toggle);
    if (!inData) {  // the status stage of an OUT or no-data request
        finishStatus();
        return Reply::Ack;
    }
    // Successive packets continue where the last one ended: 18 bytes in packets of 8 go out as 8,
    // 8 and 2, and a further IN gets an empty packet.
    const size_t n = std::min<size_t>(maxBytes, answer_.size() - answerPos_);
    data.assign(answer_.begin() + static_cast<std::ptrdiff_t>(answerPos_),
                answer_.begin() + static_cast<std::ptrdiff_t>(answerPos_ + n));
    answerPos_ += n;
    return Reply::Ack;
}

// Bytes sent to endpoint 0 in a data stage are acknowledged but not kept.
UsbDeviceModel::Reply UsbDeviceModel::controlOut(u32 toggle, u32) {
    if (stalled_) return Reply::Stall;
    (void)checkToggle(0, toggle);
    if (request_.bmRequestType & 0x80) finishStatus();  // the status stage of an IN request
    return Reply::Ack;
}

void UsbDeviceModel::holdDataPackets(bool on) {
    std::lock_guard<std::mutex> g(mutex_);
    hold_ = on;
    holdCv_.notify_all();
}

// Blocks until a packet is parked in holdHere. Call holdDataPackets(true) first, and
// holdDataPackets(false) afterwards to let the packet go on.
void UsbDeviceModel::waitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    holdCv_.wait(lock, [&] { return held_; });
}

void UsbDeviceModel::holdHere(std::unique_lock<std::mutex>& lock) {
    if (!hold_) return;
    held_ = true;
    holdCv_.notify_all();
    // Waiting releases the mutex, which lets another thread inspect the device or end the hold.
    holdCv_.wait(lock, [&] { return !hold_; });
    held_ = false;
}

UsbDeviceModel::Reply UsbDeviceModel::in(u8 address, u8 endpoint, u32 toggle, u32 maxBytes, std::vector<u8>& data) {
    std::unique_lock<std::mutex> g(mutex_);
    if (address != address_) return Reply::NoAnswer;
    if (endpoint == 0) return controlIn(toggle, maxBytes, data);
    holdHere(g);
    // Looked up after the hold, so a fault set while the packet is parked applies to that packet.
    if (auto f = faults_.find(endpoint); f != faults_.end()) return f->second;
    auto& q = inQueue_[endpoint];
    if (q.empty()) return Reply::Nak;
    auto& front = q.front();
    u32 n = std::min<u32>(maxBytes, static_cast<u32>(front.size()));
    // Makes the packet longer than asked. With 20 bytes queued, a limit of 8 and an excess of 4,
    // 12 bytes go out; with 2 queued, n is 6 and the last 4 are zeros.
    if (auto o = oversize_.find(endpoint); o != oversize_.end() && o->second) n += o->second;
    data.assign(front.begin(), front.begin() + std::min<size_t>(n, front.size()));
    data.resize(n);
    front.erase(front.begin(), front.begin() + std::min<size_t>(n, front.size()));
    // An empty chunk is sent as a zero-length packet and then removed here.
    if (front.empty()) q.pop_front();
    if (!checkToggle(kInKey | endpoint, toggle)) data.clear();  // the host drops a repeated packet
    return Reply::Ack;
}

UsbDeviceModel::Reply UsbDeviceModel::out(u8 address, u8 endpoint, u32 toggle, const u8* data, u32 bytes) {
    std::unique_lock<std::mutex> g(mutex_);
    if (address != address_) return Reply::NoAnswer;
    if (endpoint == 0) return controlOut(toggle, bytes);
    holdHere(g);
    if (auto f = faults_.find(endpoint); f != faults_.end()) return f->second;
    // A packet with the wrong toggle is acknowledged and dropped, as a device does.
    if (checkToggle(endpoint, toggle)) outData_[endpoint].insert(outData_[endpoint].end(), data, data + bytes);
    return Reply::Ack;
}
