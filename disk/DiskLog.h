#pragma once
// Log lines of the disk model, on standard output (the program's log file).
#include "disk/DiskBuild.h"

DISK_NS_BEGIN

void diskLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

DISK_NS_END
