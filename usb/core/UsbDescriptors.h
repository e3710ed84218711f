/*
 * Gives names and fixed offsets to the bytes of USB descriptors and setup packets, so that code
 * can copy them to and from device memory whole. Nothing here swaps bytes, so the 16-bit fields
 * read correctly only on a little-endian host.
 */
#pragma once
// The standard descriptor and request layouts a device answers with, as the bus carries
// them (little-endian, packed).
#include <cstddef>

#include "runtime/core/Types.h"

namespace usb {

// In a descriptor request the type forms the high byte of wValue and the index the low byte:
// string 2 is 0x0302.
enum : u8 {
    kDescDevice = 1,
    kDescConfiguration = 2,
    kDescString = 3,
    kDescInterface = 4,
    kDescEndpoint = 5,
    kDescClass = 0x21,  // class-specific descriptor listing further descriptors (HID)
};

#pragma pack(push, 1)
struct DescriptorHeader {
    u8 bLength;
    u8 bDescriptorType;
};

// USBControlChannel::request copies this unchanged into its 8-byte setup memory, so the size must
// stay 8.
struct SetupPacket {
    u8 bmRequestType;
    u8 bRequest;
    u16 wValue;
    u16 wIndex;
    u16 wLength;
};

// The first eight bytes end with bMaxPacketSize0, which is why a probe can learn the packet size
// from a single 8-byte read. A string index of 0 means the device has no such string.
struct DeviceDescriptor {
    u8 bLength;
    u8 bDescriptorType;
    u16 bcdUSB;
    u8 bDeviceClass;
    u8 bDeviceSubClass;
    u8 bDeviceProtocol;
    u8 bMaxPacketSize0;
    u16 idVendor;
    u16 idProduct;
    u16 bcdDevice;
    u8 iManufacturer;
    u8 iProduct;
    u8 iSerialNumber;
    u8 bNumConfigurations;
};

// wTotalLength covers this descriptor and all that follow it in the set. It lies within the first
// four bytes, so a 4-byte read is enough to size the full one.
struct ConfigurationDescriptor {
    u8 bLength;
    u8 bDescriptorType;
    u16 wTotalLength;
    u8 bNumInterfaces;
    u8 bConfigurationValue;
    u8 iConfiguration;
    u8 bmAttributes;
    u8 bMaxPower;
};

struct InterfaceDescriptor {
    u8 bLength;
    u8 bDescriptorType;
    u8 bInterfaceNumber;
    u8 bAlternateSetting;
    u8 bNumEndpoints;
    u8 bInterfaceClass;
    u8 bInterfaceSubClass;
    u8 bInterfaceProtocol;
    u8 iInterface;
};

struct EndpointDescriptor {
    u8 bLength;
    u8 bDescriptorType;
    u8 bEndpointAddress;
    u8 bmAttributes;
    u16 wMaxPacketSize;
    u8 bInterval;
};

// Type 0x21: a header, then bNumDescriptors groups of (type, length).
struct ClassDescriptorHeader {
    u8 bLength;
    u8 bDescriptorType;
    u16 bcdVersion;
    u8 bCountryCode;
    u8 bNumDescriptors;
};

// The length sits at odd offset 1, so the entry is 3 bytes only because of the packing; with
// normal alignment it would be 4.
struct ClassDescriptorEntry {
    u8 bDescriptorType;
    u16 wDescriptorLength;
};
#pragma pack(pop)

// These stop the build if packing is lost or a field moves. Unpacked, ConfigurationDescriptor
// would grow from 9 to 10 bytes and EndpointDescriptor from 7 to 8, and reads by offset would go
// wrong.
static_assert(sizeof(DescriptorHeader) == 2);
static_assert(sizeof(SetupPacket) == 8 && offsetof(SetupPacket, wValue) == 2 && offsetof(SetupPacket, wIndex) == 4 &&
              offsetof(SetupPacket, wLength) == 6);
static_assert(sizeof(DeviceDescriptor) == 18);
static_assert(offsetof(DeviceDescriptor, bMaxPacketSize0) == 7 && offsetof(DeviceDescriptor, idVendor) == 8 &&
              offsetof(DeviceDescriptor, idProduct) == 10 && offsetof(DeviceDescriptor, iManufacturer) == 14 &&
              offsetof(DeviceDescriptor, iProduct) == 15 && offsetof(DeviceDescriptor, iSerialNumber) == 16);
static_assert(sizeof(ConfigurationDescriptor) == 9 && offsetof(ConfigurationDescriptor, wTotalLength) == 2 &&
              offsetof(ConfigurationDescriptor, bNumInterfaces) == 4 &&
              offsetof(ConfigurationDescriptor, bConfigurationValue) == 5);
static_assert(sizeof(InterfaceDescriptor) == 9 && offsetof(InterfaceDescriptor, bNumEndpoints) == 4 &&
              offsetof(InterfaceDescriptor, bInterfaceClass) == 5 && offsetof(InterfaceDescriptor, bInterfaceProtocol) == 7);
static_assert(sizeof(EndpointDescriptor) == 7 && offsetof(EndpointDescriptor, bEndpointAddress) == 2 &&
              offsetof(EndpointDescriptor, wMaxPacketSize) == 4 && offsetof(EndpointDescriptor, bInterval) == 6);
static_assert(sizeof(ClassDescriptorHeader) == 6 && offsetof(ClassDescriptorHeader, bNumDescriptors) == 5);
static_assert(sizeof(ClassDescriptorEntry) == 3);

}  // namespace usb
