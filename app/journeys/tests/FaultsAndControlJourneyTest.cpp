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
        setup.sourceUnreadable = std::to_string(kFat.start + 60000) + "-" + std::to_string(kFat.start + 60007);
        ASSERT_NO_FATAL_FAILURE(begin(setup));
        ASSERT_NO_FATAL_FAILURE(passCopyType());
        clickDriveRow(false, Drive::Source);
        ASSERT_TRUE(clickNext());
        clickDriveRow(true, Drive::Target);
        ASSERT_TRUE(clickNext());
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

}  // namespace
}  // namespace journey
