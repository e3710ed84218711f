#pragma once
// The log's picture of 512 bytes of identify data: 32 lines of eight words in
// hexadecimal and their 16 characters (high byte first, control bytes as ".").
#include "runtime/core/Types.h"

namespace ata {
void dumpIdentify(const u8* data512);
}  // namespace ata
