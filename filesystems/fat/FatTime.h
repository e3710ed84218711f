#pragma once
// Directory time stamps in the FAT encoding, from the wall clock.
#include "runtime/core/Types.h"

struct FatTimeStamp {
    u16 date = 0;   // (year - 1980) << 9 | month << 5 | day; 0 for years before 1980
    u16 time = 0;   // hour << 11 | minute << 5 | second / 2
    u8 tenths = 0;  // tenths of a second beyond time (0..199, odd seconds included)

    static FatTimeStamp encode(u32 year, u32 month, u32 day, u32 hour, u32 minute, u32 second, u32 ms);
    // The local time now.
    static FatTimeStamp now();
};
