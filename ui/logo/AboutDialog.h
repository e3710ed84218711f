#pragma once
// The About dialog: the product's configuration lines, then starts the logo animation
// until it is answered.
#include "runtime/gui/Frame.h"

void showAbout(const Ref<Frame>& parent);
