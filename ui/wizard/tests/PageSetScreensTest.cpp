// Reference screenshots (English) of the five steps of a disk-to-disk copy in the main
// frame, with the information panel as the controller fills it, and of the advanced
// options dialog.
#include "app/TextFmt.h"
#include "runtime/gui/Keyboard.h"
#include "ui/wizard/tests/PageSetKit.h"

using namespace pagestest;

namespace {

class PageSetScreensTest : public PageSetTest {
protected:
    // Clicks row i of a list, as the user chooses a drive.
    void clickRow(const Ref<TextList>& list, s32 i) {
        Rect r;
        s32 h = 0;
        {
            AppLock lock;
            r = list->screenBounds();
            h = list->rowHeight();
        }
        ui->clickAt(r.x + 20, r.y + h * i + h / 2);
        ui->waitIdle();
    }
    Ref<String> diskText(u32 i) { return TextFmt::withSizeMB(DriveRegistry::get(i), i); }
    // The page set fits the screen, so its buttons are hit where they are drawn (a page
    // taller than the room left moved them below what the screen showed).
    void expectPageSetOnScreen(const Ref<SelectionPage>& shown = nullptr) {
        AppLock lock;
        const Rect box = pages->component()->screenBounds();
        EXPECT_LE(box.y + box.h, 480);
        EXPECT_LE(box.x + box.w, 640);
        if (shown) {
            const Rect page = shown->rootComponent()->screenBounds();
            EXPECT_LE(page.x + page.w, box.x + box.w);
            EXPECT_LE(page.y + page.h, pages->nextButton()->screenBounds().y);
        }
        const Rect next = pages->nextButton()->screenBounds();
        EXPECT_LE(next.y + next.h, box.y + box.h);
    }
    Rect limitBoxBounds() {
        AppLock lock;
        return pages->optionsPage()->box(28)->screenBounds();
    }
    // The target column's widest rows end inside the page set.
    void expectOptionsInsideThePage() {
        AppLock lock;
        const Rect box = pages->component()->screenBounds();
        const Ref<OptionsPage>& page = pages->optionsPage();
        for (const Rect r : {page->box(28)->screenBounds(), page->box(24)->screenBounds()})
            EXPECT_LE(r.x + r.w, box.x + box.w);
    }
};

TEST_F(PageSetScreensTest, FiveStepsOfADiskToDiskCopy) {
    build();
    compareScreen("wizard-step0-copy-type.png");
    {
        AppLock lock;
        panel->setKinds(1, 1);
        panel->highlightStep(1);
    }
    show(1);
    clickRow(pages->drivePage(false)->list(), 0);
    compareScreen("wizard-step1-source-disk.png");
    expectPageSetOnScreen();
    {
        AppLock lock;
        panel->setSourceDisk(diskText(0));
        panel->highlightStep(2);
    }
    show(2);
    clickRow(pages->drivePage(true)->list(), 1);
    {
        AppLock lock;
        EXPECT_EQ(pages->targetIndex(), 1);
    }
    compareScreen("wizard-step2-target-disk.png");
    expectPageSetOnScreen();
    {
        AppLock lock;
        panel->setTargetDisk(diskText(1));
        panel->highlightStep(3);
        // What the controller presets for this copy.
        pages->setOption(2, 0);
        pages->setOption(3, 1);
        pages->setOptionEnabled(3, false);
        pages->setOption(27, 0);
        pages->setOptionEnabled(27, false);
        pages->setOption(28, 0);
        pages->setOptionEnabled(28, false);
        pages->setOption(29, 0);
        pages->setSourceWindow(0, 4194303);
        pages->setTargetWindow(0, 2097151);
    }
    show(3);
    compareScreen("wizard-step3-options.png");
    expectPageSetOnScreen();
    expectOptionsInsideThePage();
    // The used-blocks button's checked face is the wider: the columns neither move nor
    // leave the page when it is toggled.
    const s32 targetColumn = limitBoxBounds().x;
    {
        AppLock lock;
        pages->setOption(26, 1);
        main->relayout();
    }
    ui->waitIdle();
    compareScreen("wizard-step3-options-used-blocks.png");
    expectOptionsInsideThePage();
    EXPECT_EQ(limitBoxBounds().x, targetColumn);
    {
        AppLock lock;
        pages->setOption(26, 0);
        main->relayout();
    }
    {
        AppLock lock;
        panel->setOptions(str("Fast=off  |  Rescue=off  |  Verify=off  |  Sievra=off"));
        panel->highlightStep(4);
        pages->setKinds(1, 1, false);
    }
    show(4);
    {
        AppLock lock;
        pages->setProgressNumber(0, 40960);
        pages->setProgressText(1, str("64 KB"));
        pages->setProgressNumber(2, 0);
        pages->setProgressNumber(3, 0);
        pages->setProgressText(4, str("00:00:12"));
        pages->setProgressText(5, str("00:00:29"));
        pages->setProgressText(6, str("1,706 KB/s"));
        pages->setProgressNumber(7, 0);
        pages->setProgressPercent(31);
        pages->setCopyStatus(uiText(TXT_STATUS_COPYING));
        pages->showCopyRunning();
        main->relayout();
    }
    compareScreen("wizard-step4-copy.png");
}

// Each kind's source and target page, the image target with its name and option
// rows under the list, fits the screen with the page set's buttons on it.
TEST_F(PageSetScreensTest, EverySelectionPageFitsTheScreen) {
    constexpr s32 kDisk = 1, kPartition = 2, kImage = 3;
    build();
    for (const s32 kind : {kDisk, kPartition, kImage}) {
        SCOPED_TRACE(kind);
        kinds(kind, kind);
        for (const bool target : {false, true}) {
            show(target ? 2 : 1);
            const Ref<SelectionPage> page = kind == kDisk        ? Ref<SelectionPage>(pages->drivePage(target))
                                            : kind == kPartition ? Ref<SelectionPage>(pages->partitionPage(target))
                                                                 : Ref<SelectionPage>(pages->imagePage(target));
            expectPageSetOnScreen(page);
        }
        show(0);
    }
    kinds(kImage, kImage);
    show(2);
    compareScreen("wizard-step2-target-image.png");
}

TEST_F(PageSetScreensTest, AdvancedOptionsDialog) {
    build();
    show(3);
    {
        AppLock lock;
        // A source drive without DMA and write cache switches, a target with all.
        pages->setOptionEnabled(10, false);
        pages->setOptionEnabled(12, false);
        pages->setOption(0, 1);
    }
    ASSERT_TRUE(ui->click(pages->optionsPage()->advancedButton()));
    ui->waitIdle();
    ASSERT_TRUE(pages->optionsPage()->advanced()->window());
    EXPECT_TRUE(pages->optionsPage()->advanced()->window()->isShown());
    compareScreen("advanced-options-dialog.png");
}

}  // namespace
