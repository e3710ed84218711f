#include "usb/core/UsbLog.h"

#include <cstdio>

namespace usb {
void logLine(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
}  // namespace usb
