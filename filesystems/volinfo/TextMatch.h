#pragma once
// Small text operations of the volume information: a single-star-per-character glob
// without backtracking, and splitting at a separator with empty parts dropped.
#include "engine/base/SievraApi.h"
#include "runtime/core/Containers.h"
#include "runtime/core/String.h"

// "*" as the last pattern character matches the rest; any other "*" matches up to the
// first occurrence of the character that follows it.
SIEVRA_API bool globMatch(const Ref<String>& name, const Ref<String>& pattern, bool caseSensitive);
SIEVRA_API Ref<TList<Ref<String>>> splitString(const Ref<String>& text, char separator);
