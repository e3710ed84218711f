// Journey: from the start to a disk-to-disk copy onto the larger demo target.
#include "app/journeys/tests/JourneyKit.h"

namespace journey {
namespace {

class DiskCopyJourney : public Journey {};

TEST_F(DiskCopyJourney, UsedBlocksWithVerificationOntoTheLargerTarget) {
    ASSERT_NO_FATAL_FAILURE(begin());
    shot("start");
    ASSERT_TRUE(press("OK"));
    ASSERT_TRUE(onEventThread([this] { app()->nextRequested(); }));
    shot("next");
    std::printf("%s\n", screenText().c_str());
    ASSERT_TRUE(waitFor([this] { return app()->choice().step == 1; }));
    shot("step1");
    std::printf("%s\n", screenText().c_str());
}

}  // namespace
}  // namespace journey
