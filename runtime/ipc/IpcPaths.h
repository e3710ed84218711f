#pragma once
// Where the runtime's cross-process objects live: channel sockets in <root>/chn and
// device-service markers in <root>/svc, under the runtime root directory.
//
// Names of channels and services are the system's own ("IDE000", "AHCI0",
// "Resize2FSProgress"): 1 to 64 characters of letters, digits, '_', '-' and '.', not
// starting with '.'. Anything else is refused, so a name never reaches outside these
// folders.
#include <string>
#include <string_view>

#include "runtime/core/Types.h"

class QRT_API IpcPaths {
public:
    static bool validName(std::string_view name) noexcept;
    // The runtime root (no trailing '/').
    static std::string root();
    // The folder of channel sockets or service markers, created (mode 0700) when missing;
    // empty when it cannot be had or is not a folder of ours.
    static std::string channelDir();
    static std::string serviceDir();
    // Full paths of one name (the folders are not made here); empty for an invalid name.
    static std::string channelPath(std::string_view name);
    static std::string servicePath(std::string_view name);
};
