#pragma once
// A scripted full- or low-speed device as a host controller model meets it on the wire:
// one token at a time (SETUP, IN, OUT) with its data toggle, answered with a handshake.
// The default control pipe answers from the script's descriptors and takes SET_ADDRESS
// at its status stage; other endpoints serve IN bytes from a queue and collect OUT
// bytes. Faults on call: stalls, NAKs, no answer, babble, per endpoint and packet.
// Packets with the wrong toggle, or a speed the device does not run at, are counted.
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "usb/core/tests/ModelHub.h"

enum class UsbPid : u8 { Setup, In, Out };
enum class UsbHandshake : u8 { Ack, Nak, Stall, NoAnswer, Babble };

class UsbWireDevice : public virtual Object {
public:
    UsbWireDevice(ScriptedDevice script, bool lowSpeed);

    bool lowSpeed() const noexcept { return lowSpeed_; }
    // A bus reset: address 0, not configured, every toggle DATA0.
    void busReset();

    // One transaction. For IN, data receives what the device sends (at most its packet
    // size; more than maxLen bytes answer Babble). For OUT and SETUP, data is what the
    // host sent.
    UsbHandshake packet(UsbPid pid, u8 address, u8 endpoint, u8 toggle, bool lowSpeedToken, std::vector<u8>& data,
                        u32 maxLen);

    // Scripting and inspection; safe while a controller model runs. Endpoints are
    // addresses (0x80 set for IN). Each queued IN transfer ends with a short packet.
    void queueIn(u8 endpoint, const std::vector<u8>& bytes);
    u32 outPackets(u8 endpoint);
    std::vector<u8> received(u8 endpoint);
    // Handshakes answered instead of the endpoint's next transactions, in order.
    void scriptFaults(u8 endpoint, std::vector<UsbHandshake> faults);
    u8 address();
    u8 configuration();
    u32 toggleErrors();
    u32 speedErrors();
    std::vector<usb::SetupPacket> requests();

private:
    struct Endpoint {
        u8 toggleIn = 0, toggleOut = 0;
        std::deque<UsbHandshake> faults;
        std::deque<std::vector<u8>> in;  // transfers, each ended by a short packet
        u32 outPackets = 0;
        std::vector<u8> out;
        bool halted = false;
    };
    UsbHandshake control(UsbPid pid, u8 toggle, std::vector<u8>& data, u32 maxLen);
    UsbHandshake setup(const std::vector<u8>& data);
    UsbHandshake dataPacket(UsbPid pid, u8 endpoint, u8 toggle, std::vector<u8>& data, u32 maxLen);
    std::vector<u8> answerFor(const usb::SetupPacket& p) const;
    void finishRequest();
    u32 packetSize(u8 endpoint) const;

    std::mutex mutex_;
    ScriptedDevice script_;
    const bool lowSpeed_;
    u8 address_ = 0, pendingAddress_ = 0, configuration_ = 0;
    std::map<u8, Endpoint> endpoints_;
    // The control transfer in progress.
    usb::SetupPacket setup_{};
    bool inRequest_ = false, stalled_ = false;
    std::vector<u8> answer_;
    u32 sent_ = 0;
    u32 toggleErrors_ = 0, speedErrors_ = 0;
    std::vector<usb::SetupPacket> requests_;
};
