/*
 * Turns the raw bytes of a USB configuration into a ParsedConfig, walking a chain of descriptors
 * that each start with their length and type. Two loops share one offset: parseConfiguration looks
 * for interface descriptors, and readInterface takes what follows each of them up to the next.
 * Endpoints of all interfaces go into one array, in which an interface keeps its first index and
 * its count. The first error ends the walk with a negative code, and the output then holds
 * whatever was filled in before it.
 */
#include "usb/core/ConfigParser.h"

#include <cstring>
#include <string>

#include "usb/core/UsbDescriptors.h"
#include "usb/core/UsbLog.h"

namespace usb {
namespace {

template <class T>
T readAt(const u8* data, u32 offset) {
    // Copied rather than cast, because a descriptor can start at any byte and may not be aligned
    // for T. The caller must have checked that sizeof(T) bytes are there.
    T v;
    std::memcpy(&v, data + offset, sizeof v);
    return v;
}

s32 refuse(s32 code, const std::string& why) {
    logLine("USB CONFIGURATION REFUSED: " + why);
    return code;
}

// The descriptor at offset: its length is at least 2 and it lies within the data.
bool descriptorFits(const u8* data, u32 length, u32 offset) {
    // Needs offset <= length, or the unsigned difference wraps; the loops call it only while
    // offset < length. The minimum length also keeps the walk moving, since a length of 0 would
    // leave the offset where it is. With 5 bytes left, a descriptor that claims 7 is rejected.
    if (length - offset < sizeof(DescriptorHeader)) return false;
    const u8 len = data[offset];
    return len >= sizeof(DescriptorHeader) && len <= length - offset;
}

s32 addEndpoint(const u8* data, u32 offset, ParsedConfig& out, ParsedInterface& itf) {
    if (data[offset] < sizeof(EndpointDescriptor)) return refuse(-11, "short endpoint descriptor");
    const auto ep = readAt<EndpointDescriptor>(data, offset);
    const u8 type = ep.bmAttributes & 0x0F;
    // Type 0, a control endpoint, is refused too.
    if (type < 1 || type > 3) return refuse(-7, "transfer type " + std::to_string(type));
    const u8 number = ep.bEndpointAddress & 0x0F;
    if (number > kMaxEndpointNumber) return refuse(-10, "endpoint number " + std::to_string(number) + " above 7");
    // Counts over all interfaces, and is tested before a slot is taken so that the index stays
    // inside the array.
    if (out.endpointTotal >= kMaxEndpointChannels) return refuse(-10, "more than 15 endpoints");
    ParsedEndpoint& p = out.endpoints[out.endpointTotal++];
    p.number = number;
    // The top bit of the address gives the direction: 0x81 is endpoint 1 with direction 1, 0x01
    // the same number with direction 0.
    p.direction = (ep.bEndpointAddress & 0x80) ? 1 : 0;
    p.type = type;
    p.maxPacketSize = ep.wMaxPacketSize;
    p.interval = ep.bInterval;
    ++itf.endpointCount;
    return 0;
}

s32 addClassEntries(const u8* data, u32 offset, ParsedInterface& itf) {
    const u8 len = data[offset];
    if (len < sizeof(ClassDescriptorHeader)) return refuse(-11, "short class descriptor");
    const auto head = readAt<ClassDescriptorHeader>(data, offset);
    // Whole entries that fit behind the header. The length check above keeps this subtraction from
    // going below zero.
    const u32 room = (len - sizeof(ClassDescriptorHeader)) / sizeof(ClassDescriptorEntry);
    if (head.bNumDescriptors > room) return refuse(-11, "class descriptor list runs past its descriptor");
    if (head.bNumDescriptors > kMaxClassEntries) return refuse(-10, "too many class descriptors");
    // Entries are written from index 0, so a further class descriptor in the same interface
    // replaces the earlier list.
    itf.classEntryCount = head.bNumDescriptors;
    for (u32 k = 0; k < head.bNumDescriptors; ++k) {
        const auto e = readAt<ClassDescriptorEntry>(
            data, offset + static_cast<u32>(sizeof(ClassDescriptorHeader) + k * sizeof(ClassDescriptorEntry)));
        // Type in the top byte, length in the low bits: type 0x22 with length 63 becomes
        // 0x2200003F.
        itf.classEntries[k] = (static_cast<u32>(e.bDescriptorType) << 24) | e.wDescriptorLength;
    }
    return 0;
}

// The descriptors after interface descriptor i up to the next interface: its endpoints
// and class descriptors. Returns the offset where the walk stopped through `offset`.
s32 readInterface(const u8* data, u32 length, u32& offset, ParsedConfig& out, ParsedInterface& itf) {
    itf.firstEndpoint = out.endpointTotal;
    while (offset < length) {
        if (!descriptorFits(data, length, offset)) return refuse(-11, "descriptor runs past the data");
        const u8 type = data[offset + 1];
        // The offset stays on the interface descriptor, so the caller's loop reads it next.
        if (type == kDescInterface) break;
        if (type == kDescEndpoint) {
            if (itf.endpointCount == itf.numEndpoints) return refuse(-8, "more endpoints than the interface declares");
            if (s32 r = addEndpoint(data, offset, out, itf); r != 0) return r;
        } else if (type == kDescClass) {
            if (s32 r = addClassEntries(data, offset, itf); r != 0) return r;
        }
        // Descriptors of other types are passed over by their own length.
        offset += data[offset];
    }
    // An interface that declares 2 endpoints but brings 1 fails here; a surplus was caught in the
    // loop.
    if (itf.endpointCount != itf.numEndpoints) return -8;
    return 0;
}

}  // namespace

s32 parseConfiguration(const u8* data, u32 length, ParsedConfig& out) {
    out = ParsedConfig{};
    // The length is tested first, so data[0] and data[1] are read only when they exist.
    if (length < sizeof(ConfigurationDescriptor) || data[1] != kDescConfiguration ||
        data[0] < sizeof(ConfigurationDescriptor) || data[0] > length)
        return refuse(-3, "not a configuration descriptor");
    const auto cfg = readAt<ConfigurationDescriptor>(data, 0);
    out.interfaceCount = cfg.bNumInterfaces;
    out.configurationValue = cfg.bConfigurationValue;
    if (cfg.bNumInterfaces == 0) return -4;
    if (cfg.bNumInterfaces > kMaxInterfaces) return refuse(-10, std::to_string(cfg.bNumInterfaces) + " interfaces");
    u32 offset = data[0];
    // Stops at the declared number of interfaces, which the check above keeps within the array;
    // bytes after the last one's descriptors are not looked at.
    while (offset < length && out.interfacesFound < out.interfaceCount) {
        if (!descriptorFits(data, length, offset)) return refuse(-11, "descriptor runs past the data");
        if (data[offset + 1] != kDescInterface) {
            offset += data[offset];
            continue;
        }
        if (data[offset] < sizeof(InterfaceDescriptor)) return refuse(-11, "short interface descriptor");
        const auto id = readAt<InterfaceDescriptor>(data, offset);
        ParsedInterface& itf = out.interfaces[out.interfacesFound++];
        itf.numEndpoints = id.bNumEndpoints;
        itf.interfaceClass = id.bInterfaceClass;
        itf.interfaceSubClass = id.bInterfaceSubClass;
        itf.interfaceProtocol = id.bInterfaceProtocol;
        offset += data[offset];
        if (s32 r = readInterface(data, length, offset, out, itf); r != 0) return r;
    }
    // Fewer interfaces than declared are accepted as long as there is one: 3 declared and 2 found
    // returns 0.
    return out.interfacesFound == 0 ? -4 : 0;
}

}  // namespace usb
