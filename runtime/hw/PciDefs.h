#pragma once
// The PCI configuration header (type 0) and the bits of it that the hardware layer uses.
#include <cstddef>

#include "runtime/core/Types.h"

namespace pci {

struct ConfigHeader {
    u16 vendorId;
    u16 deviceId;
    u16 command;
    u16 status;
    u8 revision;
    u8 progIf;
    u8 subclass;
    u8 classCode;
    u8 cacheLineSize;
    u8 latencyTimer;
    u8 headerType;
    u8 bist;
    u32 bar[6];
    u32 cardbusCis;
    u16 subsystemVendorId;
    u16 subsystemId;
    u32 romBase;
    u8 capabilitiesPtr;
    u8 reserved[7];
    u8 interruptLine;
    u8 interruptPin;
    u8 minGrant;
    u8 maxLatency;
};
static_assert(offsetof(ConfigHeader, command) == 0x04);
static_assert(offsetof(ConfigHeader, progIf) == 0x09);
static_assert(offsetof(ConfigHeader, classCode) == 0x0B);
static_assert(offsetof(ConfigHeader, headerType) == 0x0E);
static_assert(offsetof(ConfigHeader, bar) == 0x10);
static_assert(offsetof(ConfigHeader, capabilitiesPtr) == 0x34);
static_assert(offsetof(ConfigHeader, interruptLine) == 0x3C);
static_assert(offsetof(ConfigHeader, interruptPin) == 0x3D);
static_assert(sizeof(ConfigHeader) == 64);

constexpr u32 kConfigSize = 256;
constexpr u32 kBarCount = 6;

constexpr u32 kOffVendor = offsetof(ConfigHeader, vendorId);
constexpr u32 kOffCommand = offsetof(ConfigHeader, command);
constexpr u32 kOffStatus = offsetof(ConfigHeader, status);
constexpr u32 kOffRevision = offsetof(ConfigHeader, revision);
constexpr u32 kOffHeaderType = offsetof(ConfigHeader, headerType);
constexpr u32 kOffBar0 = offsetof(ConfigHeader, bar);
constexpr u32 kOffCapPtr = offsetof(ConfigHeader, capabilitiesPtr);
constexpr u32 kOffInterruptLine = offsetof(ConfigHeader, interruptLine);
constexpr u32 kOffInterruptPin = offsetof(ConfigHeader, interruptPin);

// Command register.
constexpr u16 kCmdIoSpace = 0x0001;
constexpr u16 kCmdMemorySpace = 0x0002;
constexpr u16 kCmdBusMaster = 0x0004;
constexpr u16 kCmdIntxDisable = 0x0400;
// Status register.
constexpr u16 kStatusIntx = 0x0008;
constexpr u16 kStatusCapList = 0x0010;

// Base address registers.
constexpr u32 kBarIoSpace = 0x1;
constexpr u32 kBarMemTypeMask = 0x6;
constexpr u32 kBarMem64 = 0x4;
constexpr u32 kBarPrefetchable = 0x8;
constexpr u32 kBarIoAddressMask = ~u32(0x3);
constexpr u32 kBarMemAddressMask = ~u32(0xF);

// Capability list: each entry starts with its id and the offset of the next (0 ends).
struct CapabilityHeader {
    u8 id;
    u8 next;
};
static_assert(sizeof(CapabilityHeader) == 2);
constexpr u8 kCapPowerManagement = 0x01;
constexpr u8 kCapMsi = 0x05;
// The lowest offset a capability may sit at; pointers keep their low two bits clear.
constexpr u8 kCapFirstOffset = 0x40;

}  // namespace pci
