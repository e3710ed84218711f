#pragma once
// System information words and system commands. Values come from the runtime
// configuration; tests set them directly.
//   word 0  millisecond tick (the runtime clock)
//   word 1  time of the current input event (ms)
//   word 6  ticks per second (1000)
//   word 9  number of interrupt lines
//   word 11 suppression bits (driver programs, interrupts)
//   word 40 non-zero when hosted on Windows
#include <functional>

#include "runtime/core/Types.h"

class QRT_API Sys {
public:
    static u64 info(u32 word) noexcept;
    static void setInfo(u32 word, u64 value) noexcept;
    // Runs a system command; the answer of a command nobody configured is 0.
    static u64 command(u32 code) noexcept;
    static void setCommandAnswer(u32 code, u64 value) noexcept;
    // A layer that acts on a command (the host stand-in) answers it itself; a null
    // handler goes back to the configured answer. The handler must not call command.
    static void setCommandHandler(u32 code, std::function<u64()> handler);
};
