// The page set over three drives: which page, title, icon and buttons each step shows;
// the selection pages' life; what the target step forbids; buttons and keys as
// requests on the controller; help pages; the action button's pause latch; and the
// image-size estimate before the image target step.
#include <atomic>
#include <thread>

#include "runtime/core/Thread.h"
#include "runtime/gui/Keyboard.h"
#include "ui/dialogs/DialogSlots.h"
#include "ui/wizard/tests/PageSetKit.h"

using namespace pagestest;

namespace {

// The copy kinds passed to kinds() as source or target. Page 1 follows the source kind and page 2
// the target kind, so the tables below vary only the side that the page under test depends on.
constexpr s32 kDisk = 1, kPartition = 2, kImage = 3;

class WizardPagesTest : public PageSetTest {
protected:
    std::string titleText() {
        AppLock lock;
        return std::string(sv(pages->title()->text()));
    }
    // Waits until the interface is idle after the click, so what the click caused, such as an
    // entry in listener->calls, can be checked on the next line. A failed ASSERT here leaves only
    // this helper: the test is marked failed but goes on with its next statement. Callers let
    // their AppLock block end before they click.
    void clickSync(const Ref<Comp>& c) {
        ASSERT_TRUE(ui->click(c));
        ui->waitIdle();
    }
    void key(u32 code) {
        ASSERT_TRUE(ui->pressCode(code));
        ui->waitIdle();
    }
};

// Drives the page set through each page and kind with showPage and setKinds alone; no button is
// clicked, so no controller is needed to turn the pages.
TEST_F(WizardPagesTest, EachPageShowsItsTitleIconAndButtons) {
    const ResourceSet& r = Resources::get();
    struct Row {
        s32 page, source, target;
        TextId title;
        Ref<Image> icon;
        bool back, next, action;
    };
    // The same pair of kinds is read differently by page: with a disk source and a partition
    // target, page 1 would show the disk heading, while page 2 shows the partition one.
    const std::vector<Row> rows = {
        {0, kDisk, kDisk, TXT_TITLE_COPY_TYPE, r.disk.heading32, false, true, false},
        {1, kDisk, kDisk, TXT_TITLE_SOURCE_DISK, r.disk.heading32, true, true, false},
        {1, kPartition, kDisk, TXT_TITLE_SOURCE_PARTITION, r.partition.heading32, true, true, false},
        {1, kImage, kDisk, TXT_TITLE_SOURCE_IMAGE, r.image.heading32, true, true, false},
        {2, kDisk, kDisk, TXT_TITLE_TARGET_DISK, r.disk.heading32, true, true, false},
        {2, kDisk, kPartition, TXT_TITLE_TARGET_PARTITION, r.partition.heading32, true, true, false},
        {2, kDisk, kImage, TXT_TITLE_TARGET_IMAGE, r.image.heading32, true, true, false},
        {3, kDisk, kDisk, TXT_TITLE_OPTIONS, r.optionsHeading, true, true, false},
        {4, kDisk, kDisk, TXT_TITLE_COPY, r.copyTypeHeading, true, false, true},
    };
    build();
    for (const Row& row : rows) {
        SCOPED_TRACE("page " + std::to_string(row.page) + " kinds " + std::to_string(row.source) + "," +
                     std::to_string(row.target));
        kinds(row.source, row.target);
        show(row.page == 0 ? 1 : 0);  // away first, so the switch below happens
        // Page 2 is entered by way of page 1, as in a real run: 0, 1, 2. Pages 3 and 4 are reached
        // straight from page 0.
        if (row.page == 2) show(1);
        show(row.page);
        // Taken only after show() and kinds(), which lock for themselves, and released at the end
        // of each turn of the loop.
        AppLock lock;
        EXPECT_EQ(pages->currentPage(), row.page);
        EXPECT_EQ(std::string(sv(pages->title()->text())), uitest::text(row.title));
        EXPECT_EQ(pages->pageIcon()->image(), row.icon);
        EXPECT_EQ(pages->backButton()->isVisible(), row.back);
        EXPECT_EQ(pages->nextButton()->isVisible(), row.next);
        EXPECT_EQ(pages->actionButton()->isVisible(), row.action);
        // The button's text matters only where the button is visible. A freshly entered page 4
        // must offer Start, not Pause.
        if (row.action) {
            EXPECT_EQ(std::string(sv(pages->actionButton()->text())), uitest::text(TXT_BUTTON_START));
        }
    }
}

// Three stages are told apart by the source index: 0 while there are no selection pages, -1 for a
// new disk page with no row chosen, and the chosen row after that.
TEST_F(WizardPagesTest, SelectionPagesLiveFromTheFirstSourceStepUntilReset) {
    build();
    {
        AppLock lock;
        // Before page 1 was ever shown: nothing exists, neutral answers.
        EXPECT_EQ(pages->sourceIndex(), 0);
        EXPECT_EQ(pages->targetIndex(), 0);
        EXPECT_EQ(pages->sourcePartitionIndex(), -1);
        EXPECT_TRUE(pages->targetDrives().empty());
        EXPECT_TRUE(pages->targetPartitions().empty());
        EXPECT_FALSE(pages->targetRawImage());
        EXPECT_EQ(std::string(sv(pages->sourceImageName())), "");
        // Setting an index with no page to receive it must do no harm, and the loop that follows
        // shows that it creates no page either.
        pages->setSourceIndex(-1);
        for (bool target : {false, true}) {
            EXPECT_FALSE(pages->drivePage(target));
            EXPECT_FALSE(pages->partitionPage(target));
            EXPECT_FALSE(pages->imagePage(target));
        }
    }
    show(1);
    Ref<DriveListView> disk;
    Ref<PartitionSelectPage> partition;
    Ref<ImageSelectPage> image;
    {
        AppLock lock;
        // One entry into page 1 creates all six pages, three kinds for each side, whatever kinds
        // are set at that moment.
        for (bool target : {false, true}) {
            EXPECT_TRUE(pages->drivePage(target));
            EXPECT_TRUE(pages->partitionPage(target));
            EXPECT_TRUE(pages->imagePage(target));
        }
        // These references serve to compare identities later. Holding the old disk page also keeps
        // its object alive past reset(), so a new page cannot come up at the same address and
        // spoil the EXPECT_NE at the end.
        disk = pages->drivePage(false);
        partition = pages->partitionPage(true);
        image = pages->imagePage(true);
        // One choice on a disk page, one on a partition page and one on an image page, to see
        // which of them outlive a return to page 0.
        pages->setSourceIndex(2);
        partition->selectPartition(0, 1);
        image->nameField()->setText(str("monday"));
        EXPECT_EQ(std::string(sv(image->imageName())), "monday");
    }
    // Page 1 again changes nothing.
    show(1);
    {
        AppLock lock;
        EXPECT_EQ(std::string(sv(image->imageName())), "monday");
    }
    // Going back to page 0 and forward again is what clears the image pages; the repeated show(1)
    // above did not.
    show(0);
    show(1);
    {
        AppLock lock;
        // The disk and partition pages and their choices stay; the image pages are
        // set back.
        EXPECT_EQ(pages->drivePage(false), disk);
        EXPECT_EQ(pages->partitionPage(true), partition);
        EXPECT_EQ(pages->imagePage(true), image);
        EXPECT_EQ(pages->sourceIndex(), 2);
        EXPECT_EQ(partition->selectedPartition(), 1);
        EXPECT_EQ(std::string(sv(image->imageName())), "");
        // After reset() the getters give the answers for absent pages again, so the source index
        // drops from 2 to 0 and not to -1.
        pages->reset();
        EXPECT_FALSE(pages->drivePage(false));
        EXPECT_FALSE(pages->imagePage(true));
        EXPECT_EQ(pages->sourceIndex(), 0);
    }
    show(0);
    show(1);
    AppLock lock;
    EXPECT_NE(pages->drivePage(false), disk);
    // A new disk page starts without a choice; the row 2 chosen before the reset is not carried
    // over.
    EXPECT_EQ(pages->sourceIndex(), -1);
}

TEST_F(WizardPagesTest, TheTargetStepForbidsTheSource) {
    struct Row {
        const char* name;
        bool hosted;
        s32 source, target;
        s32 wantDrive, wantPartition;
    };
    // Partition rows choose partition 1 of drive 0 as the source, so 0 and 1 are the forbidden
    // pair. A disk source forbids the drive as a whole and names no partition. In the hosted row
    // the image page must forbid nothing, which is -1 for both.
    const std::vector<Row> rows = {
        {"disk to disk", false, kDisk, kDisk, 0, -1},
        {"partition to partition", false, kPartition, kPartition, 0, 1},
        {"partition to image", false, kPartition, kImage, 0, 1},
        {"partition to image hosted: nothing", true, kPartition, kImage, -1, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new page set for each row, because hosted is given at creation. build() empties the
        // frame first, so it can be called repeatedly in one test.
        build(row.hosted);
        kinds(row.source, row.target);
        show(1);
        {
            AppLock lock;
            // The source has to be chosen before page 2 is shown, since the checks expect that
            // step to know already what to forbid.
            if (row.source == kDisk) pages->setSourceIndex(0);
            else pages->partitionPage(false)->selectPartition(0, 1);
        }
        show(2);
        AppLock lock;
        // No row expects -2, so a value left unset could not pass for an answer.
        s32 drive = -2, part = -2;
        switch (row.target) {
            // For a disk target only the drive is asked for; -1 is filled in so that one
            // comparison serves the whole table.
            case kDisk: drive = pages->drivePage(true)->forbiddenDrive(), part = -1; break;
            case kPartition:
                drive = pages->partitionPage(true)->forbiddenDrive();
                part = pages->partitionPage(true)->forbiddenPartition();
                break;
            default:
                drive = pages->imagePage(true)->forbiddenDrive();
                part = pages->imagePage(true)->forbiddenPartition();
                break;
        }
        EXPECT_EQ(drive, row.wantDrive);
        EXPECT_EQ(part, row.wantPartition);
        if (row.target == kPartition) {
            // The source partition's row cannot be chosen on the target side.
            pages->setTargetIndex(0);
            // Partition 1 of drive 0 is the source itself, so the attempt must leave the target
            // side without a partition, which reads as -1.
            pages->partitionPage(true)->selectPartition(0, 1);
            EXPECT_EQ(pages->targetPartitionIndex(), -1);
        }
    }
}

// The listener only records, so clicking Back or Next turns no page: page 2 stays shown until the
// test itself switches, and the first help check relies on that.
TEST_F(WizardPagesTest, ButtonsAndKeysBecomeRequests) {
    build();
    show(1);
    show(2);
    clickSync(pages->backButton());
    clickSync(pages->nextButton());
    clickSync(pages->closeButton());
    key(KeyCode::Escape);
    // Close appears twice, once from the button and once from Escape.
    EXPECT_EQ(listener->calls, (std::vector<std::string>{"back", "next", "close", "close"}));
    // Help by button and by key opens the shown page's help.
    clickSync(pages->helpButton());
    {
        AppLock lock;
        EXPECT_EQ(std::string(sv(helpPageShown())), "vantora.dstdrv.en.hlp");
        // The help window is put away and the main frame brought to the front before the next key
        // is pressed, so that the key is meant for the page set again.
        helpWindow()->hide();
        main->toFront();
    }
    kinds(kImage, kDisk);
    show(1);
    key(KeyCode::F1);
    {
        AppLock lock;
        EXPECT_EQ(std::string(sv(helpPageShown())), "vantora.srcimage.en.hlp");
        ASSERT_TRUE(helpWindow());
        EXPECT_TRUE(helpWindow()->isShown());
        helpWindow()->hide();
        main->toFront();
    }
    ui->waitIdle();
    key(KeyCode::F4);
    {
        AppLock lock;
        const Ref<StdDialog> about = DialogSlots::dialog(DialogId::About);
        ASSERT_TRUE(about);
        EXPECT_TRUE(about->isShown());
    }
    // Help and About are handled without the controller, so the list still holds the four requests
    // from above.
    EXPECT_EQ(listener->calls.size(), 4u);
}

// The topic is a name without a language part: vantora.dstdrv.hlp here is opened as
// vantora.dstdrv.en.hlp in the test above.
TEST_F(WizardPagesTest, HelpPageOfEachPage) {
    struct Row {
        s32 page, source, target;
        const char* file;
    };
    const std::vector<Row> rows = {
        {0, kDisk, kDisk, "vantora.copytype.hlp"},  {1, kDisk, kDisk, "vantora.srcdrv.hlp"},
        {1, kPartition, kDisk, "vantora.srcpart.hlp"}, {1, kImage, kDisk, "vantora.srcimage.hlp"},
        {2, kDisk, kDisk, "vantora.dstdrv.hlp"},    {2, kDisk, kPartition, "vantora.dstpart.hlp"},
        {2, kDisk, kImage, "vantora.dstimage.hlp"}, {3, kDisk, kDisk, "vantora.options.hlp"},
        {4, kDisk, kDisk, "vantora.copyscreen.hlp"},
    };
    build();
    for (const Row& row : rows) {
        // Neighbouring rows often stay on one page and change just the kind, so the topic has to
        // follow setKinds even when the page number is the same.
        kinds(row.source, row.target);
        show(row.page);
        AppLock lock;
        EXPECT_EQ(std::string(sv(pages->helpTopic())), row.file) << "page " << row.page;
    }
}

TEST_F(WizardPagesTest, NextFollowsTheShownSelectionPage) {
    build();
    kinds(kDisk, kImage);
    show(1);
    {
        AppLock lock;
        // Nothing has been clicked yet, but with drives to offer Next is already on. The last
        // block shows the opposite case.
        EXPECT_TRUE(pages->nextButton()->isEnabled());
    }
    show(2);
    {
        AppLock lock;
        // An image target needs a name first.
        EXPECT_FALSE(pages->nextButton()->isEnabled());
        pages->imagePage(true)->selectPartition(1, 0);
    }
    ASSERT_TRUE(ui->click(pages->imagePage(true)->nameField()));
    // Typed through the window rather than set in code, so the test covers the way from a
    // keystroke to the state of Next.
    ASSERT_TRUE(ui->type("backup"));
    ui->waitIdle();
    {
        AppLock lock;
        EXPECT_TRUE(pages->nextButton()->isEnabled());
        // A selection page elsewhere changes nothing.
        pages->showPage(3);
        // Next is switched on by hand, then a change is reported while page 3 is shown. If
        // pageChanged() judged by a hidden selection page, it could overwrite this state.
        pages->nextButton()->setEnabled(true);
        pages->pageChanged();
        EXPECT_TRUE(pages->nextButton()->isEnabled());
    }
    // No drive at all: the disk page offers no row, Next stays off.
    drives.reset();
    {
        AppLock lock;
        // The old pages were built while the drives existed. Dropping them makes the next entry
        // into page 1 build its list anew, now with no drives.
        pages->reset();
        pages->setKinds(kDisk, kDisk, false);
        pages->showPage(0);
        pages->showPage(1);
        EXPECT_FALSE(pages->nextButton()->isEnabled());
    }
}

// The latch is set by the click that asks for a pause and cleared only by entering page 4 again.
// While it is set, further clicks send nothing, whichever text the button shows.
TEST_F(WizardPagesTest, TheActionButtonAsksForOnePauseUntilPage4IsEnteredAgain) {
    build();
    show(3);
    {
        AppLock lock;
        pages->showCopyRunning();  // not on page 4: nothing
        EXPECT_FALSE(pages->isCopyShownRunning());
    }
    show(4);
    clickSync(pages->actionButton());
    // The click only sends the request. The button keeps its Start face until showCopyRunning() is
    // called, here by the test in the controller's place.
    EXPECT_EQ(listener->calls, (std::vector<std::string>{"start"}));
    {
        AppLock lock;
        pages->showCopyRunning();
        EXPECT_EQ(std::string(sv(pages->actionButton()->text())), uitest::text(TXT_BUTTON_PAUSE));
        EXPECT_FALSE(pages->backButton()->isEnabled());
    }
    clickSync(pages->actionButton());
    EXPECT_TRUE(pages->pauseAsked());
    {
        AppLock lock;
        pages->holdProgress();  // the pause question is open
    }
    clickSync(pages->actionButton());
    // The second click on Pause was swallowed, so the controller gets a single pause request and
    // would not ask its question twice.
    EXPECT_EQ(listener->calls, (std::vector<std::string>{"start", "pause"}));
    {
        AppLock lock;
        pages->resumeProgress();
        // Stopping brings back the Start text and the Back button but leaves the latch alone, as
        // the next click shows.
        pages->showCopyStopped();
        EXPECT_EQ(std::string(sv(pages->actionButton()->text())), uitest::text(TXT_BUTTON_START));
        EXPECT_TRUE(pages->backButton()->isEnabled());
    }
    // Still latched: no start from the stopped screen.
    clickSync(pages->actionButton());
    EXPECT_EQ(listener->calls.size(), 2u);
    show(3);
    show(4);
    EXPECT_FALSE(pages->pauseAsked());
    // With the latch cleared by the way through page 3, the same button starts a copy again.
    clickSync(pages->actionButton());
    EXPECT_EQ(listener->calls, (std::vector<std::string>{"start", "pause", "start"}));
}

// Holds the size estimate at a semaphore so that the waiting state can be looked at, then lets it
// finish and checks what reached the image target page.
TEST_F(WizardPagesTest, TheEstimateWaitsThenShowsTheImageTarget) {
    build();
    const Ref<Sem> gate = Sem::create(0);
    std::atomic<int> calls{0};
    {
        AppLock lock;
        // Runs on another thread and uses gate and calls by reference, so the test must not end
        // before the job is done; the loop further down sees to that by waiting for the page
        // switch.
        pages->setEstimator([&](const Ref<Medium>& m, bool usedOnly, bool) -> u64 {
            EXPECT_TRUE(m && m->isWholeDevice());
            // Only the first call waits, because the semaphore is posted once; a second wait would
            // never return.
            if (++calls == 1) gate->wait();
            return usedOnly ? 1000 : 5000;
        });
    }
    kinds(kDisk, kImage);
    show(1);
    {
        AppLock lock;
        pages->setSourceIndex(0);
        // Must return while the estimate is still blocked, with the wait dialog already up.
        pages->startImageEstimate(DriveRegistry::get(0));
        ASSERT_TRUE(pages->waitDialog());
        EXPECT_TRUE(pages->waitDialog()->isShown());
    }
    ui->waitIdle();
    {
        AppLock lock;
        EXPECT_EQ(pages->currentPage(), 1);
    }
    // Kept because the page set gives up its own reference when the estimate ends, and the
    // dialog's hidden state is still to be checked.
    const Ref<StdDialog> wait = pages->waitDialog();
    gate->post();
    // The job reports under the application lock; wait until its page switch is there.
    for (bool shown = false; !shown; std::this_thread::yield()) {
        // Locked afresh on each turn and released before the yield; holding it across the loop
        // would keep the job from ever reporting.
        AppLock lock;
        shown = pages->currentPage() == 2;
    }
    AppLock lock;
    EXPECT_FALSE(wait->isShown());
    EXPECT_FALSE(pages->waitDialog());
    // The two results must not be swapped: A is the size of the whole medium, 5000, and B that of
    // the used blocks alone, 1000.
    EXPECT_EQ(pages->imagePage(true)->estimateA(), 5000u);
    EXPECT_EQ(pages->imagePage(true)->estimateB(), 1000u);
    EXPECT_EQ(pages->imagePage(true)->forbiddenDrive(), 0);
    EXPECT_EQ(std::string(sv(pages->title()->text())), uitest::text(TXT_TITLE_TARGET_IMAGE));
}

}  // namespace
