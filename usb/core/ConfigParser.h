#pragma once
// Reads a configuration descriptor set as a device sent it: the interfaces, their
// endpoints and class-descriptor lists, within the fixed limits of a device object.
// The bytes are outside input; every length and count is checked before use.
#include "runtime/core/Types.h"

namespace usb {

constexpr u32 kMaxInterfaces = 8;
constexpr u32 kMaxEndpointChannels = 15;
constexpr u32 kMaxEndpointNumber = 7;
constexpr u32 kMaxClassEntries = 32;
constexpr u32 kConfigBufferBytes = 4096;

struct ParsedEndpoint {
    u8 number = 0;
    u8 direction = 0;  // 0 OUT, 1 IN
    u8 type = 0;       // 1 isochronous, 2 bulk, 3 interrupt
    u16 maxPacketSize = 0;
    u8 interval = 0;
};

struct ParsedInterface {
    u8 numEndpoints = 0;
    u8 interfaceClass = 0, interfaceSubClass = 0, interfaceProtocol = 0;
    u8 endpointCount = 0;  // endpoint descriptors found
    u32 firstEndpoint = 0;  // index into ParsedConfig::endpoints
    u32 classEntryCount = 0;
    u32 classEntries[kMaxClassEntries] = {};  // type << 24 | length
};

struct ParsedConfig {
    u8 interfaceCount = 0;  // bNumInterfaces
    u8 configurationValue = 0;
    u32 interfacesFound = 0;
    ParsedInterface interfaces[kMaxInterfaces];
    u32 endpointTotal = 0;
    ParsedEndpoint endpoints[kMaxEndpointChannels];
};

// 0, or -3 (not a configuration descriptor), -4 (no interface), -7 (an endpoint's
// transfer type), -8 (endpoint count differs from bNumEndpoints), -10 (a fixed limit
// exceeded) or -11 (a descriptor running past the data). Failures print their reason.
[[nodiscard]] s32 parseConfiguration(const u8* data, u32 length, ParsedConfig& out);

}  // namespace usb
