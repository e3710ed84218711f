// The wizard controller against recording pages, panel, dialogs, machine, registry and
// copy stages: one table of scripted walks through the steps, then the analysis rule,
// the end and the restart.
#include <gtest/gtest.h>

#include "app/Resources.h"
#include "app/wizard/ThreadCall.h"
#include "app/wizard/tests/WizardFakes.h"
#include "engine/copy/MultiSievraTask.h"
#include "runtime/core/Clock.h"
#include "runtime/gui/App.h"
#include "runtime/gui/UiDriver.h"

using namespace wizardtest;

namespace {

// The three sizes differ on purpose: source 200000, second target 300000, first target 400000.
// Picking the smallest or the largest target therefore gives different answers. The first one also
// shows in an expected panel text: 400000 sectors of 512 bytes are 195.3 MB, displayed as 196 MB.
constexpr u64 kSourceSectors = 200000;
constexpr u64 kTarget1Sectors = 400000;
constexpr u64 kTarget2Sectors = 300000;
// The partitions touch without overlapping: 2048 + 100000 = 102048, where the second starts. It
// ends at 152048, inside the 200000 sectors of the source.
constexpr u32 kPart0Start = 2048, kPart0Size = 100000;
constexpr u32 kPart1Start = 102048, kPart1Size = 50000;

// Everything one walk needs. The journal must stay the first member, because members are
// initialised in order of declaration and the fakes below are built from it.
struct Ctx {
    Ref<Journal> journal = makeRef<Journal>();
    Ref<FakeScreens> screens = makeRef<FakeScreens>(journal);
    Ref<FakeDialogs> dialogs = makeRef<FakeDialogs>(journal);
    Ref<FakePlatform> platform = makeRef<FakePlatform>(journal);
    Ref<FakeDrives> drives = makeRef<FakeDrives>(journal);
    Ref<FakeStages> stages = makeRef<FakeStages>(journal);
    Ref<WizardApp> app;
    Ref<FakeTask> task;

    // Usable only once the controller has called createPages, since screens->pages is null until
    // then; begin() must have run.
    FakePages& pages() { return *screens->pages; }
    const Ref<Disk>& disk(size_t i) { return drives->disks[i]; }
};

using Action = std::function<void(Ctx&)>;

// The walk table is built before any controller exists, so each action is a function that finds
// the controller through the context when it is run.
Action next() {
    return [](Ctx& c) { c.app->next(true); };
}
Action back() {
    return [](Ctx& c) { c.app->back(); };
}
Action nextTimes(int n) {
    return [n](Ctx& c) {
        for (int i = 0; i < n; ++i) c.app->next(true);
    };
}
// The walks place this after nextTimes(3), when the options step is showing and the pages already
// hold the full-range windows. Both bounds are inclusive sector numbers.
Action sourceWindow(u64 first, u64 last) {
    return [=](Ctx& c) {
        c.pages().setOption(WizardOption::SourceWindow, 1);
        c.pages().setSourceWindow(first, last);
    };
}
Action targetWindow(u64 first, u64 last) {
    return [=](Ctx& c) {
        c.pages().setOption(WizardOption::TargetWindow, 1);
        c.pages().setTargetWindow(first, last);
    };
}
// Goes through the listener that the controller handed to createPages, so the walk covers the same
// entrance that a page uses, not a direct call to the controller.
Action startAnalysis() {
    return [](Ctx& c) { c.screens->pages->listener->startRequested(); };
}
// A running copy task in the given public state.
Action runningTask(u32 state) {
    // Puts a task straight into the controller's run state, without the copy stages. The context
    // keeps its own reference so that a later action can still change the task, for example set
    // done.
    return [=](Ctx& c) {
        c.task = makeRef<FakeTask>(c.journal);
        c.task->publicState = state;
        c.app->run().copyTask = c.task;
        // The start time is the low 32 bits of the millisecond clock. Elapsed time must be taken
        // by u32 subtraction too, which stays right when the counter wraps.
        c.app->run().startTime = static_cast<u32>(Clock::nowMs());
    };
}
Action pauseRequest() {
    return [](Ctx& c) { c.screens->pages->listener->pauseRequested(); };
}
Action closeRequest() {
    return [](Ctx& c) { c.screens->pages->listener->closeRequested(); };
}
// Writes a separator into the journal, so that an expected list can prove on which side of a given
// moment a line was recorded.
Action mark(std::string line) {
    return [=](Ctx& c) { c.journal->add(line); };
}

// One row of the table. setup runs after the application has started and its start-up lines are
// gone, then the actions run in order, then the journal, the step and check are examined.
struct Walk {
    const char* name;
    std::function<void(Ctx&)> setup;
    std::vector<Action> actions;
    std::vector<std::string> inOrder;  // these lines, in this order (others between)
    // Compared with whole lines, arguments included: "askAbortCopy 0" in this list says nothing
    // about a recorded "askAbortCopy 1".
    std::vector<std::string> absent;
    u32 finalStep;
    // May be null, and the loop tests for that before calling it.
    std::function<void(Ctx&)> check;
};

// The loop calls setup without testing it, so a row with nothing to prepare needs this function;
// an empty std::function would throw when called.
void noSetup(Ctx&) {}

// Builds an area list in the order given. Only the kind and the current size are filled in; the
// other fields keep what AreaInfo starts with.
Ref<AreaInfoList> areasOf(std::initializer_list<std::pair<u32, u64>> kindsAndSizes) {
    Ref<AreaInfoList> list = AreaInfoList::create();
    for (const auto& [kind, size] : kindsAndSizes) {
        AreaInfo a;
        a.kind = kind;
        a.currentSize = size;
        list->add(a);
    }
    return list;
}

class WizardAppTest : public ::testing::Test {
protected:
    void SetUp() override { ui_ = UiDriver::start(); }
    void TearDown() override {
        // There is no application when a test did not call begin(), or when the walk loop has just
        // torn down its last row and set up again before the framework's own TearDown.
        if (ctx_.app) {
            AppLock lock;
            ctx_.app->shutdown();
        }
        // Drops the controller and all fakes while the UI driver still runs, and leaves a fresh
        // context with an empty journal for the next begin().
        ctx_ = Ctx();
        ui_->stop();
    }

    // Disks 0 (source, two partitions), 1 and 2 (targets); the application started.
    Ctx& begin() {
        // The drives are in place before the controller is created. FakeDrives looks them up at
        // each request, so a walk's setup can still replace one after the start.
        ctx_.drives->disks = {
            makeDisk(kSourceSectors, {{kPart0Start, kPart0Size, 0x83}, {kPart1Start, kPart1Size, 0x83}}, false, "src"),
            makeDisk(kTarget1Sectors, {{kPart0Start, kPart0Size * 3, 0x83}}, false, "t1"),
            makeDisk(kTarget2Sectors, {}, false, "t2"),
        };
        ctx_.app = WizardApp::create(ctx_.screens, ctx_.dialogs, ctx_.platform, ctx_.drives);
        ctx_.app->setCopyStages(ctx_.stages);
        ctx_.app->start();
        // Removes the lines of creation and start, so counts and absent lines in the tests refer
        // to what happens from here on.
        ctx_.journal->clear();
        return ctx_;
    }

    Ref<UiDriver> ui_;
    // The object itself stays in place when TearDown assigns a new value to it, so the reference
    // from begin() and the setups' captures of it keep pointing at a live context.
    Ctx ctx_;
};

TEST_F(WizardAppTest, ScriptedWalks) {
    const std::vector<Walk> walks = {
        {"five steps, then Next wraps to step 0 without a check", noSetup, {nextTimes(5)},
         {"rescan", "pages.reset", "drives.isReady 1", "panel.setKinds 1 1", "highlight 1", "page 1",
          "panel.setSourceDisk", "highlight 2", "page 2", "panel.setTargetDisk #2  (196 MB)", "highlight 3", "page 3",
          "panel.setOptions", "highlight 4", "pages.setKinds 1 1 0", "page 4", "page 0"},
         {}, 0, nullptr},
        {"back from the source step highlights and clears the copy-type row", noSetup, {next(), back()},
         {"page 1", "page 0", "panel.clearKinds", "highlight 0"}, {}, 0, nullptr},
        {"back from the options step clears the target row", noSetup, {nextTimes(3), back()},
         {"page 3", "page 2", "panel.clearTarget", "highlight 2"}, {}, 2, nullptr},
        {"back on step 0 does nothing", noSetup, {back()}, {}, {"page 0", "highlight 0"}, 0, nullptr},
        {"source window first = last = size - 1 passes", noSetup,
         {nextTimes(3), sourceWindow(kSourceSectors - 1, kSourceSectors - 1), next()}, {"page 4"},
         {"invalidSectorRange"}, 4,
         [](Ctx& c) {
             // The highest valid sector is 199999, because the bounds are inclusive; a window with
             // both ends there covers exactly one sector. The next row uses 200000 and is refused.
             EXPECT_TRUE(c.app->choice().sourceWindowOn);
             EXPECT_EQ(c.app->choice().sourceWindowFirst, kSourceSectors - 1);
         }},
        {"source window first = size fails", noSetup,
         {nextTimes(3), sourceWindow(kSourceSectors, kSourceSectors), next()}, {"invalidSectorRange"}, {"page 4"}, 3,
         nullptr},
        {"source window first > last fails", noSetup, {nextTimes(3), sourceWindow(10, 9), next()},
         {"invalidSectorRange"}, {"page 4"}, 3, nullptr},
        {"partition source without a partition: the drive's size is the limit",
         [](Ctx& c) {
             // sourcePartition keeps its -1, so no source partition is chosen and the limit is the
             // whole drive, 0 to 199999. The target side does get a partition, so that the walk
             // gets past the target step.
             c.pages().kindSource = c.pages().kindTarget = CopyKind::Partition;
             c.pages().partitions = {0};
             c.pages().targetPartition = 0;
         },
         {nextTimes(3), sourceWindow(0, kSourceSectors - 1), next()}, {"page 4"}, {"invalidSectorRange"}, 4, nullptr},
        {"partition source: the partition's size is the limit",
         [](Ctx& c) {
             c.pages().kindSource = c.pages().kindTarget = CopyKind::Partition;
             // Partition 0 has 100000 sectors, so its last valid sector is 99999. The window's end
             // of 100000 fails although the drive itself is twice as large.
             c.pages().sourcePartition = 0;
             c.pages().partitions = {0};
             c.pages().targetPartition = 0;
         },
         {nextTimes(3), sourceWindow(0, kPart0Size), next()}, {"invalidSectorRange"}, {"page 4"}, 3, nullptr},
        {"target window up to the largest target passes",
         [](Ctx& c) { c.pages().drives = {1, 2}; },
         {nextTimes(3), targetWindow(0, kTarget1Sectors - 1), next()}, {"pages.setKinds 1 1 1", "page 4"},
         {"invalidSectorRange"}, 4, nullptr},
        {"target window past the largest target fails",
         [](Ctx& c) { c.pages().drives = {1, 2}; },
         {nextTimes(3), targetWindow(0, kTarget1Sectors), next()}, {"invalidSectorRange"}, {"page 4"}, 3, nullptr},
        {"targets on distinct drives: option 5 on", [](Ctx& c) { c.pages().drives = {1, 2}; }, {nextTimes(3)},
         {"page 3"}, {}, 3,
         [](Ctx& c) {
             // The option is on because drives 1 and 2 differ from each other and from source
             // drive 0. The two rows that follow break one of these conditions each.
             EXPECT_EQ(c.pages().isOptionSet(WizardOption::DifferentDrives), 1u);
             // Start values that the checks below do not expect, so a getter that leaves its
             // outputs alone is noticed.
             u64 f = 1, l = 0;
             c.pages().targetWindow(&f, &l);
             EXPECT_EQ(f, 0u);
             // With targets of 400000 and 300000 sectors the default window spans the larger one,
             // 0 to 399999.
             EXPECT_EQ(l, kTarget1Sectors - 1);
             c.pages().sourceWindow(&f, &l);
             EXPECT_EQ(l, kSourceSectors - 1);
         }},
        {"a target drive chosen twice: option 5 off", [](Ctx& c) { c.pages().drives = {1, 1}; }, {nextTimes(3)},
         {"page 3"}, {}, 3,
         [](Ctx& c) { EXPECT_EQ(c.pages().isOptionSet(WizardOption::DifferentDrives), 0u); }},
        {"source drive as target: option 5 off",
         [](Ctx& c) {
             // The source is drive 0 by default. Both target fields have to be set, because the
             // fake does not derive the list of drives from the single index or the reverse.
             c.pages().target = 0;
             c.pages().drives = {0};
         },
         {nextTimes(3)}, {"page 3"}, {}, 3,
         [](Ctx& c) { EXPECT_EQ(c.pages().isOptionSet(WizardOption::DifferentDrives), 0u); }},
        {"disk to disk, sector 3 all zero: option 27 stays disabled and off", noSetup, {nextTimes(3)}, {"page 3"}, {},
         3,
         [](Ctx& c) {
             EXPECT_FALSE(c.pages().isOptionEnabled(WizardOption::RemoveMediaDirect));
             EXPECT_EQ(c.pages().isOptionSet(WizardOption::RemoveMediaDirect), 0u);
             // This option is on and locked at the same time: the step sets it and the user cannot
             // change it here.
             EXPECT_EQ(c.pages().isOptionSet(WizardOption::CopyAll), 1u);
             EXPECT_FALSE(c.pages().isOptionEnabled(WizardOption::CopyAll));
             // isOptionSet returns the stored value and not a yes or no, so this option answers
             // 256 and not 1.
             EXPECT_EQ(c.pages().isOptionSet(WizardOption::Value256), 256u);
         }},
        {"disk to disk, data in sector 3: option 27 enabled, off",
         [](Ctx& c) { c.drives->disks[0] = makeDisk(kSourceSectors, {}, true, "src3"); }, {nextTimes(3)},
         {"page 3"}, {}, 3,
         [](Ctx& c) {
             // Data in sector 3 only makes the option available; it remains off until someone sets
             // it.
             EXPECT_TRUE(c.pages().isOptionEnabled(WizardOption::RemoveMediaDirect));
             EXPECT_EQ(c.pages().isOptionSet(WizardOption::RemoveMediaDirect), 0u);
         }},
        {"disk to partition, data in sector 3: option 27 disabled",
         [](Ctx& c) {
             // Same source disk as in the row before. Only the target kind differs, which shows
             // that both ends must be whole disks for the option to become available.
             c.drives->disks[0] = makeDisk(kSourceSectors, {}, true, "src3");
             c.pages().kindTarget = CopyKind::Partition;
             c.pages().partitions = {0};
             c.pages().targetPartition = 0;
         },
         {nextTimes(3)}, {"panel.setTargetPartition", "page 3"}, {}, 3,
         [](Ctx& c) { EXPECT_FALSE(c.pages().isOptionEnabled(WizardOption::RemoveMediaDirect)); }},
        {"image target: the source step starts the estimate and advances by itself",
         [](Ctx& c) { c.pages().kindTarget = CopyKind::Image; }, {nextTimes(2)},
         {"page 1", "panel.setSourceDisk", "highlight 2", "startImageEstimate device"}, {"page 2"}, 2, nullptr},
        {"image target: the image-target check's reason is shown",
         [](Ctx& c) {
             // The fake's reason is 0x1003 by default, which is 4099 in decimal, the number
             // expected in the error line.
             c.pages().kindTarget = CopyKind::Image;
             c.pages().targetCheckPasses = false;
         },
         {nextTimes(2), next()}, {"imageTargetCheck", "imageTargetError 4099"}, {"page 3"}, 2, nullptr},
        {"image target: a refused name fails without a message",
         [](Ctx& c) {
             c.pages().kindTarget = CopyKind::Image;
             // A name that is not ready stops the step before imageTargetCheck is asked, as the
             // absent list shows.
             c.pages().targetNameReady = false;
         },
         {nextTimes(2), next()}, {}, {"imageTargetCheck", "page 3"}, 2, nullptr},
        {"drives not ready: the start-wait dialog, then the step without a new scan",
         [](Ctx& c) { c.drives->ready = false; },
         {next(), mark("--"),
          [](Ctx& c) {
              // Plays the part of the wait dialog: the drives become ready, then the stored
              // callback resumes the interrupted Next. The controller asks for readiness again,
              // which is the "drives.isReady 1" after the separator.
              c.drives->ready = true;
              c.dialogs->readyCallback->next();
          }},
         {"rescan", "pages.reset", "drives.isReady 0", "startWait", "--", "drives.isReady 1", "panel.setKinds 1 1",
          "page 1"},
         {}, 1, [](Ctx& c) { EXPECT_EQ(c.journal->count("rescan"), 1u); }},
        {"no source drive chosen", [](Ctx& c) { c.pages().source = -1; }, {nextTimes(2)}, {"noSourceDrive"},
         {"page 2"}, 1, nullptr},
        {"no source partition chosen",
         [](Ctx& c) {
             c.pages().kindSource = CopyKind::Partition;
             // The same missing index as in the row before, but with partitions as the source kind
             // the message is the one for an item, not the one for a drive.
             c.pages().source = -1;
         },
         {nextTimes(2)}, {"noSourceItem"}, {"page 2"}, 1, nullptr},
        {"image source without a chosen image fails silently",
         [](Ctx& c) {
             c.pages().kindSource = CopyKind::Image;
             c.pages().imageReady = false;
         },
         {nextTimes(2)}, {}, {"noSourceItem", "page 2"}, 1, nullptr},
        {"a source drive of 2^32 sectors is too large",
         [](Ctx& c) { c.drives->disks[0] = Disk::create(makeRef<HugeDevice>(), str("huge")); }, {nextTimes(2)},
         {"diskTooLarge"}, {"page 2"}, 1, nullptr},
        {"a first target drive of 2^32 sectors is too large",
         [](Ctx& c) { c.drives->disks[1] = Disk::create(makeRef<HugeDevice>(), str("huge")); }, {nextTimes(3)},
         {"diskTooLarge"}, {"page 3"}, 2, nullptr},
        {"an image source on a huge drive passes",
         [](Ctx& c) {
             // The same huge drive that is refused as a disk source. With an image as the source
             // its size is not held against the limit.
             c.drives->disks[0] = Disk::create(makeRef<HugeDevice>(), str("huge"));
             c.pages().kindSource = CopyKind::Image;
         },
         {nextTimes(2)}, {"page 2"}, {"diskTooLarge"}, 2, nullptr},
        {"no target drive chosen", [](Ctx& c) { c.pages().target = -1; }, {nextTimes(3)}, {"noTargetDrive"},
         {"page 3"}, 2, nullptr},
        {"hosted: source and target on one disk are refused",
         [](Ctx& c) {
             c.platform->hosted = true;
             // Registers two separate Disk objects as one physical disk. The platform must also be
             // hosted for a refusal; the native row further down uses the same pair and passes.
             c.platform->sameDisks.insert({c.disk(0).get(), c.disk(1).get()});
         },
         {nextTimes(3)}, {"setTargetShowVolumes 1", "sameDisk"}, {"page 3"}, 2, nullptr},
        {"hosted: two chosen partitions on one disk pass",
         [](Ctx& c) {
             c.platform->hosted = true;
             c.platform->sameDisks.insert({c.disk(0).get(), c.disk(1).get()});
             // With a partition chosen on each side the pair is accepted, although the platform
             // still reports one disk for both.
             c.pages().kindSource = c.pages().kindTarget = CopyKind::Partition;
             c.pages().sourcePartition = 0;
             c.pages().partitions = {0};
             c.pages().targetPartition = 0;
         },
         {nextTimes(3)}, {"page 3"}, {"sameDisk"}, 3,
         [](Ctx& c) {
             EXPECT_EQ(c.pages().isOptionSet(WizardOption::ShadowFallback), 1u);
             EXPECT_EQ(c.pages().isOptionSet(WizardOption::ShadowFirst), 0u);
         }},
        {"hosted, partition kinds: back to the source step takes the target's partition box",
         [](Ctx& c) {
             // Going back hands the target page's partition box over to the source page. The fake
             // answers true for the target, hence the 1 in "setSourceShowPartitions 1".
             c.platform->hosted = true;
             c.pages().kindSource = c.pages().kindTarget = CopyKind::Partition;
             c.pages().sourcePartition = 0;
             c.pages().partitions = {0};
             c.pages().targetPartition = 0;
         },
         {nextTimes(2), back()}, {"page 2", "page 1", "setSourceShowPartitions 1", "panel.clearSource", "highlight 1"},
         {}, 1, nullptr},
        {"native: one disk for both is no refusal here",
         [](Ctx& c) { c.platform->sameDisks.insert({c.disk(0).get(), c.disk(1).get()}); }, {nextTimes(3)},
         {"page 3"}, {"sameDisk"}, 3, nullptr},
        {"a target larger than every source area: the resize dialog",
         [](Ctx& c) {
             c.app->setAreaAnalyzer([](const Ref<Medium>&) {
                 // The areas add up to 2048 + 100000 + 97952 = 200000 sectors, fewer than the
                 // 400000 of the target, so there is room to grow into and the dialog is offered.
                 return areasOf({{AreaInfo::kBootArea, 2048}, {AreaInfo::kVolume, 100000}, {AreaInfo::kGap, 97952}});
             });
         },
         {nextTimes(3), startAnalysis()}, {"checkVolumes", "resizeDialog 1"}, {"confirmCopyStart"}, 3,
         [](Ctx& c) { EXPECT_EQ(c.dialogs->resizeSmallest, kTarget1Sectors); }},
        {"a target of exactly the source's areas: no resize dialog",
         [](Ctx& c) {
             c.app->setAreaAnalyzer([](const Ref<Medium>&) {
                 // Here the sum is 2048 + 300000 + 97952 = 400000, equal to the target. Equality
                 // leaves nothing to distribute, so the walk goes straight on to the confirmation.
                 return areasOf({{AreaInfo::kBootArea, 2048}, {AreaInfo::kVolume, 300000}, {AreaInfo::kGap, 97952}});
             });
         },
         {nextTimes(3), startAnalysis()}, {"checkVolumes", "checkVolumes", "confirmCopyStart"}, {"resizeDialog 1"}, 3,
         [](Ctx& c) { EXPECT_FALSE(c.app->choice().resize); }},
        {"the smallest of several targets decides the resize dialog",
         [](Ctx& c) {
             // The source areas fill the 300000 sectors of drive 2 exactly. Measured against drive
             // 1 with its 400000 the dialog would appear, so its absence shows that the smallest
             // target counts.
             c.pages().drives = {1, 2};
             c.app->setAreaAnalyzer(
                 [](const Ref<Medium>&) { return areasOf({{AreaInfo::kVolume, kTarget2Sectors}}); });
         },
         {nextTimes(3), startAnalysis()}, {"confirmCopyStart"}, {"resizeDialog 2"}, 3, nullptr},
        {"the resize answer with a list goes to the confirmation as edited",
         [](Ctx& c) {
             c.app->setAreaAnalyzer([](const Ref<Medium>&) { return areasOf({{AreaInfo::kVolume, 1000}}); });
         },
         {nextTimes(3), startAnalysis(),
          [](Ctx& c) { c.app->setResize(true, c.dialogs->resizeAreas); }},
         {"resizeDialog 1", "checkVolumes", "confirmCopyStart"}, {}, 3,
         [](Ctx& c) {
             // The list that came back through setResize is marked as edited in the confirmation,
             // and the choice remembers that a resize is wanted.
             EXPECT_TRUE(c.dialogs->confirmed.areasEdited);
             EXPECT_TRUE(c.app->choice().resize);
         }},
        {"image restore to a larger target: the restore question",
         [](Ctx& c) {
             c.pages().kindSource = CopyKind::Image;
             Ref<FakeImageFacts> facts = makeRef<FakeImageFacts>();
             facts->valid = true;
             // One sector less than the 400000 of the target, the smallest difference that still
             // counts as a larger target.
             facts->contentSectors = kTarget1Sectors - 1;
             c.pages().image = ImageDescriptor::create(facts);
             // The fake stage does not touch the choice by itself, so this callback puts the
             // chosen image there during checkVolumes, before the controller goes on to decide
             // about the restore question.
             c.stages->onCheckVolumes = [&c] { c.app->choice().sourceImage = c.pages().image; };
         },
         {nextTimes(3), startAnalysis()}, {"panel.setSourceImage img-src", "askImageRestoreMode 470 1"},
         {"confirmCopyStart"}, 3, nullptr},
        {"image restore whose image has no resize data: straight to the confirmation",
         [](Ctx& c) {
             c.pages().kindSource = CopyKind::Image;
             Ref<FakeImageFacts> facts = makeRef<FakeImageFacts>();
             // The target is far larger than 1000 sectors, but valid stays false, so getGeometry
             // fails and the question is not asked.
             facts->contentSectors = 1000;
             c.pages().image = ImageDescriptor::create(facts);
             c.stages->onCheckVolumes = [&c] { c.app->choice().sourceImage = c.pages().image; };
         },
         {nextTimes(3), startAnalysis()}, {"confirmCopyStart"}, {"askImageRestoreMode 470 1"}, 3,
         [](Ctx& c) {
             EXPECT_FALSE(c.app->choice().resize);
             EXPECT_EQ(c.dialogs->confirmed.sourceImage, c.pages().image);
         }},
        {"the start answer: native copy setup", noSetup,
         {nextTimes(3), [](Ctx& c) { c.app->startConfirmed(true, true); }}, {"setupCopy"}, {"startVolumeLocking 1 1"},
         3, nullptr},
        {"the start answer hosted: no lock on an image side",
         [](Ctx& c) {
             // The two numbers in "startVolumeLocking 1 0" are the source and the target. Both
             // answers were given as true, but the target is an image and so gets no lock.
             c.platform->hosted = true;
             c.pages().kindTarget = CopyKind::Image;
         },
         {next(), [](Ctx& c) { c.app->startConfirmed(true, true); }}, {"startVolumeLocking 1 0"}, {"setupCopy"}, 1,
         nullptr},
        {"pause while copying leaves the pause out of the run time", noSetup,
         {nextTimes(4), runningTask(kTaskStateCopying), pauseRequest(),
          [](Ctx&) { Clock::advance(60000); }, [](Ctx& c) { c.app->answerPause(true); }},
         {"task.pause", "holdProgress", "askAbortCopy 0", "resumeProgress", "task.resume"}, {"askAbortPostCopy"}, 4,
         [](Ctx& c) {
             // The clock moved 60000 ms during the pause, yet the elapsed time is 0: on resuming,
             // the start time was moved forward by the length of the pause.
             EXPECT_EQ(static_cast<u32>(Clock::nowMs()) - c.app->run().startTime, 0u);
             EXPECT_TRUE(c.app->timer()->isRunning());
         }},
        {"pause while verifying: the post-copy question, abort stops the task", noSetup,
         {nextTimes(4), runningTask(kTaskStateVerifying), pauseRequest(), [](Ctx& c) { c.app->abortPostCopy(); }},
         {"task.pause", "askAbortPostCopy", "task.stop"}, {"askAbortCopy 0"}, 4, nullptr},
        {"pause while preparing: the copy question", noSetup,
         {nextTimes(4), runningTask(kTaskStatePreparing), pauseRequest()}, {"askAbortCopy 0"}, {"askAbortPostCopy"}, 4,
         nullptr},
        {"close on a running copy pauses it", noSetup, {nextTimes(4), runningTask(kTaskStateCopying), closeRequest()},
         {"task.pause", "askAbortCopy 0"}, {"askQuitProgram"}, 4, nullptr},
        {"close with a finished task asks to quit", noSetup,
         {nextTimes(4), runningTask(kTaskStateIdle), [](Ctx& c) { c.task->done = true; }, closeRequest()},
         {"askQuitProgram"}, {"task.pause"}, 4, nullptr},
        {"close before any copy asks to quit", noSetup, {closeRequest()}, {"askQuitProgram"}, {}, 0, nullptr},
    };
    for (const Walk& w : walks) {
        SCOPED_TRACE(w.name);
        Ctx& c = begin();
        {
            // Held for all actions and checks of a walk, and released by this inner scope before
            // TearDown takes the lock itself.
            AppLock lock;
            w.setup(c);
            for (const Action& a : w.actions) a(c);
            // A missing line is reported without ending the test, so the remaining checks of this
            // walk and the later walks still run.
            expectInOrderLines(*c.journal, w.inOrder);
            for (const std::string& line : w.absent) EXPECT_FALSE(c.journal->has(line)) << w.name << ": " << line;
            EXPECT_EQ(c.app->choice().step, w.finalStep) << w.name;
            if (w.check) w.check(c);
        }
        // The framework calls these two once per test, not once per row. Doing it by hand gives
        // each walk a new controller and new fakes, and leaves a running driver for the
        // framework's last TearDown.
        TearDown();
        SetUp();
    }
}

// The work runs without the application lock, the completion under it.
TEST_F(WizardAppTest, ThreadCallRunsTheCompletionUnderTheLock) {
    struct Target : public virtual Object {
        // Both start at zero, so a wait returns only after the matching function has run in the
        // other thread or in the one that runs the completion.
        Ref<Sem> workDone = Sem::create(0), completed = Sem::create(0);
        void work() { workDone->post(); }
        void completion() { completed->post(); }
    };
    const Ref<Target> t = makeRef<Target>();
    Ref<Thd> thread;
    {
        AppLock lock;
        // Started with the lock held, so the completion cannot get in before this scope ends.
        thread = runInThread(t.get(), &Target::work, &Target::completion);
        ASSERT_TRUE(thread);
        // The work finishes while this thread holds the lock; the completion waits.
        t->workDone->wait();
        // The work is known to be done here, so the lock is what holds the completion back.
        EXPECT_FALSE(t->completed->tryWait());
    }
    // Must stay outside the locked scope: waiting here with the lock held would block for good,
    // because the completion needs that lock.
    t->completed->wait();
    thread->join();
}

TEST(AreaVolumeSizeFits, BothSidesOfTheRule) {
    // The sizes add up to 2048 + 5000 + 952 = 8000. The rule is strict: 8000 does not fit, 8001
    // does.
    const Ref<AreaInfoList> areas = areasOf({{AreaInfo::kBootArea, 2048}, {AreaInfo::kVolume, 5000}, {AreaInfo::kGap, 952}});
    EXPECT_FALSE(areaVolumeSizeFits(*areas, 8000));
    EXPECT_TRUE(areaVolumeSizeFits(*areas, 8001));
    EXPECT_FALSE(areaVolumeSizeFits(*AreaInfoList::create(), 0));
    // The sum overflows: the largest u64 plus 2 wraps to 1. Compared plainly, the target would
    // look far larger than the areas, so the rule has to catch the wrap and answer false.
    EXPECT_FALSE(areaVolumeSizeFits(*areasOf({{AreaInfo::kVolume, ~u64(0)}, {AreaInfo::kGap, 2}}), ~u64(0)));
}

// The engine's own analysis of a disk: a target of the source's size offers no resize,
// one sector more does.
TEST(AreaVolumeSizeFits, EngineAnalysisOfASourceDisk) {
    const Ref<Disk> source = makeDisk(kSourceSectors, {{kPart0Start, kPart0Size, 0x83}});
    const Ref<AreaInfoList> areas = MultiSievraTask::analyzeAreas(Medium::create(source, Medium::kWholeDevice));
    ASSERT_TRUE(areas);
    ASSERT_GE(areas->size(), 2u);
    // Together with the next line this pins the total: the engine's areas must add up to exactly
    // 200000 sectors, with no part of the disk left out or counted twice.
    EXPECT_FALSE(areaVolumeSizeFits(*areas, kSourceSectors));
    EXPECT_TRUE(areaVolumeSizeFits(*areas, kSourceSectors + 1));
}

TEST_F(WizardAppTest, EndShowsTheFinalScreenOnce) {
    Ctx& c = begin();
    // Set after begin(), so the application started as native and only the end sees a hosted
    // platform.
    c.platform->hosted = true;
    AppLock lock;
    const Ref<Container> content = c.app->content();
    c.app->end();
    c.app->end();
    // A second end() must not build another screen. The two machine calls below are repeated each
    // time, which is why they are counted twice.
    EXPECT_EQ(c.journal->count("createFinalScreen"), 1u);
    EXPECT_EQ(c.journal->count("command 32770"), 2u);
    EXPECT_EQ(c.journal->count("stopHostDrives"), 2u);
    // The content is rebuilt as logo, final screen and a strip 40 high, in that order, and the
    // second call must not add to it.
    ASSERT_EQ(content->childCount(), 3u);
    EXPECT_EQ(content->child(0), c.screens->logo);
    EXPECT_EQ(content->child(1), c.app->finalScreen());
    EXPECT_EQ(content->child(2)->preferredSize().h, 40);
}

TEST_F(WizardAppTest, RestartGoesBackToStepZeroWithTheDefaults) {
    Ctx& c = begin();
    AppLock lock;
    c.app->next(true);
    c.app->next(true);
    c.pages().setOption(WizardOption::Verify, 1);
    // Moves two options away from their defaults, so that the checks at the end show the restart
    // putting them back.
    c.pages().setOption(WizardOption::SourceBitsFirst + 6, 1);
    c.journal->clear();
    c.app->restart();
    expectInOrderLines(*c.journal,
                  {"drives.reset", "pages.reset", "page 0", "panel.clearSource", "panel.clearTarget",
                   "panel.clearOptions", "panel.clearKinds", "highlight 0", "setSourceIndex -1", "setTargetIndex -1",
                   "setSourcePartitionIndex -1", "setTargetPartitionIndex -1", "pages.setKinds 1 1 0"});
    EXPECT_EQ(c.app->choice().step, 0u);
    // The fake records setSourceIndex but goes on answering 0, so this -1 comes from the
    // controller's own reset and not from the pages.
    EXPECT_EQ(c.app->choice().sourceDrive, -1);
    // FakePages::reset only writes a journal line, so the defaults seen here were set by the
    // controller option by option.
    EXPECT_EQ(c.pages().isOptionSet(WizardOption::Verify), 0u);
    EXPECT_EQ(c.pages().isOptionSet(WizardOption::SourceBitsFirst), 1u);
    EXPECT_EQ(c.pages().isOptionSet(WizardOption::SourceBitsFirst + 6), 0u);
    EXPECT_EQ(c.pages().isOptionSet(WizardOption::TargetBitsFirst + 5), 1u);
    EXPECT_EQ(c.pages().isOptionSet(WizardOption::Value256), 256u);
}

TEST_F(WizardAppTest, StatusLineOfTheOptionsStep) {
    Ctx& c = begin();
    AppLock lock;
    c.app->next(true);
    c.app->next(true);
    c.app->next(true);
    // Set while the options step is showing, because the status line is put together by the Next
    // that leaves this step.
    c.pages().setOption(WizardOption::FastMode, 1);
    c.pages().setOption(WizardOption::UsedBlocks, 1);
    c.app->next(true);
    // The on and off words and the verify label come from the text table, so the expectation holds
    // for whichever language is active. The other labels are fixed.
    const std::string on = txt(uiText(TXT_ON)), off = txt(uiText(TXT_OFF)), verify = txt(uiText(TXT_OPTION_VERIFY));
    EXPECT_EQ(c.screens->panel->options,
              "Fast=" + on + "  |  Rescue=" + off + "  |  " + verify + "=" + off + "  |  Sievra=" + on);
}

}  // namespace
