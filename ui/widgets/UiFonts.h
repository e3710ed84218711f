#pragma once
// The wizard's three fonts: those the resources loaded, or the toolkit's own copies of
// the same files before the resources are loaded (tests of single widgets).
#include "runtime/gui/WinFont.h"

namespace UiFonts {
Ref<WinFont> normal();  // "vtr_n7.fnt"
Ref<WinFont> bold();    // "vtr_b7.fnt"
Ref<WinFont> title();   // "vtr_b13.fnt"
}  // namespace UiFonts
