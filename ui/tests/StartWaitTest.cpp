// The start-wait dialog on the virtual clock.
#include "UiTestKit.h"

#include "runtime/gui/Keyboard.h"

namespace {

using uitest::text;
using uitest::UiTest;

// Checks that the start-wait dialog polls a readiness source once per 1000 units of virtual time
// and, at the first tick that finds it ready, closes and runs the callback once. Tests open the
// dialog with a named callback, flip the shared registry's flag and advance the clock. The log
// then shows whose callback ran and how often.
class FakeRegistry : public DriveReadiness {
public:
    bool isReady() override { return ready; }
    bool ready = false;
};

class CountingCallback : public ReadyCallback {
public:
    CountingCallback(std::string who, uitest::CallLog* log) : who_(std::move(who)), log_(log) {}
    void next() override { log_->add(who_ + ".next"); }

private:
    std::string who_;
    uitest::CallLog* log_;
};

class StartWaitTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        registry = makeRef<FakeRegistry>();
    }
    void open(const char* who) {
        AppLock lock;
        showStartWait(main, makeRef<CountingCallback>(who, &log), registry);
    }
    // An empty slot and a hidden dialog both count as not shown.
    bool dialogShown() {
        AppLock lock;
        return startWaitDialog() && startWaitDialog()->isShown();
    }
    // Searches the driver's components by title, because the slot holds one dialog and could not
    // reveal a second. Frames without a title are skipped.
    size_t waitDialogsShown() {
        size_t n = 0;
        for (const auto& c : ui->components())
            if (Ref<Frame> f = refCast<Frame>(c); f && f->title() && f->title()->str() == text(TXT_START_WAIT_TITLE))
                ++n;
        return n;
    }
    Ref<FakeRegistry> registry;
};

TEST_F(StartWaitTest, ClosesAndRepeatsTheStepAtTheFirstTickAfterTheRegistryIsReady) {
    open("wizard");
    EXPECT_TRUE(dialogShown());
    EXPECT_TRUE(ui->findByText(text(TXT_START_WAIT_LINE_1)));
    EXPECT_TRUE(ui->findByText(text(TXT_START_WAIT_LINE_2)));
    ui->advance(3000);
    EXPECT_TRUE(log.calls.empty());
    EXPECT_TRUE(dialogShown());
    ui->advance(500);
    registry->ready = true;  // between two ticks
    // The clock now stands at 3999, one short of the fourth tick, so readiness set at 3500 must
    // still be unnoticed.
    ui->advance(499);
    EXPECT_TRUE(log.calls.empty());
    ui->advance(1);
    EXPECT_EQ(log.calls, std::vector<std::string>{"wizard.next"});
    EXPECT_FALSE(dialogShown());
    {
        AppLock lock;
        EXPECT_FALSE(startWaitTimer()->isRunning());
    }
    // Five more periods with the registry still ready would expose a timer left running.
    ui->advance(5000);
    EXPECT_EQ(log.calls.size(), 1u);
}

TEST_F(StartWaitTest, TheUserCannotEndTheWait) {
    open("wizard");
    ASSERT_TRUE(ui->pressCode(KeyCode::Escape));
    ASSERT_TRUE(ui->pressCode(KeyCode::Enter));
    // Two ticks pass, so a key that had ended the wait would show by now.
    ui->advance(2000);
    EXPECT_TRUE(dialogShown());
    EXPECT_TRUE(log.calls.empty());
}

TEST_F(StartWaitTest, ASecondCallKeepsOneDialogAndOneTimerAndRunsTheNewCallback) {
    open("first");
    Ref<WinTimer> timer;
    Ref<StdDialog> dialog;
    {
        AppLock lock;
        timer = startWaitTimer();
        dialog = startWaitDialog();
    }
    ui->advance(1500);
    open("second");
    {
        AppLock lock;
        EXPECT_EQ(startWaitTimer().get(), timer.get());
        EXPECT_EQ(startWaitDialog().get(), dialog.get());
    }
    EXPECT_EQ(waitDialogsShown(), 1u);
    registry->ready = true;
    // The second call came at 1500 and the tick falls at 2000. A restarted timer would not fire
    // before 2500.
    ui->advance(500);  // the first call's timer keeps its rhythm
    EXPECT_EQ(log.calls, std::vector<std::string>{"second.next"});
    ui->advance(3000);
    EXPECT_EQ(log.calls.size(), 1u);
    EXPECT_FALSE(dialogShown());
}

TEST_F(StartWaitTest, AWaitAfterAnEndedOneOpensAFreshDialog) {
    open("first");
    registry->ready = true;
    ui->advance(1000);
    // Reset so that the second wait does not find the registry ready from the start.
    registry->ready = false;
    open("second");
    EXPECT_TRUE(dialogShown());
    registry->ready = true;
    ui->advance(1000);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"first.next", "second.next"}));
    EXPECT_EQ(waitDialogsShown(), 0u);
}

TEST_F(StartWaitTest, ScreenMatchesTheReference) {
    open("wizard");
    compareScreen("dialog-showStartWait.png");
}

}  // namespace
