#pragma once
// What the host tells about the running program.
#include "runtime/core/Types.h"

class QRT_API W32Binary {
public:
    // The host runs the program as its window server (false when not hosted).
    static bool isWindowServer();
};
