#pragma once
// An embedded file read as text lines.
#include <string_view>

#include "runtime/core/Containers.h"
#include "runtime/core/String.h"

// The lines of the embedded file of that name, in order (a line ends at LF or CRLF);
// null when the archive has no such file.
Ref<TList<Ref<String>>> readEmbeddedLines(std::string_view name);
