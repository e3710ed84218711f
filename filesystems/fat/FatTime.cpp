/*
 * Packs calendar fields, or the current local time split into such fields, into the bit layout of
 * a FAT directory entry.
 */
#include "filesystems/fat/FatTime.h"

#include <chrono>
#include <ctime>

FatTimeStamp FatTimeStamp::encode(u32 year, u32 month, u32 day, u32 hour, u32 minute, u32 second, u32 ms) {
    FatTimeStamp t;
    if (year >= 1980) t.date = u16(((year - 1980) & 0x7F) << 9 | (month & 0xF) << 5 | (day & 0x1F));
    t.time = u16((hour & 0x1F) << 11 | (minute & 0x3F) << 5 | ((second & 0x3F) / 2));
    // Second 37 with 450 ms leaves 18 in time and 100 + 45 = 145 here: 18 * 2 s plus 1.45 s.
    t.tenths = u8((second % 2) * 100 + (ms % 1000) / 10);
    return t;
}

FatTimeStamp FatTimeStamp::now() {
    using namespace std::chrono;
    const auto wall = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(wall);
    const u32 ms = u32(duration_cast<milliseconds>(wall.time_since_epoch()).count() % 1000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return encode(u32(tm.tm_year + 1900), u32(tm.tm_mon + 1), u32(tm.tm_mday), u32(tm.tm_hour), u32(tm.tm_min),
                  u32(tm.tm_sec), ms);
}
