/*
 * Checks calendar arithmetic against the C library, clock readings against the host's time, and
 * the random generator for repeatability, bounds and even spread. A fixed clock set by one test
 * applies to RTC as a whole, so that test returns to the host clock itself.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <set>

#include "runtime/io/RTC.h"
#include "runtime/io/Random.h"

namespace {

TEST(RTC, CalendarConversionsAgreeWithTheCLibrary) {
    // Around epoch, leap days, centuries, far past and future.
    const s64 samples[] = {0, 86399, 86400, 951782400 /* 2000-02-29 */, 951868800, 1709164800 /* 2024-02-29 */,
                           4102444800 /* 2100-01-01 */, 4107542399, -1, -86401, -2208988800 /* 1900-01-01 */,
                           253402300799 /* 9999-12-31 23:59:59 */};
    for (s64 t : samples) {
        const RtcSample s = RTC::fromUnix(t);
        const time_t tt = static_cast<time_t>(t);
        struct tm ref {};
        ASSERT_TRUE(gmtime_r(&tt, &ref));
        // The C library counts years from 1900 and months from 0, so February 2000 arrives as 100
        // and 1.
        EXPECT_EQ(s.year, ref.tm_year + 1900) << t;
        EXPECT_EQ(s.month, u32(ref.tm_mon + 1)) << t;
        EXPECT_EQ(s.day, u32(ref.tm_mday)) << t;
        EXPECT_EQ(s.hour, u32(ref.tm_hour)) << t;
        EXPECT_EQ(s.minute, u32(ref.tm_min)) << t;
        EXPECT_EQ(s.second, u32(ref.tm_sec)) << t;
        // The way back must give the same second, also for times before 1970 such as -1, which is
        // 1969-12-31 23:59:59.
        EXPECT_EQ(RTC::toUnix(s.year, s.month, s.day, s.hour, s.minute, s.second), t);
    }
    EXPECT_EQ(RTC::toUnix(1970, 1, 2, 0, 0, 0), 86400);
}

TEST(RTC, OneReadingIsOneConsistentSample) {
    Ref<RTC> rtc = RTC::create();
    const time_t before = std::time(nullptr);
    const RtcSample s = rtc->read();
    const time_t after = std::time(nullptr);
    // The reading lies between two host readings, so a second that ticks over during the test does
    // no harm.
    EXPECT_GE(s.unixSeconds, before);
    EXPECT_LE(s.unixSeconds, after);
    EXPECT_EQ(RTC::toUnix(s.year, s.month, s.day, s.hour, s.minute, s.second), s.unixSeconds);

    RTC::setFixed(86400 - 1);  // the last second before midnight
    const RtcSample f = rtc->read();
    // Restored before the checks, so the last one, on the year, sees the host's time again.
    RTC::useHost();
    EXPECT_EQ(f.day, 1u);
    EXPECT_EQ(f.hour, 23u);
    EXPECT_EQ(f.second, 59u);
    EXPECT_EQ(f.unixSeconds, 86399);
    EXPECT_GE(rtc->read().year, 2024);
}

TEST(Random, SeedRepeatsAndBoundHolds) {
    Ref<Random> a = Random::create(), b = Random::create();
    a->seed(42);
    b->seed(42);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(a->next(0xFFFFFFFF), b->next(0xFFFFFFFF));
    // A bound of 0 has no value below it and is defined to give 0; a bound of 1 leaves only 0.
    EXPECT_EQ(a->next(0), 0u);
    EXPECT_EQ(a->next(1), 0u);
    std::set<u32> seen;
    for (int i = 0; i < 2000; ++i) {
        const u32 v = a->next(10);
        ASSERT_LT(v, 10u);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 10u);  // every value turns up
    // Two generators made one after the other differ.
    Ref<Random> c = Random::create(), d = Random::create();
    bool differ = false;
    // Stops at the first difference; one equal draw may be chance, four in a row hardly.
    for (int i = 0; i < 4 && !differ; ++i) differ = c->next(0xFFFFFFFF) != d->next(0xFFFFFFFF);
    EXPECT_TRUE(differ);
}

TEST(Random, RoughlyUniformNearTheTopOfTheRange) {
    // A bound just above 2^31 is where a plain modulo would favour the low half.
    Ref<Random> r = Random::create();
    r->seed(7);
    // The sum is 0xC0000001. A 32-bit draw taken modulo it would wrap its top quarter onto low
    // results, putting about 62.5% of them in the low half.
    const u32 bound = 0x80000001u + 0x40000000u;
    int low = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) low += r->next(bound) < bound / 2;
    // The tolerance is 800 around 10000; the plain modulo would land near 12500. The fixed seed
    // makes the outcome repeatable.
    EXPECT_NEAR(low, n / 2, n / 25);
}

}  // namespace
