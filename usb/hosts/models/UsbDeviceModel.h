#pragma once
// A USB device as a host controller model meets it, packet by packet: it answers SETUP,
// IN and OUT packets for its address, plays its scripted descriptors on endpoint 0
// (ScriptedDevice of the core tests), checks every data toggle, and serves its data
// endpoints from queued IN data and recorded OUT data, with faults per endpoint.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "usb/core/tests/ModelHub.h"

class UsbDeviceModel : public virtual Object {
public:
    enum class Speed { Low, Full, High };
    // What a device answers to one packet (the host model turns it into token bits).
    enum class Reply { Ack, Nak, Stall, Babble, BufferError, Missed, NoAnswer };

    explicit UsbDeviceModel(ScriptedDevice script, Speed speed = Speed::High)
        : script_(std::move(script)), speed_(speed) {}

    Speed speed() const noexcept { return speed_; }
    // A bus reset: address 0, unconfigured, toggles back to DATA0.
    void busReset();
    u8 address();
    u8 configuration();

    // Packets for this address; NoAnswer when the address is not the device's.
    Reply setup(u8 address, const u8 (&packet)[8]);
    // An IN packet of at most maxBytes into data (resized to what the device sends).
    Reply in(u8 address, u8 endpoint, u32 toggle, u32 maxBytes, std::vector<u8>& data);
    Reply out(u8 address, u8 endpoint, u32 toggle, const u8* data, u32 bytes);

    // Data endpoints (numbers without the direction bit).
    void queueIn(u8 endpoint, std::vector<u8> chunk);
    std::vector<u8> takeOut(u8 endpoint);
    void dropIn(u8 endpoint);
    // A fault every packet on the endpoint meets until cleared (Ack clears it).
    void setFault(u8 endpoint, Reply reply);
    // IN packets longer than asked for (babble) on the endpoint.
    void setOversize(u8 endpoint, u32 extraBytes);

    // Packets whose toggle was not the one the device expected.
    u32 toggleErrors();
    // The control requests seen, in order.
    std::vector<usb::SetupPacket> requests();
    u32 clearHalts();
    u32 busResets();

    // Holds the next data packet (an endpoint other than 0) inside the host model's frame
    // until released, so that a test can look at what a frame in progress still holds.
    void holdDataPackets(bool on);
    // Waits until a data packet is held.
    void waitUntilHeld();

private:
    Reply controlIn(u32 toggle, u32 maxBytes, std::vector<u8>& data);
    Reply controlOut(u32 toggle, u32 bytes);
    std::vector<u8> answerFor(const usb::SetupPacket& p);
    void finishStatus();
    bool checkToggle(u32 key, u32 toggle);

    // Blocks a data packet while holdDataPackets is on; lock holds mutex_.
    void holdHere(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable holdCv_;
    bool hold_ = false, held_ = false;
    ScriptedDevice script_;
    const Speed speed_;
    u8 address_ = 0, configuration_ = 0;
    u8 pendingAddress_ = 0;
    // Endpoint 0: the request in progress and what is left of its IN answer.
    usb::SetupPacket request_{};
    std::vector<u8> answer_;
    size_t answerPos_ = 0;
    bool stalled_ = false;
    std::vector<usb::SetupPacket> requests_;
    // Toggle expected next, keyed by endpoint | 0x80 for IN.
    std::map<u32, u32> toggles_;
    std::map<u8, std::deque<std::vector<u8>>> inQueue_;
    std::map<u8, std::vector<u8>> outData_;
    std::map<u8, Reply> faults_;
    std::map<u8, u32> oversize_;
    u32 toggleErrors_ = 0, clearHalts_ = 0, busResets_ = 0;
};
