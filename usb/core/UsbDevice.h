#pragma once
// One attached device: enumeration, its channels, the configuration hash by which a
// re-plugged device is recognised, the endpoint wait slots and the transfer-descriptor
// memory of the host programs.
#include <atomic>

#include "runtime/core/PMem.h"
#include "runtime/core/Thread.h"
#include "usb/core/ConfigParser.h"
#include "usb/core/UsbDriverDatabase.h"
#include "usb/core/UsbInterfaces.h"

class USBDevice : public USBDeviceInt {
public:
    static constexpr u32 kHashSeed = 0x5EED1A5Bu;
    static constexpr u32 kChannels = 16;
    static constexpr u32 kServices = 16;
    static constexpr u32 kSlots = 8;

    USBDevice(Ref<USBHubInt> hub, u32 tdSize, u8 port, u32 flags);
    ~USBDevice() override;

    // The built-in hub driver's start: false at depth 7 and below, or when none started.
    static bool startHub(const Ref<USBDeviceInt>& device);
    // hash := hash * (b | 1) + (b & 1) over the bytes, in 32-bit arithmetic.
    static u32 hashBytes(u32 hash, const u8* data, u32 length);

    u32 init(u8 address, u8 hubPort, u8 hubAddress, u32 expectedHash) override;
    void activateChannels() override;
    void releaseServices(u8 deactivate) override;
    void resetState() override;
    u32 configHash() override { return configHash_ == 0 ? 1 : configHash_; }
    u8 address() override { return address_; }
    u8 hubAddress() override { return hubAddress_; }
    u8 hubPort() override { return hubPort_; }
    u8 port() override { return port_; }
    u8 channelCount() override { return channelCount_; }
    u32 flags() override { return flags_; }
    Ref<USBChannelInt> channel(u8 index) override;
    Ref<String> serialNumber() override { return serial_; }
    Ref<String> productName() override { return product_; }
    Ref<String> manufacturerName() override { return manufacturer_; }
    u16 productId() override { return productId_; }
    u16 vendorId() override { return vendorId_; }
    void signalEndpoint(u32 endpoint) override;
    bool waitEndpoint(u32 endpoint, u32 milliseconds) override;
    void setEndpointWaiting(u32 endpoint, u8 flag) override;
    u8 endpointWaiting(u32 endpoint) override;
    u32 tdOffset() override { return tdOffset_; }
    void setTdOffset(u32 offset) override { tdOffset_ = offset; }
    u32 tdPhysical(Ref<USBChannelInt> channel) override;
    void* tdVirtual(Ref<USBChannelInt> channel) override;
    Ref<USBHubInt> hub() override { return hub_; }
    void setDriverAttached(u8 flag) override { driverAttached_ = flag; }
    void setService(u32 index, Ref<Object> service) override;

    // The loader asked for class drivers; the program's database when none is set.
    void setDriverLoader(Ref<USBDriverLoader> loader) { loader_ = std::move(loader); }

private:
    // One control request with its data (or empty status) stage on channel 0.
    s32 control(u8 type, u8 request, u16 value, u16 index, const Ref<PMem>& buffer, u16 length, bool out = false);
    // GET_DESCRIPTOR; recipient 1 asks the interface (class descriptors).
    s32 readDescriptor(u16 value, u16 index, const Ref<PMem>& buffer, u16 length, u8 recipient = 0);
    bool setAddress(u8 address);
    s32 readConfiguration();
    s32 buildChannels(const usb::ParsedConfig& cfg);
    s32 readIdentity();
    s32 readString(u8 index, Ref<String>& out);
    void printFindings();
    Ref<PMem> tdBlock(const Ref<USBChannelInt>& channel);
    u32 startDrivers();
    bool slotValid(u32 endpoint) const { return endpoint < kSlots; }

    u32 configHash_ = kHashSeed;
    u8 hubAddress_ = 0, hubPort_ = 0, address_ = 0, port_;
    u8 endpointCount_[usb::kMaxInterfaces] = {};
    u8 channelCount_ = 0;
    std::atomic<u8> endpointWaiting_[kSlots] = {};
    u8 driverAttached_ = 0;
    u32 tdOffset_ = 0;
    u32 flags_;
    u32 tdSize_;
    Ref<String> serial_, product_, manufacturer_;
    u16 productId_ = 0, vendorId_ = 0;
    Ref<USBHubInt> hub_;
    Ref<USBChannelInt> channels_[kChannels];
    Ref<Object> services_[kServices];
    Ref<Sem> semaphores_[kSlots];
    Ref<PMem> tdMemory_;
    Ref<PMem> interfaceTdMemory_[kChannels];
    usb::ParsedConfig config_;
    Ref<USBDriverLoader> loader_;
};
