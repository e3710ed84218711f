// The configuration descriptor set a USB device answers with: interfaces, endpoints and
// class-descriptor lists within the device object's fixed limits.
#include <vector>

#include "tools/fuzz/FuzzSupport.h"
#include "usb/core/ConfigParser.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    fuzzQuietLog();
    if (size > usb::kConfigBufferBytes) return 0;  // the device clamps to its buffer first
    std::vector<u8> copy(data, data + size);  // exact size, so a read past the end is caught
    usb::ParsedConfig cfg;
    const s32 r = usb::parseConfiguration(copy.data(), u32(copy.size()), cfg);
    if (r == 0 && (cfg.interfacesFound > usb::kMaxInterfaces || cfg.endpointTotal > usb::kMaxEndpointChannels))
        __builtin_trap();
    return 0;
}
