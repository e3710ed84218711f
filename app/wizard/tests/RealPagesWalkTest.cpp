// The controller's scripted walks on the program's own page set: the user presses the
// page set's buttons and keys, the selection pages list the registry's drives, and the
// options page holds what the controller presets. Dialogs, panel, machine and copy
// stages are the recording stand-ins, so the journal shows the controller's answers.
#include <gtest/gtest.h>

#include <thread>

#include "app/DriveRegistry.h"
#include "app/wizard/tests/WizardFakes.h"
#include "runtime/gui/Keyboard.h"
#include "runtime/gui/UiDriver.h"
#include "ui/help/HelpViewer.h"

using namespace wizardtest;

namespace {

// These numbers reach the journal as they are: two disks give "panel.setKinds 1 1", two partitions
// "panel.setKinds 2 2".
constexpr s32 kDisk = 1, kPartition = 2, kImage = 3;

// Everything one walk works on. The journal has to stay the first member: members are initialised
// in the order they are declared, and each fake is built with it so that all of them write into
// one sequence. The application stays empty until begin() creates it.
struct Ctx {
    Ref<Journal> journal = makeRef<Journal>();
    Ref<FakeScreens> screens = makeRef<FakeScreens>(journal);
    Ref<FakeDialogs> dialogs = makeRef<FakeDialogs>(journal);
    Ref<FakePlatform> platform = makeRef<FakePlatform>(journal);
    Ref<FakeDrives> drives = makeRef<FakeDrives>(journal);
    Ref<FakeStages> stages = makeRef<FakeStages>(journal);
    Ref<WizardApp> app;
    // Dereferences the real page set without a check, so it may be called only after begin() has
    // started the application.
    WizardPages& pages() { return *screens->real; }
};

// One step of a walk: a click, a key, or a choice made on a page.
using Action = std::function<void(Ctx&, UiDriver&)>;

// Takes a getter instead of a button, because the walk table is built before begin() has created
// the pages. The button is looked up when the action runs, on the page set of the current walk.
Action click(Ref<TextButton> (*which)(WizardPages&)) {
    return [which](Ctx& c, UiDriver& ui) {
        Ref<TextButton> b;
        {
            // The lock covers only the lookup. It is released before the click and the wait for
            // idle, so that event handling which needs the same lock can go on.
            AppLock lock;
            b = which(c.pages());
        }
        // A failed ASSERT leaves only this lambda. The walk goes on with its next action, so one
        // missed click can show up as several failures.
        ASSERT_TRUE(ui.click(b));
        ui.waitIdle();
    };
}
Ref<TextButton> nextButton(WizardPages& p) { return p.nextButton(); }
Ref<TextButton> backButton(WizardPages& p) { return p.backButton(); }
Ref<TextButton> actionButton(WizardPages& p) { return p.actionButton(); }

Action clickNext() { return click(nextButton); }
Action clickBack() { return click(backButton); }
Action clickAction() { return click(actionButton); }
Action key(u32 code) {
    return [code](Ctx&, UiDriver& ui) {
        ASSERT_TRUE(ui.pressCode(code));
        ui.waitIdle();
    };
}
// Runs f under the lock and waits for idle only after releasing it, so the next action sees the
// effects of what f changed.
Action onPages(std::function<void(WizardPages&)> f) {
    return [f](Ctx& c, UiDriver& ui) {
        {
            AppLock lock;
            f(c.pages());
        }
        ui.waitIdle();
    };
}
Action chooseKinds(s32 source, s32 target) {
    // Captured by value, since the action runs long after chooseKinds has returned.
    return onPages([=](WizardPages& p) {
        p.copyTypePage()->setSourceKind(source);
        p.copyTypePage()->setTargetKind(target);
    });
}
// The drive is an index in the order in which begin() adds the disks: 0 is "src", 1 is "t1", 2 is
// "t2".
Action chooseSource(s32 drive) {
    return onPages([=](WizardPages& p) { p.setSourceIndex(drive); });
}
Action chooseTarget(s32 drive) {
    return onPages([=](WizardPages& p) { p.setTargetIndex(drive); });
}
// Both indexes count from zero: (false, 0, 1) selects the second partition of disk 0 on the source
// side.
Action choosePartition(bool target, s32 drive, s32 partition) {
    return onPages([=](WizardPages& p) { p.partitionPage(target)->selectPartition(drive, partition); });
}
// Waits until the page set shows page n (the image estimate reports from its thread).
Action waitForPage(s32 n) {
    return [n](Ctx& c, UiDriver& ui) {
        // The yield is the loop's step expression, so it runs after the body's lock is gone. Each
        // turn thus gives the estimate's thread a chance to take the lock and change the page.
        for (bool shown = false; !shown; std::this_thread::yield()) {
            AppLock lock;
            shown = c.pages().currentPage() == n;
        }
        ui.waitIdle();
    };
}
// A copy task running in the given state, shown running on page 4.
Action runningCopy() {
    return [](Ctx& c, UiDriver& ui) {
        {
            AppLock lock;
            // The task is set before the page shows a running copy, both under one lock, so no
            // event can meet a running page without its task.
            c.app->run().copyTask = makeRef<FakeTask>(c.journal);
            c.pages().showCopyRunning();
        }
        ui.waitIdle();
    };
}

// Puts a line of the walk's own into the journal, to divide what came before from what comes
// after.
Action mark(std::string line) {
    return [line](Ctx& c, UiDriver&) {
        AppLock lock;
        c.journal->add(line);
    };
}

// One row of the table. The lines of inOrder must appear in that order, those of absent nowhere.
// The controller's step and the page set's page are separate expectations because each side keeps
// its own count. The check runs with the lock held and may be empty.
struct Walk {
    const char* name;
    std::vector<Action> actions;
    std::vector<std::string> inOrder;
    std::vector<std::string> absent;
    u32 finalStep;
    s32 finalPage;
    std::function<void(Ctx&)> check;
};

// The test calls TearDown and SetUp itself between walks, so both must stand being repeated within
// one test.
class RealPagesWalkTest : public ::testing::Test {
protected:
    void SetUp() override { ui_ = UiDriver::start(); }
    void TearDown() override {
        // After the last walk the framework calls TearDown once more, on a context for which
        // begin() never ran; there is then no application to shut down.
        if (ctx_.app) {
            AppLock lock;
            clearHelpViewer();
            ctx_.app->shutdown();
        }
        // A new context replaces the journal and the fakes, so no state of one walk reaches the
        // next.
        ctx_ = Ctx();
        // begin() adds three disks for every walk; without the reset the second walk would list
        // six.
        DriveRegistry::reset();
        ui_->stop();
    }

    // Disks 0 (two partitions), 1 (one) and 2 (none), in the registry the pages list
    // and in the controller's stand-in; the application started on the real pages.
    Ctx& begin() {
        // The second partition of disk 0 starts right behind the first: 2048 + 100000 = 102048.
        ctx_.drives->disks = {
            makeDisk(200000, {{2048, 100000, 0x83}, {102048, 50000, 0x83}}, false, "src"),
            makeDisk(400000, {{2048, 300000, 0x83}}, false, "t1"),
            makeDisk(300000, {}, false, "t2"),
        };
        // The registry gets the same disk objects in the same order, so an index means the same
        // drive to the pages and to the controller.
        for (const Ref<Disk>& d : ctx_.drives->disks) DriveRegistry::add(d);
        ctx_.screens->realPages = true;
        ctx_.app = WizardApp::create(ctx_.screens, ctx_.dialogs, ctx_.platform, ctx_.drives);
        ctx_.app->setCopyStages(ctx_.stages);
        ctx_.app->start();
        {
            AppLock lock;
            // Fixed answers replace a real estimate. The image walk expects 200000, the answer for
            // a copy not limited to used sectors.
            ctx_.pages().setEstimator([](const Ref<Medium>&, bool usedOnly, bool) -> u64 {
                return usedOnly ? 4096 : 200000;
            });
            // The start writes lines of its own, among them "highlight 0". They are dropped so
            // that the restart walk can only find the one its restart caused.
            ctx_.journal->clear();
        }
        return ctx_;
    }

    Ref<UiDriver> ui_;
    Ctx ctx_;
};

TEST_F(RealPagesWalkTest, ScriptedWalks) {
    const std::vector<Walk> walks = {
        {"disk to disk: five steps by the Next button",
         {clickNext(), chooseSource(0), clickNext(), chooseTarget(1), clickNext(), clickNext()},
         {"rescan", "drives.isReady 1", "panel.setKinds 1 1", "highlight 1", "panel.setSourceDisk", "highlight 2",
          "panel.setTargetDisk #2  (196 MB)", "highlight 3", "panel.setOptions", "highlight 4"},
         {"noSourceDrive", "noTargetDrive", "invalidSectorRange"}, 4, 4,
         [](Ctx& c) {
             WizardPages& p = c.pages();
             EXPECT_EQ(p.targetDrives(), std::vector<u32>{1});
             // The options the controller preset, read back from the page's widgets.
             EXPECT_EQ(p.isOptionSet(WizardOption::CopyAll), 1u);
             EXPECT_FALSE(p.isOptionEnabled(WizardOption::CopyAll));
             EXPECT_EQ(p.isOptionSet(WizardOption::DifferentDrives), 1u);
             EXPECT_EQ(p.isOptionSet(WizardOption::Value256), 0u);
             EXPECT_FALSE(p.isOptionEnabled(WizardOption::RemoveMediaDirect));
             EXPECT_FALSE(p.isOptionEnabled(WizardOption::WriteErrorLimitOn));
             // The start values are wrong on purpose, so a getter that wrote nothing would fail.
             u64 first = 1, last = 0;
             p.sourceWindow(&first, &last);
             EXPECT_EQ(first, 0u);
             // The window's last sector is inclusive: 200000 sectors end at 199999.
             EXPECT_EQ(last, 199999u);
             p.targetWindow(&first, &last);
             EXPECT_EQ(last, 399999u);
             EXPECT_TRUE(p.actionButton()->isVisible());
             EXPECT_FALSE(p.nextButton()->isVisible());
         }},
        {"the source drive cannot be the target",
         {clickNext(), chooseSource(0), clickNext(), chooseTarget(0), clickNext()}, {"noTargetDrive"}, {}, 2, 2,
         [](Ctx& c) { EXPECT_EQ(c.pages().drivePage(true)->forbiddenDrive(), 0); }},
        {"Back by button and the panel row cleared",
         {clickNext(), chooseSource(0), clickNext(), clickBack()}, {"highlight 2", "panel.clearSource", "highlight 1"},
         {}, 1, 1, [](Ctx& c) { EXPECT_EQ(c.pages().sourceIndex(), 0); }},
        {"partition to partition: the source partition is refused on the target side",
         {chooseKinds(kPartition, kPartition), clickNext(), choosePartition(false, 0, 1), clickNext(),
          choosePartition(true, 0, 1), clickNext()},
         {"panel.setKinds 2 2", "panel.setSourcePartition", "noTargetItem"}, {}, 2, 2,
         [](Ctx& c) {
             // The refusal needs the pair of drive and partition, here 0 and 1, as chosen on the
             // source side.
             EXPECT_EQ(c.pages().partitionPage(true)->forbiddenDrive(), 0);
             EXPECT_EQ(c.pages().partitionPage(true)->forbiddenPartition(), 1);
         }},
        {"partition to partition on another drive passes",
         {chooseKinds(kPartition, kPartition), clickNext(), choosePartition(false, 0, 1), clickNext(),
          choosePartition(true, 1, 0), clickNext()},
         {"panel.setSourcePartition", "panel.setTargetPartition", "highlight 3"}, {"noTargetItem"}, 3, 3,
         [](Ctx& c) {
             u64 first = 1, last = 0;
             c.pages().sourceWindow(&first, &last);
             // The window counts from the start of the partition, not of the disk: 50000 sectors
             // end at 49999, although the partition begins at 102048.
             EXPECT_EQ(last, 49999u);
             EXPECT_EQ(c.pages().targetPartitions(), std::vector<s32>{0});
         }},
        {"image target: the estimate waits, then the target page comes up by itself",
         {chooseKinds(kDisk, kImage), clickNext(), chooseSource(0), clickNext(), waitForPage(2)},
         {"panel.setSourceDisk", "highlight 2"}, {"noSourceDrive"}, 2, 2,
         [](Ctx& c) {
             EXPECT_FALSE(c.pages().waitDialog());
             EXPECT_EQ(c.pages().imagePage(true)->estimateA(), 200000u);
             EXPECT_EQ(c.pages().imagePage(true)->forbiddenDrive(), 0);
             // No name yet: Next stays off.
             EXPECT_FALSE(c.pages().nextButton()->isEnabled());
         }},
        {"the action button starts the copy flow, then pauses once",
         {clickNext(), chooseSource(0), clickNext(), chooseTarget(1), clickNext(), clickNext(), clickAction(),
          runningCopy(), clickAction(), clickAction()},
         {"checkVolumes", "task.pause", "askAbortCopy 0"}, {}, 4, 4,
         [](Ctx& c) {
             // The action button is pressed once before runningCopy and twice after it, yet each
             // of these lines may occur only once.
             EXPECT_EQ(c.journal->count("task.pause"), 1u);
             EXPECT_EQ(c.journal->count("checkVolumes"), 1u);
             EXPECT_TRUE(c.pages().pauseAsked());
             EXPECT_FALSE(c.pages().isCopyShownRunning());
         }},
        {"help opens the page's topic; Escape closes it, then asks to quit",
         {clickNext(), key(KeyCode::F1), key(KeyCode::Escape), mark("help closed"), key(KeyCode::Escape)},
         {"help closed", "askQuitProgram"}, {}, 1, 1,
         [](Ctx&) {
             // The topic is still reported after its window has closed, so the two are checked
             // separately.
             EXPECT_EQ(std::string(sv(helpPageShown())), "vantora.srcdrv.en.hlp");
             EXPECT_FALSE(helpWindow()->isShown());
         }},
        {"restart: page 0, the selection pages dropped",
         {clickNext(), chooseSource(2), clickNext(),
          [](Ctx& c, UiDriver&) {
              // The restart is called directly instead of through a button, so the action takes
              // the lock itself.
              AppLock lock;
              c.app->restart();
          }},
         {"drives.reset", "panel.clearKinds", "highlight 0"}, {}, 0, 0,
         [](Ctx& c) {
             EXPECT_FALSE(c.pages().drivePage(false));
             // Drive 2 was chosen before the restart; with the page dropped the index is back at
             // 0.
             EXPECT_EQ(c.pages().sourceIndex(), 0);
             EXPECT_EQ(c.pages().isOptionSet(WizardOption::Verify), 0u);
         }},
    };
    for (const Walk& w : walks) {
        SCOPED_TRACE(w.name);
        Ctx& c = begin();
        // Actions run without the lock, since they take it themselves and wait for the event
        // thread.
        for (const Action& a : w.actions) a(c, *ui_);
        {
            AppLock lock;
            expectInOrderLines(*c.journal, w.inOrder);
            for (const std::string& line : w.absent) EXPECT_FALSE(c.journal->has(line)) << line;
            EXPECT_EQ(c.app->choice().step, w.finalStep);
            EXPECT_EQ(c.pages().currentPage(), w.finalPage);
            if (w.check) w.check(c);
        }
        // Runs after the block above has released the lock, which TearDown takes itself. The SetUp
        // that follows the last walk leaves a driver for the framework's final TearDown to stop.
        TearDown();
        SetUp();
    }
}

}  // namespace
