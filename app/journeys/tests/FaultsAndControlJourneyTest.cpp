// Journeys where the copy does not simply run through: a source with unreadable
// sectors, and the user pausing, resuming and aborting the copy, then quitting.
#include "app/journeys/tests/JourneyKit.h"

namespace journey {
namespace {

class FaultsAndControlJourney : public Journey {
protected:
    // A copy of every sector from a source with eight unreadable sectors in the free
    // space of its FAT32 volume, up to the question after the incomplete copy.
    void copyFaultySource() {
        JourneySetup setup;
        setup.sourceFaults =
            "unreadable = " + std::to_string(kFat.start + 60000) + "-" + std::to_string(kFat.start + 60007) + "\n";
        ASSERT_NO_FATAL_FAILURE(begin(setup));
        ASSERT_NO_FATAL_FAILURE(passCopyType());
        ASSERT_NO_FATAL_FAILURE(chooseDisks());
        ASSERT_TRUE(clickNext());
        ASSERT_NO_FATAL_FAILURE(startCopy("Copy without resizing"));
        shot("incomplete");
        ASSERT_NE(topWindowText().find("The copy is incomplete."), std::string::npos) << topWindowText();
    }
    // The report: errors, the eight read errors, nothing verified, the MBR untouched.
    void expectErrorReport() {
        ASSERT_TRUE(waitFor([this] { return topWindowText().find("Copy report") != std::string::npos; }));
        shot("report");
        std::string report = topWindowText();
        std::erase_if(report, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        for (const char* line : {"The copy was completed with errors.", "The MBR of the target was left as it is.",
                                 "Read errors:8\n", "Write errors:0\n"}) {
            EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
        }
        EXPECT_EQ(report.find("without errors"), std::string::npos) << report;
    }
};

TEST_F(FaultsAndControlJourney, ReadFaultErasedTargetCannotBeMistakenForACopy) {
    ASSERT_NO_FATAL_FAILURE(copyFaultySource());
    ASSERT_TRUE(press("Erase"));
    ASSERT_NO_FATAL_FAILURE(expectErrorReport());
    const testkit::CommandResult dump = testkit::sfdiskDump(file("target.img"));
    EXPECT_FALSE(dump.ok()) << "the erased target still has a partition table:\n" << dump.out;
}

TEST_F(FaultsAndControlJourney, ReadFaultKeptTargetHoldsConsistentVolumes) {
    ASSERT_NO_FATAL_FAILURE(copyFaultySource());
    ASSERT_TRUE(press("Keep"));
    // A kept target goes on to the MBR question like any copy.
    ASSERT_TRUE(waitFor([this] { return topWindowText().find("MBR update") != std::string::npos; }));
    ASSERT_TRUE(press("Skip"));
    ASSERT_NO_FATAL_FAILURE(expectErrorReport());
    // The unreadable sectors were free space: every volume is whole.
    expectDemoVolumes(file("target.img"), file("files"));
}

TEST_F(FaultsAndControlJourney, PauseResumeAbortThenQuit) {
    ASSERT_NO_FATAL_FAILURE(begin());
    ASSERT_NO_FATAL_FAILURE(passCopyType());
    ASSERT_NO_FATAL_FAILURE(chooseDisks());
    ASSERT_TRUE(clickNext());
    ASSERT_TRUE(clickAction());
    ASSERT_TRUE(press("Copy without resizing"));
    ASSERT_TRUE(press("Start copy")) << topWindowText();
    ASSERT_TRUE(clickAction());
    shot("paused");
    ASSERT_NE(topWindowText().find("The copy has been paused."), std::string::npos) << topWindowText();
    ASSERT_TRUE(press("Continue"));
    {
        AppLock lock;
        EXPECT_TRUE(app()->pages()->isCopyShownRunning());
    }
    shot("resumed");
    ASSERT_TRUE(clickAction());
    ASSERT_TRUE(press("Abort"));
    ASSERT_TRUE(waitFor([this] { return ui()->app()->windows().size() > 1; }));
    shot("aborted");
    ASSERT_NE(topWindowText().find("The copy is incomplete."), std::string::npos) << topWindowText();
    {
        AppLock lock;
        EXPECT_FALSE(app()->run().copyTask->copyCompleted());
    }
    ASSERT_TRUE(press("Erase"));
    ASSERT_TRUE(waitFor([this] { return topWindowText().find("Copy report") != std::string::npos; }));
    shot("report");
    EXPECT_NE(topWindowText().find("The copy was not completed."), std::string::npos) << topWindowText();
    EXPECT_EQ(topWindowText().find("without errors"), std::string::npos) << topWindowText();
    ASSERT_TRUE(press("Quit"));
    shot("final");
    // The end: only the main window is left, showing the final screen.
    EXPECT_EQ(ui()->app()->windows().size(), 1u);
    EXPECT_NE(screenText().find("The program has ended"), std::string::npos) << screenText();
}

}  // namespace
}  // namespace journey
