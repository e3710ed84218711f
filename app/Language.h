#pragma once
// The user-interface language, named by configuration line 12.
#include "runtime/core/String.h"

// "en" when line 12 contains "English", else "it" when it contains "italian", else "pt"
// when it contains "Portugues", else "de" (also without a line 12). The searches are
// case-sensitive and tested in this order.
Ref<String> uiLanguageCode();
