#pragma once
// Whether the disk model runs hosted on Windows (the engine's build never does).
#include "disk/DiskBuild.h"

DISK_NS_BEGIN

#if DISK_ENGINE_BUILD
[[nodiscard]] inline bool diskHostedOnWindows() noexcept { return false; }
#else
[[nodiscard]] bool diskHostedOnWindows() noexcept;
#endif

DISK_NS_END
