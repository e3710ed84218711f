#pragma once
// The real-time clock: date and time in UTC, every field taken from one reading of the
// clock, so a date and a time read together never straddle midnight.
#include "runtime/core/Object.h"

struct RtcSample {
    s32 year = 1970;
    u32 month = 1;  // 1..12
    u32 day = 1;    // 1..31
    u32 hour = 0, minute = 0, second = 0;
    s64 unixSeconds = 0;  // seconds since 1970-01-01 00:00:00 UTC
};

class QRT_API RTC : public virtual Object {
public:
    static Ref<RTC> create();
    // The clock now.
    RtcSample read() const;

    // Calendar conversions (proleptic Gregorian, UTC).
    static RtcSample fromUnix(s64 seconds);
    static s64 toUnix(s32 year, u32 month, u32 day, u32 hour, u32 minute, u32 second);

    // Tests: the clock stands at seconds until useHost() gives back the host's clock.
    static void setFixed(s64 seconds);
    static void useHost();

private:
    RTC() = default;
};
