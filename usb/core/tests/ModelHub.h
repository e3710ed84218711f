/*
 * Each transfer entry point ends in transfer(), which watches for overlapping calls, and then in
 * run(), which picks the outcome. For control requests, run() reads the setup packet, records it,
 * applies scripted refusals and copies the answer into the caller's buffer; for other pipes it
 * only returns scripted results. A test fills in the script before it starts the code under test
 * and reads the counters and recorded requests afterwards. The builders at the end produce the
 * descriptor bytes that the script holds.
 */
#pragma once
// A scripted hub with one device behind it, in place of a host controller: it answers
// control requests from configurable descriptors and plays stalls, NAKs (time-outs),
// short packets and a disconnect in the middle of a transfer. Buffers are DMA-pool
// memory of the test's model machine, reached through their physical addresses.
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "runtime/hw/ModelMachine.h"
#include "usb/core/UsbDescriptors.h"
#include "usb/core/UsbInterfaces.h"

// The hub reads these fields without taking its mutex, so a test should change them only while no
// transfer is running.
struct ScriptedDevice {
    std::vector<u8> device;          // device descriptor
    std::vector<u8> configuration;   // whole configuration descriptor set
    std::map<u8, std::vector<u8>> strings;
    std::vector<u8> classDescriptor;  // answered to interface GET_DESCRIPTOR (0x81)
    u32 badProbes = 0;                // first 8-byte reads answered with bMaxPacketSize0 = 0
    // Requests (bRequest << 16 | wValue) answered with this code instead of data.
    std::map<u32, s32> stall;
    // Requests (bRequest << 16 | wValue) answered with fewer bytes than asked.
    std::map<u32, u32> shortBy;
    // When set, called on this transfer number (0-based) instead of moving data.
    std::function<s32()> onTransfer;
    u32 transferNumber = ~0u;
};

class ModelHub : public USBHubInt {
public:
    // Only the pointer to the type name is kept, so the text must outlive the hub, as a string
    // literal does.
    ModelHub(Ref<ModelMachine> machine, const char* type = "EHCI") : machine_(std::move(machine)), type_(type) {}

    ScriptedDevice script;
    u32 scheduleRoom = 100;  // channels the schedule takes before answering -5
    std::vector<usb::SetupPacket> requests;
    std::vector<std::pair<u32, u32>> deactivated;
    // A result taken here is removed; once an endpoint's list is empty, its transfers succeed with
    // the full length asked.
    std::map<u8, std::vector<s32>> dataResults;  // endpoint -> scripted results, taken in order
    std::atomic<u32> resets{0}, transfers{0}, locks{0}, unlocks{0};
    std::atomic<int> lockDepth{0}, inFlight{0}, overlaps{0}, unlockedControl{0};
    // Stays all ones until configureDefaultPipe is called, so a test can tell that the call never
    // came.
    u32 defaultPipeFlags = ~0u;

    s32 transferOutPair(Ref<USBDeviceInt> d, Ref<USBChannelInt> c, u32, u32, u32, u32 length2) override {
        // Neither buffer of a pair is touched. With length 0, an unscripted success comes back as
        // 0 and is turned into the length of the data part; any other result passes through
        // unchanged.
        const s32 r = transfer(d, c, 0, 0);
        return r == 0 ? static_cast<s32>(length2) : r;
    }
    s32 transferOut(Ref<USBDeviceInt> d, Ref<USBChannelInt> c, u32 buffer, u32 length) override {
        return transfer(d, c, buffer, length);
    }
    s32 transferInPair(Ref<USBDeviceInt> d, Ref<USBChannelInt> c, u32, u32 length1, u32, u32) override {
        const s32 r = transfer(d, c, 0, 0);
        return r == 0 ? static_cast<s32>(length1) : r;
    }
    s32 transferIn(Ref<USBDeviceInt> d, Ref<USBChannelInt> c, u32 buffer, u32 length) override {
        return transfer(d, c, buffer, length);
    }
    u32 controllerNumber() override { return 0; }
    Ref<String> controllerType() override { return String::create(type_); }
    void configureDefaultPipe(u32 flags, u8, u8) override { defaultPipeFlags = flags; }
    void resetDevice(Ref<USBDeviceInt>) override { ++resets; }
    void preparePort(u8) override {}
    void signalAllDevices(u32) override {}
    u32 activateChannel(Ref<USBChannelInt>) override {
        std::lock_guard<std::mutex> g(mutex_);
        // Room counts activations, not open channels: deactivateChannel gives none back. Handles
        // start at 1.
        if (scheduleRoom == 0) return static_cast<u32>(usbresult::kScheduleFull);
        --scheduleRoom;
        return ++handles_;
    }
    s32 deactivateChannel(u32 type, u32 handle) override {
        std::lock_guard<std::mutex> g(mutex_);
        deactivated.emplace_back(type, handle);
        return 0;
    }
    u32 level = 0;
    u32 hubLevel() override { return level; }
    u32 portCount() override { return 4; }
    void registerDevice(Ref<USBDeviceInt>, u8) override {}
    void unregisterDevice(u8) override {}
    u8 allocateAddress(u32) override { return 1; }
    void freeAddress(u32) override {}
    u8 hubByte18() override { return 0; }
    u8 hubByte19() override { return 0; }
    // Nothing blocks here; the calls are only counted. A caller that fails to serialise its
    // transfers therefore shows up in overlaps instead of being held back.
    void lock() override { ++locks; ++lockDepth; }
    void unlock() override { ++unlocks; --lockDepth; }

    // The request type is not part of the key. Request 6 with value 0x0100 gives 0x00060100,
    // whether it is sent to the device or to an interface.
    static u32 key(u8 request, u16 value) { return static_cast<u32>(request) << 16 | value; }

private:
    s32 transfer(const Ref<USBDeviceInt>&, const Ref<USBChannelInt>& c, u32 buffer, u32 length) {
        if (inFlight.fetch_add(1) != 0) ++overlaps;
        const s32 r = run(c, buffer, length);
        --inFlight;
        return r;
    }

    s32 run(const Ref<USBChannelInt>& c, u32 buffer, u32 length) {
        // Transfers of all kinds share this count, so transferNumber has to include the bulk and
        // interrupt ones as well as control.
        const u32 n = transfers++;
        if (script.onTransfer && n == script.transferNumber) return script.onTransfer();
        if (c->transferType() != 0) {
            std::lock_guard<std::mutex> g(mutex_);
            auto& q = dataResults[c->endpointNumber()];
            if (q.empty()) return static_cast<s32>(length);
            const s32 r = q.front();
            q.erase(q.begin());
            return r;
        }
        // Control requests are expected to run between lock() and unlock(); one that doesn't is
        // still served, but counted.
        if (lockDepth.load() <= 0) ++unlockedControl;
        usb::SetupPacket p{};
        if (!machine_->dma(c->asControl()->setupAddress(), &p, sizeof p, false)) return -100;
        {
            std::lock_guard<std::mutex> g(mutex_);
            requests.push_back(p);
        }
        // Looked up after the packet is recorded, so a refused request still appears in requests.
        if (auto it = script.stall.find(key(p.bRequest, p.wValue)); it != script.stall.end()) return it->second;
        if (!(p.bmRequestType & 0x80)) return 0;  // status stage of a request without data
        std::vector<u8> answer = answerFor(p);
        // An 18-byte descriptor read with length 8 moves 8 bytes; with shortBy 3 it moves 5. A
        // shortBy of 8 or more gives 0, not a wrapped count.
        u32 moved = std::min<u32>(length, static_cast<u32>(answer.size()));
        if (auto it = script.shortBy.find(key(p.bRequest, p.wValue)); it != script.shortBy.end())
            moved = moved > it->second ? moved - it->second : 0;
        if (moved && !machine_->dma(buffer, answer.data(), moved, true)) return -100;
        return static_cast<s32>(moved);
    }

    std::vector<u8> answerFor(const usb::SetupPacket& p) {
        // Tested before the descriptor type, so every interface read gets the class descriptor
        // whatever its wValue.
        if (p.bmRequestType == 0x81) return script.classDescriptor;
        switch (p.wValue >> 8) {
        case usb::kDescDevice: {
            std::vector<u8> d = script.device;
            // Only 8-byte reads use up a bad probe, and the change is made to a copy. With
            // badProbes = 2 the third such read shows the true packet size.
            if (p.wLength == 8 && script.badProbes > 0 && d.size() > 7) {
                --script.badProbes;
                d[7] = 0;
            }
            return d;
        }
        case usb::kDescConfiguration: return script.configuration;
        case usb::kDescString: {
            // An index without a string yields an empty answer, a successful transfer of 0 bytes,
            // not a stall.
            auto it = script.strings.find(static_cast<u8>(p.wValue & 0xFF));
            return it == script.strings.end() ? std::vector<u8>{} : it->second;
        }
        default: return {};
        }
    }

    Ref<ModelMachine> machine_;
    const char* type_;
    std::mutex mutex_;
    u32 handles_ = 0;
};

// Descriptor builders for the tests and the fuzz seeds.
namespace usbtest {

inline std::vector<u8> deviceDescriptor(u16 vendor, u16 product, u8 iManufacturer, u8 iProduct, u8 iSerial) {
    // The struct is copied out as it lies in memory, so its layout must match the descriptor's 18
    // bytes exactly.
    usb::DeviceDescriptor d{18, usb::kDescDevice, 0x0200, 0, 0, 0, 64, vendor, product, 0x0100,
                            iManufacturer, iProduct, iSerial, 1};
    std::vector<u8> out(sizeof d);
    std::memcpy(out.data(), &d, sizeof d);
    return out;
}

// Each character becomes a 16-bit unit with a zero high byte, so the text should be plain ASCII.
// "AB" gives 2 + 4 = 6 bytes; the one-byte length allows 126 characters.
inline std::vector<u8> stringDescriptor(const char* text) {
    std::vector<u8> out{0, usb::kDescString};
    for (const char* p = text; *p; ++p) {
        out.push_back(static_cast<u8>(*p));
        out.push_back(0);
    }
    out[0] = static_cast<u8>(out.size());
    return out;
}

// A configuration set built piece by piece; finish() sets wTotalLength and bNumInterfaces.
class ConfigBuilder {
public:
    // Interfaces are numbered from 0 in call order. numEndpoints is not compared with the
    // endpoint() calls that follow, which lets a test declare a wrong count.
    ConfigBuilder& interface(u8 cls, u8 sub, u8 proto, u8 numEndpoints) {
        const usb::InterfaceDescriptor d{9, usb::kDescInterface, interfaces_++, 0, numEndpoints, cls, sub, proto, 0};
        return raw(&d, sizeof d);
    }
    ConfigBuilder& endpoint(u8 address, u8 attributes, u16 maxPacket = 64, u8 interval = 0) {
        const usb::EndpointDescriptor d{7, usb::kDescEndpoint, address, attributes, maxPacket, interval};
        return raw(&d, sizeof d);
    }
    ConfigBuilder& classDescriptor(u8 type, u16 length) {
        const u8 d[9] = {9, usb::kDescClass, 0x11, 0x01, 0, 1, type, static_cast<u8>(length), static_cast<u8>(length >> 8)};
        return raw(d, sizeof d);
    }
    // Bytes go in unchecked and don't raise the interface count, even if they hold an interface
    // descriptor.
    ConfigBuilder& raw(const void* p, size_t n) {
        const auto* b = static_cast<const u8*>(p);
        body_.insert(body_.end(), b, b + n);
        return *this;
    }
    // A negative argument means the true value; 0 is a real override. One interface with one
    // endpoint gives a total of 9 + 9 + 7 = 25. Overrides change only the header fields, never the
    // number of bytes returned.
    std::vector<u8> finish(int numInterfaces = -1, int totalLength = -1) const {
        const u16 total = static_cast<u16>(totalLength >= 0 ? totalLength : 9 + body_.size());
        const u8 count = static_cast<u8>(numInterfaces >= 0 ? numInterfaces : interfaces_);
        const usb::ConfigurationDescriptor c{9, usb::kDescConfiguration, total, count, 1, 0, 0x80, 50};
        std::vector<u8> out(sizeof c + body_.size());
        std::memcpy(out.data(), &c, sizeof c);
        if (!body_.empty()) std::memcpy(out.data() + sizeof c, body_.data(), body_.size());
        return out;
    }

private:
    std::vector<u8> body_;
    u8 interfaces_ = 0;
};

}  // namespace usbtest
