/*
 * Formats one printf-style line to standard output, adds the newline and flushes at once.
 */
#include "disk/DiskLog.h"

#include <cstdarg>
#include <cstdio>

DISK_NS_BEGIN

void diskLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

DISK_NS_END
