#pragma once
// What the engine and the outside ext resizer program agree on.
//
// The engine starts "resize2fs.exe" with three arguments: the block device's name, the
// new size in device sectors, and "offset=" followed by the volume's first sector on
// that device. The program serves the progress channel "Resize2FSProgress." followed by
// its own process number, so that resizes of several targets at once never share a
// channel. Each request (code word 0) is answered with a word whose low 16 bits are the
// percentage done (0 to 100); kResizerFinished marks the last answer, whose bits 24 to 31
// hold the result (0: the volume was checked and resized).
#include <string>

#include "runtime/core/Types.h"

constexpr const char* kResizerProgram = "resize2fs.exe";
constexpr const char* kResizerChannel = "Resize2FSProgress";
constexpr u32 kResizerPriority = 16;
constexpr u32 kResizerPercentMask = 0xFFFF;
constexpr u32 kResizerFinished = 0x10000;
constexpr u32 kResizerResultShift = 24;

inline std::string resizerChannelName(long pid) { return std::string(kResizerChannel) + "." + std::to_string(pid); }

// Result codes of the finished word.
enum ResizerResult : u32 {
    kResizerOk = 0,
    kResizerBadArguments = 1,  // unknown device, no host path, sizes out of range
    kResizerCheckFailed = 2,   // the volume did not pass its check
    kResizerResizeFailed = 3,
};
