/*
 * Writes the hardware layer's log as "hw: " lines through StdIO and formats 64-bit values for it.
 */
#include "runtime/hw/HwLog.h"

#include <cstdio>

#include "runtime/io/StdIO.h"

void hwLog(std::string_view what, std::string_view detail) {
    StdIO::stdOutPrinter()->print("hw: ").print(what).print(detail).eol();
}

std::string hwHex(u64 value) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
    return buf;
}
