#pragma once
// Log lines of the hardware layer, on the program's standard output (a driver's log).
#include <string>
#include <string_view>

#include "runtime/core/Types.h"

QRT_API void hwLog(std::string_view what, std::string_view detail = {});
// "0x" and the value in hexadecimal.
QRT_API std::string hwHex(u64 value);
