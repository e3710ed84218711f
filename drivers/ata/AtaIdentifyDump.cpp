/*
 * Prints a 512-byte block to standard output as rows of hexadecimal words with their characters
 * beside them.
 */
#include "drivers/ata/AtaIdentifyDump.h"

#include <cstdio>
#include <cstring>

#include "runtime/io/StdIO.h"

void ata::dumpIdentify(const u8* data) {
    auto out = StdIO::stdOutPrinter();
    for (u32 line = 0; line < 32; ++line) {
        char text[96];
        int at = 0;
        char chars[17];
        for (u32 i = 0; i < 8; ++i) {
            u16 w;
            // Copied because data need not be aligned for u16.
            std::memcpy(&w, data + (line * 8 + i) * 2, 2);
            at += std::snprintf(text + at, sizeof text - at, "%04X ", w);
            const u8 hi = static_cast<u8>(w >> 8), lo = static_cast<u8>(w);
            // Word 0x4142 shows as 4142 and, in the character column, as AB.
            chars[i * 2] = hi < 0x20 ? '.' : static_cast<char>(hi);
            chars[i * 2 + 1] = lo < 0x20 ? '.' : static_cast<char>(lo);
        }
        chars[16] = 0;
        out->print(text).print(" ").print(chars).eol();
    }
}
