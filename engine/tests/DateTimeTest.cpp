/*
 * Seconds since 1970 are turned into calendar fields and compared with the output of the host's
 * date command, so the expected values come from a second implementation. The other tests set or
 * decode fields in the packed 64-bit form, and check that a value rebuilt from that form is the
 * same. The last test swaps the clock behind RTC, which is shared state, for fixed readings and
 * then returns to the host's clock.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/base/DateTime.h"
#include "runtime/io/RTC.h"

namespace {

// The host's own answer: "Y M D h m s weekday yearday" for seconds since 1970.
std::string hostDate(s64 seconds) {
    // The -u option keeps the host's time zone out, and the dash in %-m drops zero padding so the
    // text can match what %u prints. Standard error is merged in, so a failing command shows its
    // message in the mismatch.
    const std::string cmd = "date -u -d @" + std::to_string(seconds) + " '+%Y %-m %-d %-H %-M %-S %w %-j' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "popen failed";
    char line[128] = {};
    std::string out = fgets(line, sizeof line, p) ? line : "";
    pclose(p);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string ours(s64 seconds) {
    const CalendarTime c = DateTime::calendar(seconds);
    char line[128];
    // yearDay counts from 0 but %j counts from 1. Second 0, a Thursday, must read "1970 1 1 0 0 0
    // 4 1" on both sides.
    std::snprintf(line, sizeof line, "%d %u %u %u %u %u %u %u", c.year, c.month, c.day, c.hour, c.minute, c.second,
                  c.weekDay, c.yearDay + 1);
    return line;
}

TEST(DateTimeTest, CalendarAgreesWithTheHostDateTool) {
    // Negative seconds need days rounded down, not towards zero: -1 is 1969-12-31 23:59:59.
    const s64 cases[] = {
        0,          86399,      86400,       951782400,  951868799,  951868800, // 2000-02-29 and around
        4107542399, 4107542400, 1709164800,  1735689599, 1735689600, // 2099-12-31/2100-01-01, 2024 leap day, 2025
        1234567890, 2147483647, 2147483648,  -1,         -86400,     -2208988800, // 1900-01-01
        253402300799, // 9999-12-31 23:59:59
    };
    for (s64 s : cases) EXPECT_EQ(ours(s), hostDate(s)) << "seconds " << s;
}

TEST(DateTimeTest, SecondsRoundTripThroughTheValue) {
    for (s64 s : {s64(0), s64(951868800), s64(1735689599), s64(4107542400)}) {
        Ref<DateTime> d = DateTime::fromSeconds(s);
        EXPECT_EQ(d->toSeconds(), s);
        EXPECT_TRUE(d->utc());
        EXPECT_EQ(DateTime::create(d->packed())->toSeconds(), s);
    }
}

TEST(DateTimeTest, PackedFieldsAndSetters) {
    EXPECT_EQ(DateTime::create()->packed(), 0u);
    s32 y;
    u32 m, d;
    // Bit 63 is the sign and the year's magnitude starts at bit 51, so this is sign and magnitude,
    // not two's complement.
    DateTime::create((u64(1) << 63) | (u64(5) << 51))->getDate(&y, &m, &d);
    EXPECT_EQ(y, -5);
    Ref<DateTime> v = DateTime::create();
    v->setDate(-5, 1, 1);
    v->getDate(&y, &m, &d);
    EXPECT_EQ(y, -5);
    EXPECT_TRUE(v->negative());
    // The month keeps four bits: 17 is binary 10001, whose low four bits leave 1.
    v->setMonth(17);
    EXPECT_EQ(v->month(), 1u);
    v->setZoneOffset(-60);
    Ref<DateTime> back = DateTime::create(v->packed());
    EXPECT_EQ(back->zoneOffset(), -60);
    EXPECT_FALSE(back->utc());
    // Every field in its place.
    Ref<DateTime> all = DateTime::create();
    all->setDate(2024, 12, 31);
    all->setTime(23, 59, 58);
    all->setMillisecond(999);
    all->setFlag(true);
    const u64 p = all->packed();
    // The fields adjoin: the year's 12 bits from 51 end just below the sign bit, and the month's 4
    // bits from 47 end just below the year.
    EXPECT_EQ((p >> 51) & 0xFFF, 2024u);
    EXPECT_EQ((p >> 47) & 0xF, 12u);
    EXPECT_EQ((p >> 42) & 0x1F, 31u);
    EXPECT_EQ((p >> 37) & 0x1F, 23u);
    EXPECT_EQ((p >> 31) & 0x3F, 59u);
    EXPECT_EQ((p >> 25) & 0x3F, 58u);
    EXPECT_EQ((p >> 15) & 0x3FF, 999u);
    EXPECT_EQ((p >> 2) & 1, 1u);
    EXPECT_EQ(p & 3, 0u);
    EXPECT_EQ(DateTime::create(p)->packed(), p);
}

TEST(DateTimeTest, DifferenceOfYears) {
    struct Case {
        s32 a, b, year;
        bool negative;
    } cases[] = {{2024, 2000, 24, false}, {2000, 2024, 24, true}, {-5, 3, 8, true}, {7, 7, 0, false}};
    for (const Case& c : cases) {
        Ref<DateTime> a = DateTime::create(), b = DateTime::create();
        // Month, day and time differ between a and b, so the zeros expected below show that they
        // take no part in the difference.
        a->setDate(c.a, 6, 15);
        a->setTime(1, 2, 3);
        b->setDate(c.b, 1, 1);
        Ref<DateTime> d = a->difference(b);
        EXPECT_EQ(d->year(), u32(c.year));
        EXPECT_EQ(d->negative(), c.negative);
        EXPECT_EQ(d->month() | d->day() | d->hour() | d->minute() | d->second(), 0u);
    }
}

TEST(DateTimeTest, CurrentTimeComesFromOneClockReading) {
    RTC::setFixed(86400);
    EXPECT_EQ(DateTime::currentSeconds(), 86400);
    RTC::setFixed(86399); // one second before midnight: date and time stay together
    EXPECT_EQ(DateTime::currentSeconds(), 86399);
    // A reading before 1970 is answered with -1; the -3600 itself is not passed on.
    RTC::setFixed(-3600);
    EXPECT_EQ(DateTime::currentSeconds(), -1) << "a clock before 1970";
    RTC::useHost();
    EXPECT_GT(DateTime::currentSeconds(), 1700000000);
}

} // namespace
