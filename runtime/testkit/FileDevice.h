#pragma once
// Image files opened as block devices for tests.
#include <concepts>
#include <string>

#include "runtime/blockdev/BlockDev.h"

namespace testkit {

// The image as a device of sectorSize-byte sectors; null when it cannot be opened.
[[nodiscard]] Ref<BlockDev> fileDevice(const std::string& image, u32 sectorSize = 512, bool readOnly = false);
// A bool in the sector size's place is a slip, not a size.
template <std::same_as<bool> Flag>
Ref<BlockDev> fileDevice(const std::string& image, Flag readOnly) = delete;

}  // namespace testkit
