/*
 * Converts between three forms of a date: the packed 64-bit word, the separate fields of a
 * DateTime, and seconds since 1970. create and packed are mirror images and must agree on every
 * shift and width. The calendar arithmetic is left to RTC; only the weekday and the day of the
 * year are worked out here. Fields are cut to their bit width but not checked as dates, so month
 * 15 can be stored.
 */
#include "engine/base/DateTime.h"

#include "runtime/io/RTC.h"

namespace {

[[nodiscard]] constexpr u64 field(u64 packed, u32 shift, u32 bits) { return (packed >> shift) & ((u64(1) << bits) - 1); }

[[nodiscard]] bool isLeap(s64 y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days of the year before the first of month (1..12).
[[nodiscard]] u32 daysBeforeMonth(s64 year, u32 month) {
    // Counts for a common year; the leap day is added only from March on, so March 2024 gives 59 +
    // 1 = 60. A month outside 1..12 counts as January, which keeps the index inside the table.
    static constexpr u32 kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const u32 m = month >= 1 && month <= 12 ? month : 1;
    return kBefore[m - 1] + (m > 2 && isLeap(year) ? 1 : 0);
}

// Plain division rounds towards zero; this rounds down, so -1 / 86400 gives -1 and not 0.
s64 floorDiv(s64 a, s64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

} // namespace

Ref<DateTime> DateTime::create(u64 packed) {
    Ref<DateTime> d(new DateTime);
    d->negative_ = field(packed, 63, 1) != 0;
    d->year_ = u32(field(packed, 51, 12));
    d->month_ = u32(field(packed, 47, 4));
    d->day_ = u32(field(packed, 42, 5));
    d->hour_ = u32(field(packed, 37, 5));
    d->minute_ = u32(field(packed, 31, 6));
    d->second_ = u32(field(packed, 25, 6));
    d->millisecond_ = u32(field(packed, 15, 10));
    d->zoneNegative_ = field(packed, 14, 1) != 0;
    d->zoneMagnitude_ = u32(field(packed, 3, 11));
    d->flag_ = field(packed, 2, 1) != 0;
    return d;
}

// Nothing is masked here: the fields must already fit their widths, which create and the setters
// see to, or they would spill into their neighbours. Bits 0 and 1 are not stored and come back as
// 0.
u64 DateTime::packed() const {
    return (u64(negative_) << 63) | (u64(year_) << 51) | (u64(month_) << 47) | (u64(day_) << 42) |
           (u64(hour_) << 37) | (u64(minute_) << 31) | (u64(second_) << 25) | (u64(millisecond_) << 15) |
           (u64(zoneNegative_) << 14) | (u64(zoneMagnitude_) << 3) | (u64(flag_) << 2);
}

void DateTime::setTime(u32 hour, u32 minute, u32 second) {
    setHour(hour);
    setMinute(minute);
    setSecond(second);
}

void DateTime::getTime(u32* hour, u32* minute, u32* second) const {
    if (hour) *hour = hour_;
    if (minute) *minute = minute_;
    if (second) *second = second_;
}

void DateTime::setDate(s32 year, u32 month, u32 day) {
    negative_ = year < 0;
    // Widening to s64 first lets even the smallest s32 be negated without overflow.
    setYear(year < 0 ? u32(-s64(year)) : u32(year));
    setMonth(month);
    setDay(day);
}

void DateTime::getDate(s32* year, u32* month, u32* day) const {
    if (year) *year = signedYear();
    if (month) *month = month_;
    if (day) *day = day_;
}

void DateTime::setZoneOffset(s32 minutes) {
    zoneNegative_ = minutes < 0;
    zoneMagnitude_ = u32(minutes < 0 ? -s64(minutes) : s64(minutes)) & 0x7FF;
    // Avoids a negative zero, also when the mask leaves nothing: -2048 keeps a magnitude of 0.
    if (zoneMagnitude_ == 0) zoneNegative_ = false;
}

Ref<DateTime> DateTime::difference(const Ref<DateTime>& other) const {
    Ref<DateTime> d(new DateTime);
    // A null other counts as year 0.
    const s32 diff = signedYear() - (other ? other->signedYear() : 0);
    d->negative_ = diff < 0;
    d->setYear(u32(diff < 0 ? -diff : diff));
    return d;
}

CalendarTime DateTime::calendar(s64 seconds) {
    const RtcSample s = RTC::fromUnix(seconds);
    CalendarTime c;
    c.year = s.year;
    c.month = s.month;
    c.day = s.day;
    c.hour = s.hour;
    c.minute = s.minute;
    c.second = s.second;
    const s64 days = floorDiv(seconds, 86400);
    // Day 0 was a Thursday, hence + 4. The second % 7 is for days before 1970, where the first can
    // be negative: day -5 gives -1, then 6, a Saturday.
    c.weekDay = u32(((days + 4) % 7 + 7) % 7);
    c.yearDay = daysBeforeMonth(s.year, s.month) + s.day - 1;
    return c;
}

Ref<DateTime> DateTime::fromSeconds(s64 seconds) {
    const CalendarTime c = calendar(seconds);
    Ref<DateTime> d = create();
    d->setDate(c.year, c.month, c.day);
    d->setTime(c.hour, c.minute, c.second);
    return d;
}

s64 DateTime::toSeconds() const { return RTC::toUnix(signedYear(), month_, day_, hour_, minute_, second_); }

s64 DateTime::currentSeconds() {
    // Date and time from one sample, so they cannot straddle midnight.
    const RtcSample now = RTC::create()->read();
    // No valid reading can be mistaken for -1, since from 1970 on the seconds are not negative.
    if (now.year < 1970) return -1;
    return RTC::toUnix(now.year, now.month, now.day, now.hour, now.minute, now.second);
}
