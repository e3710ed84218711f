#pragma once
// The library's log: one line on the standard output of the host program it runs in.
#include <string_view>

namespace usb {
void logLine(std::string_view line);
}
