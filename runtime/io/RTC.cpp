/*
 * Converts between Unix seconds and UTC calendar fields, and reads either the host's clock or a
 * fixed time. read() picks the source and fromUnix() splits the value into days and a time of day;
 * the fixed time is shared by the whole process.
 */
#include "runtime/io/RTC.h"

#include <atomic>
#include <ctime>

namespace {

std::atomic<bool> fixedOn{false};
std::atomic<s64> fixedSeconds{0};

// Rounds down where plain division rounds towards zero: floorDiv(-1, 86400) is -1, so times before
// 1970 fall on the right day.
s64 floorDiv(s64 a, s64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a civil date, and back (Howard Hinnant's algorithms).
s64 daysFromCivil(s64 y, u32 m, u32 d) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    const s64 era = floorDiv(y, 400);
    const s64 yoe = y - era * 400;
    const s64 doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const s64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(s64 z, s64& y, u32& m, u32& d) {
    z += 719468;
    const s64 era = floorDiv(z, 146097);
    const s64 doe = z - era * 146097;
    const s64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const s64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const s64 mp = (5 * doy + 2) / 153;
    d = static_cast<u32>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<u32>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

}  // namespace

Ref<RTC> RTC::create() { return Ref<RTC>(new RTC); }

RtcSample RTC::read() const {
    if (fixedOn.load()) return fromUnix(fixedSeconds.load());
    return fromUnix(static_cast<s64>(std::time(nullptr)));
}

RtcSample RTC::fromUnix(s64 seconds) {
    RtcSample s;
    s.unixSeconds = seconds;
    const s64 days = floorDiv(seconds, 86400);
    const s64 rest = seconds - days * 86400;
    s.hour = static_cast<u32>(rest / 3600);
    s.minute = static_cast<u32>(rest % 3600 / 60);
    s.second = static_cast<u32>(rest % 60);
    s64 y;
    civilFromDays(days, y, s.month, s.day);
    s.year = static_cast<s32>(y);
    return s;
}

s64 RTC::toUnix(s32 year, u32 month, u32 day, u32 hour, u32 minute, u32 second) {
    return daysFromCivil(year, month, day) * 86400 + s64(hour) * 3600 + s64(minute) * 60 + s64(second);
}

void RTC::setFixed(s64 seconds) {
    // The seconds are stored before the flag, so a reader that sees the flag set does not pick up
    // an older value.
    fixedSeconds.store(seconds);
    fixedOn.store(true);
}

void RTC::useHost() { fixedOn.store(false); }
