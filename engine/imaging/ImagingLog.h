#pragma once
// The imaging log "imaging.log", which every imaging entry point opens. It is attached
// once and beside a log file another engine task is writing (such as the copy engine's
// "sievra.log"), so that task keeps its lines.
#include <string_view>

#include "runtime/core/Types.h"

inline constexpr std::string_view kImagingLogName = "imaging.log";
inline constexpr u32 kImagingLogMaxBytes = 0x40000;

// Attaches "imaging.log" and makes the logger show warnings (a more verbose threshold
// that is already set stays).
bool openImagingLog();
