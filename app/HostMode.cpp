#include "app/HostMode.h"

#include "runtime/core/Sys.h"

namespace {

// Runtime information word that is non-zero when the program runs hosted on Windows.
constexpr u32 kHostedInfoWord = 40;

}  // namespace

bool isW32Host() {
    return Sys::info(kHostedInfoWord) != 0;
}
