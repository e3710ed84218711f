/*
 * Builds each diagnostic as one complete line and prints it, with errno text added in parentheses
 * on request.
 */
#include "runtime/blockdev/BlockDevLog.h"

#include <cstring>
#include <string>

#include "runtime/io/StdIO.h"

void blockDevLog(std::string_view label, std::string_view value) {
    // One print per line keeps lines of concurrent threads whole.
    std::string line;
    line.append(label).append(" = ").append(value).append("\n");
    StdIO::stdOutPrinter()->print(line);
}

void blockDevLogErrno(std::string_view label, std::string_view value, int err) {
    char buf[128];
    // This strerror_r returns the text, which may lie outside buf, so the result must be used.
    const char* text = strerror_r(err, buf, sizeof buf);
    std::string v(value);
    v.append(" (").append(text).append(")");
    blockDevLog(label, v);
}
