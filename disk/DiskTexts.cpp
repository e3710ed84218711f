/*
 * Answers null for each text number, so callers get no text.
 */
#include "disk/DiskTexts.h"

#if !DISK_ENGINE_BUILD

DISK_NS_BEGIN

Ref<String> diskText(DiskText) { return nullptr; }

DISK_NS_END

#endif
