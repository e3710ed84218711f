/*
 * Scripted waits are played through a SpinBudget, checking the spin it offers before telling it
 * whether that spin caught the change. Two misses in a row shrink the spin, a catch restores the
 * full one, and wait 16 of a losing run tries the full spin again. Each script is one test
 * parameter with its own budget, so no history passes between cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/SpinBudget.h"

namespace {

constexpr u64 kFull = 50;
constexpr u64 kShort = SpinBudget::kShortUs;

// One wait: the spin the budget gives it, and whether the spin caught the change.
struct Step {
    u64 spinUs;
    bool caught;
};

struct Case {
    const char* what;
    std::vector<Step> steps;
};

class SpinBudgetTest : public ::testing::TestWithParam<Case> {};

TEST_P(SpinBudgetTest, SpinFollowsTheLastWaits) {
    SpinBudget budget(kFull);
    const std::vector<Step>& steps = GetParam().steps;
    // nextUs must come before ended, because the outcome reported for one wait decides the spin of
    // the next.
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(budget.nextUs(), steps[i].spinUs) << "wait " << i + 1;
        budget.ended(steps[i].caught);
    }
}

std::vector<Step> missesThenProbe() {
    // Waits 1 and 2 miss the full spin; 3 to 15 spin short; 16 probes with the full one.
    std::vector<Step> s = {{kFull, false}, {kFull, false}};
    // This adds 13 short waits, so the probe pushed next is wait 16.
    for (int wait = 3; wait < 16; ++wait) s.push_back({kShort, false});
    s.push_back({kFull, false});
    // A missed probe goes straight back to the short spin; it does not take a second miss.
    s.push_back({kShort, false});
    return s;
}

std::vector<Step> probeCatches() {
    std::vector<Step> s = missesThenProbe();
    // Dropping the short wait that follows a missed probe leaves the probe itself as the last
    // step, ready to be marked as caught. The catch clears the earlier misses, so it takes two new
    // ones before the spin shrinks again.
    s.pop_back();
    s.back().caught = true;  // the probe found the other side back quickly
    s.push_back({kFull, false});
    s.push_back({kFull, false});
    s.push_back({kShort, false});
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpinBudgetTest,
    ::testing::Values(Case{"caught", {{kFull, true}, {kFull, true}, {kFull, true}}},
                      Case{"oneMissKeepsTheFullSpin", {{kFull, false}, {kFull, true}, {kFull, false}, {kFull, true}}},
                      Case{"twoMissesShrink", {{kFull, false}, {kFull, false}, {kShort, false}, {kShort, false}}},
                      Case{"aShortSpinThatCatchesRestores",
                           {{kFull, false}, {kFull, false}, {kShort, true}, {kFull, false}, {kFull, true}}},
                      Case{"everySixteenthWaitProbes", missesThenProbe()}, Case{"aCaughtProbeRestores", probeCatches()}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

TEST(SpinBudgetShortTest, NeverLongerThanTheFullSpin) {
    // With a full spin of 1, the shortened waits must stay within it as well. Forty misses in a
    // row go well past the first shrink and the probe at wait 16.
    SpinBudget budget(1);
    for (int i = 0; i < 40; ++i) {
        EXPECT_LE(budget.nextUs(), 1u);
        budget.ended(false);
    }
}

}  // namespace
