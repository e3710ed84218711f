#pragma once
// Diagnostic lines of the block-device backends ("label = value" form), on the
// runtime's standard output (a program's log file once it redirected it).
#include <string_view>

#include "runtime/core/Types.h"

QRT_API void blockDevLog(std::string_view label, std::string_view value);
// The same with the text of an errno value appended to the value.
QRT_API void blockDevLogErrno(std::string_view label, std::string_view value, int err);
