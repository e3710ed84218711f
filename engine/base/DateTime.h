#pragma once
// Dates as small counted values with a packed 64-bit form, and the current time from
// the real-time clock. Packed form, bit 63 highest:
//   63 negative year | 62-51 year | 50-47 month | 46-42 day | 41-37 hour | 36-31 minute
//   30-25 second | 24-15 millisecond | 14 zone offset negative | 13-3 zone offset | 2 flag
// Every setter keeps only the bits of its field.
#include "engine/base/SievraApi.h"
#include "runtime/core/Object.h"

// Calendar fields of a moment in UTC.
struct CalendarTime {
    s32 year = 1970;
    u32 month = 1, day = 1, hour = 0, minute = 0, second = 0;
    u32 weekDay = 4;  // 0 = Sunday; 1970-01-01 was a Thursday
    u32 yearDay = 0;  // 0 = January 1st
};

class SIEVRA_API DateTime : public virtual Object {
public:
    // All fields zero.
    [[nodiscard]] static Ref<DateTime> create() { return create(0); }
    [[nodiscard]] static Ref<DateTime> create(u64 packed);
    // The UTC calendar fields of seconds since 1970-01-01 00:00:00 UTC.
    [[nodiscard]] static Ref<DateTime> fromSeconds(s64 seconds);

    // The current time from one reading of the real-time clock, in seconds since
    // 1970-01-01 00:00:00 UTC; -1 for a clock that reads a year before 1970.
    static s64 currentSeconds();
    static CalendarTime calendar(s64 seconds);
    // Seconds since 1970 of this value's date and time (zone offset and milliseconds
    // not applied).
    s64 toSeconds() const;

    [[nodiscard]] u64 packed() const;
    void setTime(u32 hour, u32 minute, u32 second);
    void getTime(u32* hour, u32* minute, u32* second) const;
    // negative := year < 0; the magnitude is stored.
    void setDate(s32 year, u32 month, u32 day);
    // The year comes back negated when the negative flag is set.
    void getDate(s32* year, u32* month, u32* day) const;
    void setNegative(bool negative) { negative_ = negative; }
    [[nodiscard]] bool negative() const { return negative_; }
    void setYear(u32 year) { year_ = year & 0xFFF; }
    [[nodiscard]] u32 year() const { return year_; }
    void setMonth(u32 month) { month_ = month & 0xF; }
    [[nodiscard]] u32 month() const { return month_; }
    void setDay(u32 day) { day_ = day & 0x1F; }
    [[nodiscard]] u32 day() const { return day_; }
    void setHour(u32 hour) { hour_ = hour & 0x1F; }
    [[nodiscard]] u32 hour() const { return hour_; }
    void setMinute(u32 minute) { minute_ = minute & 0x3F; }
    [[nodiscard]] u32 minute() const { return minute_; }
    void setSecond(u32 second) { second_ = second & 0x3F; }
    [[nodiscard]] u32 second() const { return second_; }
    void setMillisecond(u32 ms) { millisecond_ = ms & 0x3FF; }
    [[nodiscard]] u32 millisecond() const { return millisecond_; }
    // Minutes east of UTC; the magnitude keeps 11 bits.
    void setZoneOffset(s32 minutes);
    s32 zoneOffset() const { return zoneNegative_ ? -s32(zoneMagnitude_) : s32(zoneMagnitude_); }
    [[nodiscard]] bool utc() const { return zoneMagnitude_ == 0; }
    void setFlag(bool flag) { flag_ = flag; }
    [[nodiscard]] bool flag() const { return flag_; }
    // A value whose year is |this year - other's year|, negative when this year is the
    // smaller one; every other field 0.
    [[nodiscard]] Ref<DateTime> difference(const Ref<DateTime>& other) const;

private:
    DateTime() = default;
    s32 signedYear() const { return negative_ ? -s32(year_) : s32(year_); }

    bool negative_ = false;
    u32 year_ = 0, month_ = 0, day_ = 0, hour_ = 0, minute_ = 0, second_ = 0, millisecond_ = 0;
    bool zoneNegative_ = false;
    u32 zoneMagnitude_ = 0;
    bool flag_ = false;
};
