// The questions around a copy: the copy error's two variants and reasons, the image
// target error, the two lock failures with their letter formats, the setup notice, the
// post-copy chain and the MBR helper's bytes, an unusable volume, and the image-estimate
// table, which is only created when it is shown.
#include "CopyFlowTestKit.h"

#include "app/TextFmt.h"
#include "ui/copyflow/CopyQuestions.h"
#include "ui/dialogs/MessageDialogs.h"

namespace {

using namespace uitest;

// Opens the dialogs around a copy with chosen arguments and compares their labels, in tree order,
// with the catalogue texts, so a wrong, extra or misplaced line fails. A dialog is opened under
// AppLock and then fetched from DialogSlots by its id. Clicks are made with the lock released; the
// fake applications write the resulting calls into one shared log, which is compared as a whole at
// the end of a test. A slot still yields its dialog after close(), and two tests rely on this to
// read buttons, title or style afterwards.
class CopyQuestionsTest : public UiTest {
protected:
    // The lock is dropped before shownLines, which takes it itself, and taken again for the close.
    // The marker text keeps a dialog that never opened apart from one that opened without lines,
    // which some cases expect as an empty list.
    std::vector<std::string> linesOf(DialogId id, const std::function<void()>& open) {
        Ref<StdDialog> d;
        {
            AppLock lock;
            open();
            d = DialogSlots::dialog(id);
        }
        if (!d) return {"<no dialog>"};
        std::vector<std::string> out = texts(shownLines(d));
        AppLock lock;
        d->close();
        return out;
    }
    // Button numbers start at 1 and the walk ends at the first number without a button. A missing
    // dialog gives an empty list.
    std::vector<std::string> buttonsOf(DialogId id) {
        AppLock lock;
        std::vector<std::string> out;
        Ref<StdDialog> d = DialogSlots::dialog(id);
        for (u32 i = 1; d && d->button(i); ++i) out.push_back(d->button(i)->text()->str());
        return out;
    }
    // The dialog must already be open, since its slot is used without a null test. The button is
    // held by reference so that the lock can be released before the click. A failed ASSERT leaves
    // this helper only; the calling test goes on.
    void click(DialogId id, u32 button) {
        Ref<TextButton> b;
        {
            AppLock lock;
            b = DialogSlots::dialog(id)->button(button);
        }
        ASSERT_TRUE(b);
        ASSERT_TRUE(ui->click(b));
    }
};

TEST_F(CopyQuestionsTest, CopyErrorPicksItsVariantByBit31AndItsReasonByCode) {
    const auto t = [](TextId id) { return text(id); };
    struct Case {
        u32 code, sourceKind, targetKind;
        std::vector<std::string> lines;
    };
    // Bit 31 picks the dialog and the remaining bits the reason: 0x80001000 is the fatal dialog
    // with the same no-space reason as 0x1000, but without the free-space line. Kind 3 on the
    // target side selects the image-target heading even when the source is 3 as well, as the
    // 0x1002 case shows. An unknown code such as 0x2000, or bit 31 alone, still opens the dialog,
    // with no lines.
    const Case cases[] = {
        {0x1000, 1, 3, {t(TXT_COPY_ERROR_IMAGE_TARGET), t(TXT_COPY_ERROR_NO_SPACE), t(TXT_COPY_ERROR_FREE_SPACE)}},
        {0x80001000, 1, 3, {t(TXT_COPY_ERROR_IMAGE_TARGET), t(TXT_COPY_ERROR_NO_SPACE)}},
        {0x1001, 3, 1, {t(TXT_COPY_ERROR_IMAGE_SOURCE), t(TXT_COPY_ERROR_NO_SPACE)}},
        {0x1002, 3, 3, {t(TXT_COPY_ERROR_IMAGE_TARGET), t(TXT_COPY_ERROR_EXISTS)}},
        {0x80001003, 1, 1, {t(TXT_COPY_ERROR_CANNOT_OPEN)}},
        {0x1004, 2, 2, {t(TXT_COPY_ERROR_TARGET)}},
        {0x2000, 1, 1, {}},
        {0x80000000, 1, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const bool fatal = c.code & kFatalCopyError;
        const DialogId id = fatal ? DialogId::CopyErrorFatal : DialogId::CopyErrorRecoverable;
        EXPECT_EQ(linesOf(id, [&] { showCopyErrorMessage(main, c.code, c.sourceKind, c.targetKind); }), c.lines);
        const std::vector<std::string> buttons =
            fatal ? std::vector<std::string>{t(TXT_COPY_ERROR_OK)}
                  : std::vector<std::string>{t(TXT_COPY_ERROR_CONTINUE), t(TXT_COPY_ERROR_ABORT)};
        // linesOf has already closed this dialog, so the buttons are read from the closed one in
        // its slot.
        EXPECT_EQ(buttonsOf(id), buttons);
    }
    // The answers: resume, abort; continue after the copy.
    {
        AppLock lock;
        showCopyErrorMessage(main, 0x1000, 1, 3);
    }
    // Button 2 is Abort, which arrives as answerPause(0); the fatal dialog's single button arrives
    // as finishCopy.
    click(DialogId::CopyErrorRecoverable, 2);
    {
        AppLock lock;
        showCopyErrorMessage(main, 0x80001000, 1, 3);
    }
    click(DialogId::CopyErrorFatal, 1);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"app.answerPause(0)", "app.finishCopy"}));
}

TEST_F(CopyQuestionsTest, ImageTargetErrorNamesTheReason) {
    // 0x1000 and 0x1001 share one reason. An unknown code such as 7 leaves just the fixed first
    // line.
    const std::pair<u32, std::vector<TextId>> cases[] = {
        {0x1000, {TXT_IMAGE_TARGET_NO_SPACE}}, {0x1001, {TXT_IMAGE_TARGET_NO_SPACE}},
        {0x1002, {TXT_IMAGE_TARGET_EXISTS}},   {0x1003, {TXT_IMAGE_TARGET_CANNOT_OPEN}},
        {0x1004, {TXT_IMAGE_TARGET_NO_IMAGES}}, {7, {}},
    };
    for (const auto& [errorCode, reason] : cases) {
        const auto code = errorCode;  // captured below (clang 14 cannot capture a binding)
        std::vector<std::string> want = {text(TXT_IMAGE_TARGET_ERROR_LINE)};
        for (TextId r : reason) want.push_back(text(r));
        EXPECT_EQ(linesOf(DialogId::ImageTargetError, [&] { showImageTargetError(main, code); }), want) << code;
    }
}

TEST_F(CopyQuestionsTest, LockFailuresListTheLettersInTheirOwnFormats) {
    const std::string tail = text(TXT_LOCK_FAILED_LINE_1);
    struct Case {
        const char* name;
        std::function<void()> open;
        DialogId id;
        std::vector<std::string> lines;
    };
    const auto t = [](TextId id) { return text(id); };
    // Target letters are joined by blanks, so "EF" becomes "E: F: ", while source letters get a
    // slash between them, so "CD" becomes "C: / D: ". The number of letters picks the singular or
    // plural wording. For the source dialog the flag selects the used-blocks line or the go-on
    // line, and a last argument of 3 adds the image paragraph after an empty line.
    const Case cases[] = {
        {"two targets", [&] { showTargetVolumeLockFailed(main, str("EF")); }, DialogId::TargetVolumeLockFailed,
         {t(TXT_LOCK_FAILED_VOLUMES) + "E: F: " + t(TXT_LOCK_FAILED_TARGET_MANY), tail, t(TXT_LOCK_FAILED_LINE_2)}},
        {"one target", [&] { showTargetVolumeLockFailed(main, str("E")); }, DialogId::TargetVolumeLockFailed,
         {t(TXT_LOCK_FAILED_VOLUME) + "E: " + t(TXT_LOCK_FAILED_TARGET_ONE), tail, t(TXT_LOCK_FAILED_LINE_2)}},
        {"two sources, used blocks", [&] { showSourceVolumeLockFailed(main, str("CD"), true, 2, 2); },
         DialogId::SourceVolumeLockFailed,
         {t(TXT_LOCK_FAILED_VOLUMES) + "C: / D: " + t(TXT_LOCK_FAILED_SOURCE_MANY), tail, t(TXT_LOCK_FAILED_LINE_2),
          t(TXT_LOCK_FAILED_USED_BLOCKS)}},
        {"one source to an image", [&] { showSourceVolumeLockFailed(main, str("C"), false, 2, 3); },
         DialogId::SourceVolumeLockFailed,
         {t(TXT_LOCK_FAILED_VOLUME) + "C: " + t(TXT_LOCK_FAILED_SOURCE_ONE), tail, t(TXT_LOCK_FAILED_LINE_2),
          t(TXT_LOCK_FAILED_GO_ON), "", t(TXT_LOCK_FAILED_IMAGE_HEADING), t(TXT_LOCK_FAILED_IMAGE_LINE)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(linesOf(c.id, c.open), c.lines);
    }
    // Retries any number of times, each a new start request.
    for (int i = 0; i < 2; ++i) {
        {
            AppLock lock;
            showSourceVolumeLockFailed(main, str("C"), false, 2, 2);
        }
        click(DialogId::SourceVolumeLockFailed, 1);
    }
    {
        AppLock lock;
        showSourceVolumeLockFailed(main, str("C"), false, 2, 2);
    }
    click(DialogId::SourceVolumeLockFailed, 2);
    {
        AppLock lock;
        showTargetVolumeLockFailed(main, str("E"));
    }
    click(DialogId::TargetVolumeLockFailed, 1);
    // The first argument is 1 for a retry and 0 for going on without the lock; the second is 0
    // from the source dialog and 1 from the target dialog. Two equal entries at the front prove
    // that a retry can be repeated.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"app.startConfirmed(1,0)", "app.startConfirmed(1,0)",
                                                   "app.startConfirmed(0,0)", "app.startConfirmed(1,1)"}));
}

TEST_F(CopyQuestionsTest, NoticesAndQuestionsShowTheirLines) {
    const auto t = [](TextId id) { return text(id); };
    EXPECT_EQ(linesOf(DialogId::CopySetupNotice, [&] { showCopySetupNotice(main, 3); }),
              (std::vector<std::string>{t(TXT_SETUP_NOTICE_IMAGE_1), t(TXT_SETUP_NOTICE_IMAGE_2)}));
    EXPECT_EQ(linesOf(DialogId::CopySetupNotice, [&] { showCopySetupNotice(main, 1); }),
              (std::vector<std::string>{t(TXT_SETUP_NOTICE_COPY_1), t(TXT_SETUP_NOTICE_COPY_2)}));
    EXPECT_EQ(linesOf(DialogId::AskImageRestoreMode, [&] { askImageRestoreMode(main); }),
              (std::vector<std::string>{t(TXT_RESTORE_MODE_LINE_1), t(TXT_RESTORE_MODE_LINE_2),
                                        t(TXT_RESTORE_MODE_LINE_3), "", t(TXT_RESTORE_MODE_QUESTION)}));
    EXPECT_EQ(linesOf(DialogId::AskWipeIncompleteTarget, [&] { askWipeIncompleteTarget(main); }),
              (std::vector<std::string>{t(TXT_WIPE_HEADING), "", t(TXT_WIPE_LINE_1), t(TXT_WIPE_LINE_2),
                                        t(TXT_WIPE_LINE_3), "", t(TXT_WIPE_LINE_4), t(TXT_WIPE_QUESTION)}));
    struct Usable {
        bool notMountable, targetSide;
        std::vector<TextId> lines;
    };
    // A volume that cannot be mounted gets no dirty line. A dirty one names its side, and the
    // source side has one more closing line than the target side.
    const Usable usable[] = {
        {true, true, {TXT_NOT_USABLE_HEADING, TXT_NOT_USABLE_LINE_1, TXT_NOT_USABLE_LINE_2}},
        {false, true, {TXT_NOT_USABLE_HEADING, TXT_DIRTY_TARGET, TXT_NOT_USABLE_LINE_1, TXT_NOT_USABLE_LINE_2}},
        {false, false,
         {TXT_NOT_USABLE_HEADING, TXT_DIRTY_SOURCE, TXT_NOT_USABLE_LINE_1, TXT_NOT_USABLE_LINE_2,
          TXT_NOT_USABLE_LINE_3}},
    };
    for (const Usable& u : usable) {
        std::vector<std::string> want;
        for (TextId l : u.lines) want.push_back(t(l));
        EXPECT_EQ(linesOf(DialogId::VolumeNotUsable, [&] { showVolumeNotUsable(main, u.notMountable, u.targetSide); }),
                  want);
        // Taken after linesOf has returned; title and style are then read from the dialog it
        // closed.
        AppLock lock;
        Ref<StdDialog> d = DialogSlots::dialog(DialogId::VolumeNotUsable);
        EXPECT_EQ(d->frame()->title()->str(), t(u.notMountable ? TXT_NOT_MOUNTABLE_TITLE : TXT_DIRTY_TITLE));
        EXPECT_EQ(d->style(), u.notMountable ? u32(StdDialog::Warning) : u32(StdDialog::Information));
    }
}

TEST_F(CopyQuestionsTest, TheMbrHelperResultShowsFourHexBytes) {
    // 0x0A and 0x00 check the padding to two digits, 0xFF and 0x5C the upper case. A blank follows
    // each byte, the last one included.
    const std::vector<std::string> lines =
        linesOf(DialogId::MbrHelperResult, [&] { showMbrHelperResult(main, {0x0A, 0x00, 0xFF, 0x5C}); });
    EXPECT_EQ(lines, (std::vector<std::string>{text(TXT_MBR_RESULT_HEADING), text(TXT_MBR_RESULT_LINE_1), "",
                                               text(TXT_MBR_RESULT_LINE_2), "0A 00 FF 5C "}));
}

TEST_F(CopyQuestionsTest, ThePostCopyChainAsksTheQuestionsInTurn) {
    struct Case {
        const char* name;
        bool completed;
        u64 readErrors, writeErrors;
        u32 targetKind;
        bool removeMedia;
        PostCopyStep want;
    };
    // An abort or an error count above zero leads to the wipe question, which comes before the
    // media question even when removeMedia is set. Target kind 3 is the exception: with 5 read and
    // 5 write errors it still goes on like a clean copy.
    const Case cases[] = {
        {"clean", true, 0, 0, 1, false, PostCopyStep::AfterCopy},
        {"clean, remove media", true, 0, 0, 2, true, PostCopyStep::AskRemoveMedia},
        {"read errors", true, 1, 0, 1, true, PostCopyStep::AskWipe},
        {"write errors", true, 0, 1, 2, false, PostCopyStep::AskWipe},
        {"aborted", false, 0, 0, 1, false, PostCopyStep::AskWipe},
        {"failed image backup", false, 5, 5, 3, true, PostCopyStep::AskRemoveMedia},
        {"failed image backup, no media question", false, 5, 5, 3, false, PostCopyStep::AfterCopy},
    };
    for (const Case& c : cases)
        EXPECT_EQ(firstPostCopyStep(c.completed, c.readErrors, c.writeErrors, c.targetKind, c.removeMedia), c.want)
            << c.name;
    // Keeping an incomplete target rejoins the chain where a clean copy would have entered it.
    EXPECT_EQ(stepAfterKeepingTarget(true), PostCopyStep::AskRemoveMedia);
    EXPECT_EQ(stepAfterKeepingTarget(false), PostCopyStep::AfterCopy);

    // The questions' answers, one after the other as the controller chains them.
    Ref<FakeApp> flow = makeRef<FakeApp>("flow", &log);
    {
        AppLock lock;
        askWipeIncompleteTarget(main);
    }
    click(DialogId::AskWipeIncompleteTarget, 2);
    {
        AppLock lock;
        askRemoveMedia(main, flow);
    }
    click(DialogId::AskRemoveMedia, 1);
    {
        AppLock lock;
        askMbrUpdate(main, flow);
    }
    click(DialogId::AskMbrUpdate, 1);
    {
        AppLock lock;
        showMbrHelperResult(main, {1, 2, 3, 4});
    }
    click(DialogId::MbrHelperResult, 1);
    // Both fakes share the log, so the prefix tells who was called: the wipe answer and the report
    // go to the application, the media and MBR answers to the flow object passed in.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"app.wipeTargets(0)", "flow.removeMediaThenAfterCopy",
                                                   "flow.mbrStep(0,0)", "app.showReport"}));
}

TEST_F(CopyQuestionsTest, TheEstimateTableIsCreatedOnlyWhenItIsShown) {
    EXPECT_TRUE(estimateSavesEnough(1200, 900));    // exactly 300 and a quarter
    EXPECT_FALSE(estimateSavesEnough(1200, 901));   // 299
    EXPECT_FALSE(estimateSavesEnough(2000, 1600));  // 400, less than a quarter
    EXPECT_FALSE(estimateSavesEnough(400, 5000));   // slower: no saving, no wrap
    struct Case {
        u64 base, alt3;
        bool shown;
    };
    // The first three durations are equal, so the last one alone decides. {299, 0} saves the whole
    // time and still fails, because 299 is below the minimum of 300.
    const Case cases[] = {{1200, 900, true}, {1200, 901, false}, {299, 0, false}, {600, 100000, false},
                          {2000, 1600, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.base) + " / " + std::to_string(c.alt3));
        AppLock lock;
        // The second case expects an empty slot right after the first has filled it, so the
        // previous table must be gone before the next call.
        closeImageEstimateTable();
        EXPECT_EQ(showImageEstimateTable(main, c.base, c.base, c.base, c.alt3), c.shown);
        const Ref<StdDialog> d = DialogSlots::dialog(DialogId::ImageEstimateTable);
        EXPECT_EQ(bool(d), c.shown);
        if (d) {
            EXPECT_TRUE(d->isShown());
        }
    }
    {
        AppLock lock;
        closeImageEstimateTable();
        ASSERT_TRUE(showImageEstimateTable(main, 3600, 3000, 2400, 1200));
    }
    const std::vector<ShownLine> lines = shownLines(DialogSlots::dialog(DialogId::ImageEstimateTable));
    // Three labels come before the table, four rows of three cells make 12, and two follow. The
    // ASSERT guards the fixed indexes used below.
    ASSERT_EQ(lines.size(), 3u + 12u + 2u);
    EXPECT_EQ(lines[0].text, text(TXT_ESTIMATE_LINE_1));
    EXPECT_EQ(lines[1].text, text(TXT_ESTIMATE_LINE_2));
    EXPECT_EQ(lines.back().text, text(TXT_ESTIMATE_LINE_3));
    // The table: names, "about" and the duration; green where the saving is enough.
    const u64 durations[] = {3600, 3000, 2400, 1200};
    // Savings are measured against the first duration, 3600, a quarter of which is 900. 3000 saves
    // 600, enough for the minimum of 300 but not for the quarter; 2400 saves 1200 and passes both.
    const u32 colours[] = {0, 0, 0x8000, 0x8000};
    for (u32 r = 0; r < 4; ++r) {
        // Row r starts at index 3 + 3 * r, so row 2 begins at 9. The name cell stays uncoloured
        // even where the other two are green.
        const ShownLine* row = &lines[3 + 3 * r];
        EXPECT_EQ(row[0].colour, 0u);
        EXPECT_EQ(row[1].text, text(TXT_ESTIMATE_ABOUT));
        EXPECT_EQ(row[2].text, TextFmt::durationMinutes(durations[r])->str());
        EXPECT_TRUE(row[2].bold);
        EXPECT_FALSE(row[1].bold);
        EXPECT_EQ(row[1].colour, colours[r]) << r;
        EXPECT_EQ(row[2].colour, colours[r]) << r;
    }
    compareScreen("dialog-showImageEstimateTable.png");
    AppLock lock;
    const Ref<StdDialog> d = DialogSlots::dialog(DialogId::ImageEstimateTable);
    EXPECT_EQ(d->frame()->bounds().x, 150);
    EXPECT_EQ(d->frame()->bounds().y, 0);
    EXPECT_EQ(d->frame()->title()->str(), text(TXT_ESTIMATE_TITLE));
}

}  // namespace
