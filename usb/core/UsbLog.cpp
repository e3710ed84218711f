#include "usb/core/UsbLog.h"

#include "runtime/io/StdIO.h"

namespace usb {
// Through the process's standard-output printer, so the lines land in the host
// program's log file once it has redirected its output there.
void logLine(std::string_view line) { StdIO::stdOutPrinter()->print(line).eol(); }
}  // namespace usb
