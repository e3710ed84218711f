#pragma once
// The plug-in's lines go to the standard output of the host program it runs in.
#include <string_view>

namespace storage {
void logLine(std::string_view line);
}  // namespace storage
