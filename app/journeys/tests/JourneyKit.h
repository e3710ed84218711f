#pragma once
// The journeys' kit: the small demo disks and a configuration of the journey's own,
// the SCSI disk stand-in serving them, the program started as its main starts it, on
// the toolkit's test driver (headless, virtual clock), and the user's steps through
// the wizard. Waiting moves the virtual clock until what the step waits for has
// happened; the real time a step may take is bounded so that a hang fails the test.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/wizard/Startup.h"
#include "runtime/gui/UiDriver.h"
#include "runtime/ipc/Binary.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"
#include "runtime/winhost/W32Host.h"
#include "ui/wizard/WizardPages.h"

namespace journey {

// A disk beyond the demo set: an empty image file offered under a SCSI name.
struct ExtraDisk {
    std::string name;  // "SCSI030"
    std::string file;  // in the journey's folder
    u32 mib = 100;
    std::string model;
};

struct JourneySetup {
    std::vector<ExtraDisk> extra;
    // Fault lines of the source disk's configuration ("unreadable = 9-12\n",
    // "latencyMs = 2\n"), empty for none.
    std::string sourceFaults;
    // The display the program shows on (null: the test driver's headless one).
    Ref<Display> display;
};

// The drives of the demo configuration, in the registry's order.
namespace Drive {
constexpr u32 Source = 0, Target = 1, Backup = 2, Extra = 3;
}

// Hosted on the Windows host stand-in: the demo disks are the host's physical disks
// 0 to 2 (in Drive's order), the source's FAT32 volume is E, its NTFS volume F (its
// ext3 partition has no letter) and the backup disk's FAT32 volume G. The registry
// holds the three disks, then the volumes in letter order.
struct HostedSetup {
    // Lines added to the host's section ("windowServer = 1\n") and to a volume's
    // section ("lockFails = 1\n") of the host description.
    std::string host, volumeE, volumeF;
};
namespace HostDrive {
constexpr u32 VolumeE = 3, VolumeF = 4, VolumeG = 5;
}

// Where the source's partitions lie (sectors), as tools/demo/demo-disks.sh makes them.
struct Partition {
    u64 start, sectors;
    u64 offset() const { return start * 512; }
    u64 bytes() const { return sectors * 512; }
};
constexpr Partition kFat{2048, 40 * 2048}, kExt{83968, 12 * 2048}, kNtfs{108544, 12 * 2048};
constexpr u64 kSourceSectors = 108544 + 12 * 2048 + 2048;

class Journey : public ::testing::Test {
protected:
    void TearDown() override;

    // Makes the disks and the configuration, starts the stand-in, the toolkit and the
    // program (call it under ASSERT_NO_FATAL_FAILURE).
    void begin(const JourneySetup& setup = {});
    // The same start hosted: a configuration in hosted mode and the host stand-in over
    // the demo disks (no disk stand-in).
    void beginHosted(const HostedSetup& setup = {});
    const Ref<W32Host>& host() const { return host_; }
    std::string file(const std::string& name) const { return dir_.file(name); }
    const Ref<UiDriver>& ui() const { return ui_; }
    Ref<WizardApp> app() const { return theApp(); }

    // Moves the virtual clock in steps until done() holds (checked with the event
    // thread idle); false when it does not within the real-time bound.
    bool waitFor(const std::function<bool()>& done, u64 stepMs = 100, unsigned realSeconds = 120);
    // Runs fn on the event thread under the lock and waits until it has run; false
    // when it has not within the real-time bound.
    [[nodiscard]] bool onEventThread(const std::function<void()>& fn, unsigned realSeconds = 120);
    // The top window's button with this text is clicked; false when there is none.
    bool press(const std::string& text);
    // The first showing component with this text is clicked; false when there is none.
    bool clickText(const std::string& text);
    // The program's page set.
    WizardPages& pages();
    // The page set's buttons, as the user clicks them.
    bool clickNext();
    bool clickAction();
    // Row i of the source's or the target's drive list.
    void clickDriveRow(bool target, s32 i);
    // The text of every component of the windows, joined by newlines.
    std::string screenText();
    // Keeps the screen as <test name>-<step>.png in the build's journey-shots folder.
    void shot(const std::string& step);

    // The wizard's walk, step by step, as the user clicks through it.
    // The start-up notice and the copy-type page with the kinds chosen (1 disk,
    // 2 partition, 3 image); the first Next waits for the drive scan.
    void passCopyType(s32 sourceKind = 1, s32 targetKind = 1);
    // The source and target pages of a disk copy: the source disk, Next, the target
    // disks ("Fanvor" ticked for more than one), Next; each page kept as a screenshot.
    void chooseDisks(const std::vector<u32>& targets = {Drive::Target});
    // The options page: verification and the used-blocks (Sievra) mode switched on.
    void chooseVerifyAndUsedBlocks();
    // Start on the copy page, the resize dialog answered with this button (none:
    // no dialog expected), the confirmation answered; waits until the copy has ended
    // and the next window (MBR question or report) is up.
    void startCopy(const std::string& resizeAnswer);
    // The start confirmation answered and the copy run to its end (as startCopy).
    void confirmAndRun();
    // The text of the top window (dialog) only.
    std::string topWindowText();

private:
    void makeDemoDisks();
    void writeConfiguration(const JourneySetup& setup);
    void writeHostDescription(const HostedSetup& setup);
    void installConfiguration(const std::string& text);
    void startProgram(const Ref<Display>& display);
    testkit::TempDir dir_;
    Ref<UiDriver> ui_;
    Ref<Binary> standIn_;
    Ref<W32Host> host_;
    u64 hostedWord_ = 0;
    u32 shots_ = 0;
};

// One partition of an sfdisk dump.
struct TablePartition {
    u64 start = 0, sectors = 0;
    std::string type;
    Partition region() const { return {start, sectors}; }
};
std::vector<TablePartition> partitionsOf(const std::string& image);

// Contents read back with the real tools (the region of an image file).
std::string fatFile(const std::string& image, const Partition& p, const std::string& path);
std::string extFile(const std::string& image, const Partition& p, const std::string& path);
std::string ntfsFile(const std::string& image, const Partition& p, const std::string& path);
std::string hostFile(const std::string& path);

// The demo source's three volumes on a disk (FAT32, ext3, NTFS in this order in its
// table): each passes its checker and holds the demo files, byte for byte as the
// journey's files/ folder has them.
void expectDemoVolumes(const std::string& image, const std::string& filesDir);

}  // namespace journey
