#pragma once
// The copy stages' test base: the controller with recording screens, dialogs, machine
// and engine, on the toolkit's test driver.
#include <gtest/gtest.h>

#include "app/wizard/tests/CopyRunFakes.h"
#include "runtime/core/Clock.h"
#include "runtime/gui/App.h"
#include "runtime/gui/UiDriver.h"
#include "runtime/testkit/Fixtures.h"

namespace wizardtest {

// The partition lines of sfdisk -d for an image file, without the device names (the
// lines that name the file or the disk's identifier differ by design); empty when the
// image has no table.
inline std::string tableOf(const std::string& path) {
    const std::string d = testkit::sfdiskDump(path).out;
    std::string out;
    for (size_t at = 0; at < d.size();) {
        size_t nl = d.find('\n', at);
        if (nl == std::string::npos) nl = d.size();
        const std::string line = d.substr(at, nl - at);
        if (line.find("start=") != std::string::npos) out += line.substr(line.find(':') + 1) + "\n";
        at = nl + 1;
    }
    return out;
}

constexpr u64 kSourceSectors = 200000;
constexpr u32 kPart0Start = 2048, kPart0Size = 100000;

// The copy poll's timer never fires by itself here: the tests tick.
class ManualTimerScreens : public FakeScreens {
public:
    using FakeScreens::FakeScreens;
    Ref<ActionTimer> createTimer(u32, Ref<TimerAction> action) override {
        return ActionTimer::create(0x7FFFFFFF, std::move(action));
    }
};

class CopyRunTest : public ::testing::Test {
public:
    void SetUp() override { ui_ = UiDriver::start(); }
    void TearDown() override {
        if (app) {
            AppLock lock;
            app->shutdown();
        }
        app = nullptr;
        run = nullptr;
        ui_->stop();
        Clock::useReal();
    }

    // Drives 0 (source, two partitions), 1, 2 and 3 (targets with one partition each).
    void begin(std::vector<Ref<Disk>> disks = {}, Ref<CopyEngine> realEngine = nullptr) {
        drives->disks = disks;
        if (disks.empty()) {
            drives->disks = {
                makeDisk(kSourceSectors, {{kPart0Start, kPart0Size, 0x07}, {102048, 50000, 0x83}}, false, "src"),
                makeDisk(400000, {{kPart0Start, 300000, 0x0C}}, false, "t1"),
                makeDisk(300000, {{kPart0Start, 200000, 0x07}}, false, "t2"),
                makeDisk(250000, {{kPart0Start, 100000, 0x07}}, false, "t3"),
            };
        }
        app = WizardApp::create(screens, dialogs, platform, registry ? registry : Ref<WizardDrives>(drives));
        run = CopyRun::create(*app, realEngine ? realEngine : Ref<CopyEngine>(engine), runDialogs);
        app->setCopyStages(run);
        app->start();
        journal->clear();
    }
    FakePages& pages() { return *screens->pages; }
    // Chooses kinds, source and targets as the wizard would have left them.
    void choose(u32 sk, u32 tk, std::vector<u32> targets, std::vector<s32> partitions = {}, s32 sourcePartition = -1) {
        WizardChoice& c = app->choice();
        c.sourceKind = sk, c.targetKind = tk;
        pages().kindSource = static_cast<s32>(sk), pages().kindTarget = static_cast<s32>(tk);
        c.sourceDrive = 0, c.sourcePartition = sourcePartition;
        c.targetDrives = targets;
        c.targetPartitions = partitions;
        c.targetDrive = static_cast<s32>(targets[0]);
        c.targetPartition = partitions.empty() ? -1 : partitions[0];
        c.severalTargets = targets.size() > 1;
    }
    void startCopy() {
        run->checkVolumes();
        run->setupCopy();
    }
    void option(u32 id, u32 v) { pages().setOption(id, v); }
    // A real engine's copy: polls (on the real clock) until the copy has ended.
    void pollToEnd() {
        for (int i = 0; i < 6000 && !run->outcome(); ++i) {
            Clock::sleepMs(10);
            app->tick();
        }
        ASSERT_TRUE(run->outcome()) << "the copy did not end";
    }

    Ref<Journal> journal = makeRef<Journal>();
    Ref<ManualTimerScreens> screens = makeRef<ManualTimerScreens>(journal);
    Ref<FakeDialogs> dialogs = makeRef<FakeDialogs>(journal);
    Ref<FakePlatform> platform = makeRef<FakePlatform>(journal);
    Ref<FakeDrives> drives = makeRef<FakeDrives>(journal);
    // The drives the controller reads instead of the recording ones (the program's registry).
    Ref<WizardDrives> registry;
    Ref<RecordingEngine> engine = makeRef<RecordingEngine>(journal);
    Ref<RecordingRunDialogs> runDialogs = makeRef<RecordingRunDialogs>(journal);
    Ref<WizardApp> app;
    Ref<CopyRun> run;
    Ref<UiDriver> ui_;
};

}  // namespace wizardtest
