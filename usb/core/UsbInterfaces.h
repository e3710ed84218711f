#pragma once
// The interfaces through which the host-controller programs, this library and the class
// drivers meet. The order of the operations in each interface is part of the contract
// between separately built programs and libraries: never reorder, only append.
#include "runtime/core/Object.h"
#include "runtime/core/String.h"
#include "usb/core/UsbApi.h"

class USBDeviceInt;
class USBChannelInt;

// Device speed in bits 12-13 (the endpoint-speed field of an EHCI queue head).
namespace USBDeviceFlags {
constexpr u32 kFullSpeed = 0x0000;
constexpr u32 kLowSpeed = 0x1000;
constexpr u32 kHighSpeed = 0x2000;
constexpr u32 kSpeedMask = 0x3000;
}  // namespace USBDeviceFlags

// Transfer and building results shared by the hosts, the library and the drivers.
namespace usbresult {
constexpr s32 kWrongDirection = -1;
constexpr s32 kScheduleFull = -5;
constexpr s32 kBadTransferType = -7;
constexpr s32 kEndpointCount = -8;
constexpr s32 kStall = -9;
constexpr s32 kBabble = -23;
constexpr s32 kTimeout = -27;
constexpr s32 kGone = -29;
constexpr s32 kNoMemory = -30;
}  // namespace usbresult

class USB_API USBHubInt : public virtual Object {
public:
    virtual s32 transferOutPair(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 buffer1, u32 length1,
                                u32 buffer2, u32 length2) = 0;
    virtual s32 transferOut(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 buffer, u32 length) = 0;
    virtual s32 transferInPair(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 buffer1, u32 length1,
                               u32 buffer2, u32 length2) = 0;
    virtual s32 transferIn(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 buffer, u32 length) = 0;
    virtual u32 controllerNumber() = 0;
    virtual Ref<String> controllerType() = 0;
    virtual void configureDefaultPipe(u32 flags, u8 hubAddress, u8 hubPort) = 0;
    virtual void resetDevice(Ref<USBDeviceInt> device) = 0;
    virtual void preparePort(u8 port) = 0;
    virtual void signalAllDevices(u32 ignored) = 0;
    virtual u32 activateChannel(Ref<USBChannelInt> channel) = 0;
    virtual s32 deactivateChannel(u32 transferType, u32 handle) = 0;
    virtual u32 hubLevel() = 0;
    virtual u32 portCount() = 0;
    virtual void registerDevice(Ref<USBDeviceInt> device, u8 address) = 0;
    virtual void unregisterDevice(u8 address) = 0;
    virtual u8 allocateAddress(u32 tag) = 0;
    virtual void freeAddress(u32 tag) = 0;
    virtual u8 hubByte18() = 0;
    virtual u8 hubByte19() = 0;
    virtual void lock() = 0;
    virtual void unlock() = 0;
};

class USB_API USBDeviceInt : public virtual Object {
public:
    virtual u32 init(u8 address, u8 hubPort, u8 hubAddress, u32 expectedHash) = 0;
    virtual void activateChannels() = 0;
    virtual void releaseServices(u8 deactivate) = 0;
    virtual void resetState() = 0;
    virtual u32 configHash() = 0;
    virtual u8 address() = 0;
    virtual u8 hubAddress() = 0;
    virtual u8 hubPort() = 0;
    virtual u8 port() = 0;
    virtual u8 channelCount() = 0;
    virtual u32 flags() = 0;
    virtual Ref<USBChannelInt> channel(u8 index) = 0;
    virtual Ref<String> serialNumber() = 0;
    virtual Ref<String> productName() = 0;
    virtual Ref<String> manufacturerName() = 0;
    virtual u16 productId() = 0;
    virtual u16 vendorId() = 0;
    virtual void signalEndpoint(u32 endpoint) = 0;
    virtual bool waitEndpoint(u32 endpoint, u32 milliseconds) = 0;
    virtual void setEndpointWaiting(u32 endpoint, u8 flag) = 0;
    virtual u8 endpointWaiting(u32 endpoint) = 0;
    virtual u32 tdOffset() = 0;
    virtual void setTdOffset(u32 offset) = 0;
    virtual u32 tdPhysical(Ref<USBChannelInt> channel) = 0;
    virtual void* tdVirtual(Ref<USBChannelInt> channel) = 0;
    virtual Ref<USBHubInt> hub() = 0;
    virtual void setDriverAttached(u8 flag) = 0;
    virtual void setService(u32 index, Ref<Object> service) = 0;
};

class USB_API USBControlInt : public virtual Object {
public:
    virtual bool probeDevice() = 0;
    virtual bool activateInSchedule() = 0;
    virtual void request(u8 bmRequestType, u8 bRequest, u16 wValue, u16 wIndex, u16 wLength) = 0;
    virtual u32 setupAddress() = 0;
};

class USB_API USBBulkInt : public virtual Object {
public:
    virtual s32 transferOutPair(u32 buffer1, u32 length1, u32 buffer2, u32 length2) = 0;
    virtual s32 transferInPair(u32 buffer1, u32 length1, u32 buffer2, u32 length2) = 0;
};

class USB_API USBInterruptInt : public virtual Object {
public:
    virtual u8 interval() = 0;
};

class USB_API USBIsochronousInt : public virtual Object {};

class USB_API USBChannelInt : public virtual Object {
public:
    virtual u8 direction() = 0;
    virtual u8 transferType() = 0;
    virtual u8 endpointNumber() = 0;
    virtual u8 nextToggle() = 0;
    virtual u8 interfaceIndex() = 0;
    virtual u16 maxPacketSize() = 0;
    virtual u32 scheduleHandle() = 0;
    virtual void deactivate() = 0;
    virtual void activate() = 0;
    virtual void resetToggle() = 0;
    virtual Ref<USBDeviceInt> device() = 0;
    virtual s32 transferOut(u32 buffer, u32 length) = 0;
    virtual s32 transferIn(u32 buffer, u32 length) = 0;
    virtual Ref<USBControlInt> asControl() = 0;
    virtual Ref<USBBulkInt> asBulk() = 0;
    virtual Ref<USBInterruptInt> asInterrupt() = 0;
    virtual Ref<USBIsochronousInt> asIsochronous() = 0;
};

// The exported factory of devices: only its static create has logic.
class USB_API USBDeviceClass {
public:
    USBDeviceClass() = default;
    USBDeviceClass(const USBDeviceClass&) = default;
    ~USBDeviceClass() = default;
    USBDeviceClass& operator=(const USBDeviceClass&) = default;

    // Null for a hub whose controller type is none of "EHCI", "OHCI", "UHCI".
    static Ref<USBDeviceInt> create(Ref<USBHubInt> hub, u8 port, u32 flags);
};

// The entry a class-driver plug-in exports; 0 when it took the interface.
using USBCreateService = u32 (*)(Ref<USBDeviceInt> device, u32 interfaceIndex, void* classDescriptor,
                                 u32 classDescriptorLength);

// The first operation of every class driver's service object: its shutdown, called when
// the device goes away.
class USB_API USBServiceShutdown : public virtual Object {
public:
    virtual void shutdown() = 0;
};

// The service object a class driver (or the built-in hub driver) leaves with a device:
// shutdown when the device goes away, and whether it is ready.
class USB_API USBService : public USBServiceShutdown {
public:
    virtual bool ready() = 0;
};
