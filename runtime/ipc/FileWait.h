#pragma once
// Waiting for something to appear in a folder (a channel socket, a service marker)
// without polling in fixed steps: the folder is watched and the check repeated on
// every change in it.
#include <functional>
#include <string>

#include "runtime/core/Types.h"

// Answers true as soon as check() holds, false when timeoutMs passed first.
bool waitForChange(const std::string& dir, u64 timeoutMs, const std::function<bool()>& check);
