/*
 * Prints each line to standard output and ends it.
 */
#include "usb/storage/StorageLog.h"

#include "runtime/io/StdIO.h"

namespace storage {
void logLine(std::string_view line) { StdIO::stdOutPrinter()->print(line).eol(); }
}  // namespace storage
