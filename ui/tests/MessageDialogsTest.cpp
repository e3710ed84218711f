// The message dialog framework: every dialog's answers lead to exactly one controller
// call (or none), made while the dialog is still open, after which the router closes
// it; several dialogs at once, stale dialogs, the report's details button, the closing
// of the pause questions; and reference screenshots of the dialogs.
#include "UiTestKit.h"

#include <functional>

#include "runtime/gui/Keyboard.h"
#include "runtime/gui/TextButton.h"
#include "ui/dialogs/MessageBuilder.h"
#include "ui/dialogs/MessageDialogs.h"
#include "ui/copyflow/CopyConfirmation.h"
#include "ui/copyflow/CopyQuestions.h"
#include "ui/report/CopyReport.h"

namespace {

using uitest::text;
using uitest::UiTest;

using Opener = std::function<void(const Ref<Frame>&, Ref<CopyFlowListener>)>;

// A dialog whose body another part of the wizard builds: opened in its slot with
// placeholder lines and as many buttons as it has.
Opener generic(DialogId id, u32 buttons, bool withListener = false) {
    // Captures by value, since the returned opener is called after generic() has ended.
    return [id, buttons, withListener](const Ref<Frame>& parent, Ref<CopyFlowListener> listener) {
        // Without withListener the dialog gets a null listener even though the caller passed one.
        MessageBuilder b(id, parent, str("Dialog"), kMessageFlags, withListener ? listener : nullptr);
        b.style(StdDialog::Question).line(str("body"));
        for (u32 i = 1; i <= buttons; ++i) b.button(str("Button " + std::to_string(i)));
        b.show();
    };
}

// One dialog and what is expected of it. A table row drives several tests: the answers are used
// for the click test, title, lines and buttons for the text and screenshot tests.
struct Case {
    const char* name;
    DialogId id;
    Opener open;
    std::vector<std::string> answers;  // per button, "" = only closes
    // Text id 0 marks a row without expected texts; the text and screenshot tests skip such rows.
    TextId title = TXT_DIGIT_SEPARATOR;  // 0: a generic dialog
    std::vector<TextId> body = {};
    std::vector<TextId> buttons = {};
};

// Builds the table anew for each call. The answers are the text the fakes write to the log: the
// prefix flow stands for the listener given to the opener, app for the fixture's own fake.
std::vector<Case> cases() {
    using L = Ref<CopyFlowListener>;
    using F = const Ref<Frame>&;
    // A row's answers are in button order, button 1 first. Variants of one dialog get a row each,
    // such as askAbortCopy, whose flag changes just the second line. The error numbers 0x1000 and
    // 0x80001000 differ in the top bit alone; the first opens the recoverable dialog with two
    // answers, the second the fatal one with a single answer.
    return {
        {"askAbortCopy one target", DialogId::AskAbortCopy, [](F p, L l) { askAbortCopy(p, l, false); },
         {"flow.resume", "flow.abort"}, TXT_PAUSE_TITLE, {TXT_PAUSE_LINE, TXT_PAUSE_INCOMPLETE_ONE},
         {TXT_PAUSE_CONTINUE, TXT_PAUSE_ABORT}},
        {"askAbortCopy several targets", DialogId::AskAbortCopy, [](F p, L l) { askAbortCopy(p, l, true); },
         {"flow.resume", "flow.abort"}, TXT_PAUSE_TITLE, {TXT_PAUSE_LINE, TXT_PAUSE_INCOMPLETE_MANY},
         {TXT_PAUSE_CONTINUE, TXT_PAUSE_ABORT}},
        {"askAbortPostCopy", DialogId::AskAbortPostCopy, [](F p, L l) { askAbortPostCopy(p, l); },
         {"flow.resumePostCopy", "flow.abortPostCopy"}, TXT_PAUSE_POST_TITLE,
         {TXT_PAUSE_POST_LINE_1, TXT_PAUSE_POST_LINE_2, TXT_PAUSE_POST_LINE_3},
         {TXT_PAUSE_POST_CONTINUE, TXT_PAUSE_POST_ABORT}},
        {"askQuitProgram", DialogId::AskQuitProgram, [](F p, L) { askQuitProgram(p); }, {"app.end", ""},
         TXT_QUIT_TITLE, {TXT_QUIT_QUESTION}, {TXT_QUIT_YES, TXT_QUIT_NO}},
        {"askRemoveMedia", DialogId::AskRemoveMedia, [](F p, L l) { askRemoveMedia(p, l); },
         {"flow.removeMediaThenAfterCopy", "flow.afterCopy"}, TXT_REMOVE_MEDIA_TITLE,
         {TXT_REMOVE_MEDIA_LINE_1, TXT_REMOVE_MEDIA_LINE_2, TXT_REMOVE_MEDIA_LINE_3, TXT_REMOVE_MEDIA_LINE_4,
          TXT_REMOVE_MEDIA_QUESTION},
         {TXT_REMOVE_MEDIA_YES, TXT_REMOVE_MEDIA_NO}},
        {"askMbrUpdate", DialogId::AskMbrUpdate, [](F p, L l) { askMbrUpdate(p, l); },
         {"flow.mbrStep(0,0)", "flow.mbrStep(1,0)", "flow.mbrStep(0,1)"}, TXT_MBR_UPDATE_TITLE,
         {TXT_MBR_UPDATE_LINE_1, TXT_MBR_UPDATE_LINE_2, TXT_MBR_UPDATE_QUESTION},
         {TXT_MBR_UPDATE_AUTO, TXT_MBR_UPDATE_CHOOSE, TXT_MBR_UPDATE_SKIP}},
        {"showStartupNotice", DialogId::StartupNotice, [](F p, L) { showStartupNotice(p); }, {""}, TXT_STARTUP_TITLE,
         {TXT_STARTUP_HEADING, TXT_STARTUP_LINE_1, TXT_STARTUP_LINE_2, TXT_STARTUP_LINE_3, TXT_STARTUP_LINE_4,
          TXT_STARTUP_LINE_5, TXT_STARTUP_HELP},
         {TXT_STARTUP_OK}},
        {"showWindowServerNotice", DialogId::WindowServerNotice, [](F p, L) { showWindowServerNotice(p); },
         {"app.end"}, TXT_WINDOW_SERVER_TITLE, {TXT_WINDOW_SERVER_LINE_1, TXT_WINDOW_SERVER_LINE_2},
         {TXT_WINDOW_SERVER_QUIT}},
        {"showNoSourceDriveSelected", DialogId::NoSourceDriveSelected, [](F p, L) { showNoSourceDriveSelected(p); },
         {""}, TXT_NO_SOURCE_DISK_TITLE, {TXT_NO_SOURCE_DISK_TEXT}, {TXT_NO_SOURCE_DISK_OK}},
        {"showNoTargetDriveSelected", DialogId::NoTargetDriveSelected, [](F p, L) { showNoTargetDriveSelected(p); },
         {""}, TXT_NO_TARGET_DISK_TITLE, {TXT_NO_TARGET_DISK_TEXT}, {TXT_NO_TARGET_DISK_OK}},
        {"showNoSourceItemSelected", DialogId::NoSourceItemSelected, [](F p, L) { showNoSourceItemSelected(p); },
         {""}, TXT_NO_SOURCE_ITEM_TITLE, {TXT_NO_SOURCE_ITEM_TEXT}, {TXT_NO_SOURCE_ITEM_OK}},
        {"showNoTargetItemSelected", DialogId::NoTargetItemSelected, [](F p, L) { showNoTargetItemSelected(p); },
         {""}, TXT_NO_TARGET_ITEM_TITLE, {TXT_NO_TARGET_ITEM_TEXT}, {TXT_NO_TARGET_ITEM_OK}},
        {"showSameDiskMessage", DialogId::SameDiskMessage, [](F p, L) { showSameDiskMessage(p); }, {""},
         TXT_SAME_DISK_TITLE, {TXT_SAME_DISK_LINE_1, TXT_SAME_DISK_LINE_2}, {TXT_SAME_DISK_OK}},
        {"showDiskTooLarge", DialogId::DiskTooLarge, [](F p, L) { showDiskTooLarge(p); }, {""},
         TXT_DISK_TOO_LARGE_TITLE, {TXT_DISK_TOO_LARGE_LINE_1, TXT_DISK_TOO_LARGE_LINE_2}, {TXT_NOTICE_OK}},
        {"showInvalidSectorRange", DialogId::InvalidSectorRange, [](F p, L) { showInvalidSectorRange(p); }, {""},
         TXT_INVALID_RANGE_TITLE, {TXT_INVALID_RANGE_LINE_1, TXT_INVALID_RANGE_LINE_2}, {TXT_INVALID_RANGE_OK}},
        {"showNothingToFormat", DialogId::NothingToFormat, [](F p, L) { showNothingToFormat(p); }, {""},
         TXT_NOTHING_TO_FORMAT_TITLE, {TXT_NOTHING_TO_FORMAT_TEXT}, {TXT_NOTHING_TO_FORMAT_OK}},
        // The copy flow's larger dialogs (their bodies have tests of their own).
        {"confirmCopyStart", DialogId::ConfirmCopyStart,
         [](F p, L l) {
             // One target: drive 0 with -1 as its partition. Button 1 closes the question without
             // a call, button 2 starts the copy.
             CopySelection s;
             s.targetDrives = {0};
             s.targetPartitions = {-1};
             confirmCopyStart(p, l, s);
         },
         {"", "flow.startConfirmed(1,1)"}},
        {"report", DialogId::CopyReport, [](F p, L l) { showCopyReport(p, l, makeRef<CopyOutcome>()); },
         {"flow.restart", "flow.end"}},
        {"source lock failed", DialogId::SourceVolumeLockFailed,
         [](F p, L) { showSourceVolumeLockFailed(p, str("C"), false, 2, 2); },
         {"app.startConfirmed(1,0)", "app.startConfirmed(0,0)", ""}},
        {"target lock failed", DialogId::TargetVolumeLockFailed,
         [](F p, L) { showTargetVolumeLockFailed(p, str("E")); }, {"app.startConfirmed(1,1)", ""}},
        {"copy setup notice", DialogId::CopySetupNotice, [](F p, L) { showCopySetupNotice(p, 1); },
         {"app.setupCopy"}},
        {"about", DialogId::About, generic(DialogId::About, 1), {"logo.setRunning(0)"}},
        {"copy error recoverable", DialogId::CopyErrorRecoverable,
         [](F p, L) { showCopyErrorMessage(p, 0x1000, 1, 3); }, {"app.answerPause(1)", "app.answerPause(0)"}},
        {"copy error fatal", DialogId::CopyErrorFatal, [](F p, L) { showCopyErrorMessage(p, 0x80001000, 1, 3); },
         {"app.finishCopy"}},
        {"image restore mode", DialogId::AskImageRestoreMode, [](F p, L) { askImageRestoreMode(p); },
         {"app.setResize(1,null)", "app.setResize(0,null)", ""}},
        {"wipe incomplete target", DialogId::AskWipeIncompleteTarget, [](F p, L) { askWipeIncompleteTarget(p); },
         {"app.wipeTargets(1)", "app.wipeTargets(0)"}},
        {"MBR helper result", DialogId::MbrHelperResult, [](F p, L) { showMbrHelperResult(p, {1, 2, 3, 4}); },
         {"app.showReport"}},
        {"confirm format", DialogId::ConfirmFormat, generic(DialogId::ConfirmFormat, 2), {"app.startFormat", ""}},
        {"image target error", DialogId::ImageTargetError, [](F p, L) { showImageTargetError(p, 0x1002); }, {""}},
        {"volume not usable", DialogId::VolumeNotUsable, [](F p, L) { showVolumeNotUsable(p, false, true); }, {""}},
        {"image estimate", DialogId::ImageEstimateTable,
         [](F p, L) { (void)showImageEstimateTable(p, 3600, 3000, 2400, 1200); }, {""}},
    };
}

// flow and app write into the same log, so the order of calls is checked across both.
class MessageDialogsTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        flow = makeRef<uitest::FakeApp>("flow", &log);
    }
    Ref<StdDialog> open(const Case& c) {
        // The lock spans the opening and the look into the slot, so no other holder of the lock
        // can replace the dialog in between. The returned reference stays usable after the dialog
        // has closed.
        AppLock lock;
        c.open(main, flow);
        return DialogSlots::dialog(c.id);
    }
    // Clicks button n of d (as a user does).
    void answer(const Ref<StdDialog>& d, u32 n) {
        // The button is looked up under the lock, but the lock is released before the click. A
        // number past the last button gives a null reference, which the assertion reports.
        Ref<TextButton> b;
        {
            AppLock lock;
            b = d->button(n);
        }
        ASSERT_TRUE(b);
        ASSERT_TRUE(ui->click(b));
    }
    bool shown(const Ref<StdDialog>& d) {
        // Takes the lock itself; the tests call it after their own locked blocks have ended.
        AppLock lock;
        return d->isShown();
    }
    // Places the dialogs one below the other, so that each one's buttons can be clicked.
    void spreadOut(std::initializer_list<Ref<StdDialog>> dialogs) {
        // Pending work is finished first, before the lock is taken. The dialogs are then stacked
        // with a gap of 2: after one of height 100 at y 0 the next sits at 102.
        ui->waitIdle();
        AppLock lock;
        s32 y = 0;
        for (const auto& d : dialogs) {
            d->frame()->setLocation(0, y);
            y += d->frame()->bounds().h + 2;
        }
    }
    Ref<uitest::FakeApp> flow;  // the listener handed to the dialogs that take one
};

TEST_F(MessageDialogsTest, EachAnswerLeadsToExactlyOneCallWhileTheDialogIsOpenAndThenCloses) {
    for (const Case& c : cases()) {
        // Each button needs a dialog of its own, because the answer closes it.
        for (u32 button = 1; button <= c.answers.size(); ++button) {
            SCOPED_TRACE(std::string(c.name) + ", button " + std::to_string(button));
            // Drops the calls and the watched dialog of the previous round.
            log = {};
            Ref<StdDialog> d = open(c);
            ASSERT_TRUE(d);
            ASSERT_TRUE(shown(d));
            // From here the log also notes, for each call, whether this dialog was still open; the
            // check of watchedShown[0] relies on it. It is set before the click that causes the
            // call.
            log.watched = d;
            answer(d, button);
            const std::string& want = c.answers[button - 1];
            if (want.empty()) {
                // The streamed message is evaluated only when the check fails, and then there is a
                // first call to print.
                EXPECT_TRUE(log.calls.empty()) << log.calls[0];
            } else {
                // Comparing the whole vector rules out a second call. It is an ASSERT because the
                // next check reads element 0.
                ASSERT_EQ(log.calls, std::vector<std::string>{want});
                EXPECT_TRUE(log.watchedShown[0]) << "the action ran after the dialog closed";
            }
            EXPECT_FALSE(shown(d));
        }
    }
}

TEST_F(MessageDialogsTest, DialogsShowTheirNumberedTexts) {
    for (const Case& c : cases()) {
        if (c.title == TXT_DIGIT_SEPARATOR) continue;
        SCOPED_TRACE(c.name);
        Ref<StdDialog> d = open(c);
        ui->waitIdle();
        {
            AppLock lock;
            EXPECT_EQ(d->frame()->title()->str(), text(c.title));
            for (size_t i = 0; i < c.buttons.size(); ++i) {
                ASSERT_TRUE(d->button(static_cast<u32>(i + 1)));
                EXPECT_EQ(d->button(static_cast<u32>(i + 1))->text()->str(), text(c.buttons[i]));
            }
            // No button may follow the last expected one, which pins the number of buttons.
            EXPECT_FALSE(d->button(static_cast<u32>(c.buttons.size() + 1)));
        }
        // Searches the screen for the line, so the dialog must still be open and earlier ones
        // closed: the two askAbortCopy rows share TXT_PAUSE_LINE, and a leftover dialog would
        // satisfy the check.
        for (TextId line : c.body) EXPECT_TRUE(ui->findByText(text(line))) << text(line);
        AppLock lock;
        d->close();
    }
}

TEST_F(MessageDialogsTest, SeveralDialogsOpenAtOnceAnswerIndependently) {
    Ref<StdDialog> quit, mbr, large;
    {
        AppLock lock;
        askQuitProgram(main);
        askMbrUpdate(main, flow);
        showDiskTooLarge(main);
        quit = DialogSlots::dialog(DialogId::AskQuitProgram);
        mbr = DialogSlots::dialog(DialogId::AskMbrUpdate);
        large = DialogSlots::dialog(DialogId::DiskTooLarge);
    }
    spreadOut({quit, mbr, large});
    answer(mbr, 3);
    EXPECT_EQ(log.calls, std::vector<std::string>{"flow.mbrStep(0,1)"});
    EXPECT_TRUE(shown(quit));
    EXPECT_TRUE(shown(large));
    EXPECT_FALSE(shown(mbr));
    // The log is not reset, so the vector shows both answers in order and nothing in addition.
    answer(quit, 1);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"flow.mbrStep(0,1)", "app.end"}));
    EXPECT_TRUE(shown(large));
}

TEST_F(MessageDialogsTest, AStaleDialogIsOnlyClosed) {
    Ref<StdDialog> first, second;
    {
        AppLock lock;
        askQuitProgram(main);
        // Fetched before the second opening, which takes over the slot; afterwards the slot leads
        // to the new dialog alone.
        first = DialogSlots::dialog(DialogId::AskQuitProgram);
        askQuitProgram(main);
        second = DialogSlots::dialog(DialogId::AskQuitProgram);
    }
    spreadOut({first, second});
    ASSERT_NE(first.get(), second.get());
    // Button 1 would end the program, but a dialog that no longer fills its slot just closes,
    // without a call and without touching its successor.
    answer(first, 1);
    EXPECT_TRUE(log.calls.empty());
    EXPECT_FALSE(shown(first));
    EXPECT_TRUE(shown(second));
    answer(second, 1);
    EXPECT_EQ(log.calls, std::vector<std::string>{"app.end"});
}

TEST_F(MessageDialogsTest, ReportButtonThreeOpensTheDetailsOverTheReportWhichStaysOpen) {
    Ref<StdDialog> report, details;
    // Runs when the fake's showDetails is called, inside the click, and opens the details over the
    // frame handed to it.
    app->onShowDetails = [&](const Ref<Frame>& parent) {
        MessageBuilder(DialogId::CopyDetails, parent, str("Details"), kPlainDialogFlags)
            .button(str("Close"))
            .line(str("table"))
            .show();
    };
    {
        AppLock lock;
        // No listener is given, so the answers go to app: button 1 logs app.restart here, where
        // the table's report with a listener logs flow.restart.
        MessageBuilder(DialogId::CopyReport, main, str("Report"), kPlainDialogFlags)
            .line(str("verdict"))
            .button(str("Again"))
            .button(str("Quit"))
            .button(str("Details"))
            .show();
        report = DialogSlots::dialog(DialogId::CopyReport);
    }
    answer(report, 3);
    EXPECT_EQ(log.calls, std::vector<std::string>{"app.showDetails"});
    EXPECT_EQ(app->detailsParent.get(), report->frame().get());
    // Button 3 is the exception to the rule that an answer closes the dialog, and the report must
    // still be usable afterwards.
    EXPECT_TRUE(shown(report));
    {
        AppLock lock;
        details = DialogSlots::dialog(DialogId::CopyDetails);
    }
    ASSERT_TRUE(details);
    EXPECT_TRUE(shown(details));
    answer(details, 1);
    EXPECT_FALSE(shown(details));
    EXPECT_TRUE(shown(report));
    EXPECT_EQ(log.calls.size(), 1u);
    answer(report, 1);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"app.showDetails", "app.restart"}));
    EXPECT_FALSE(shown(report));
}

TEST_F(MessageDialogsTest, TheReportAndTheMbrQuestionCloseThePauseQuestions) {
    const std::function<void()> openers[] = {
        [&] { MessageBuilder(DialogId::CopyReport, main, str("Report"), kPlainDialogFlags).button(str("OK")).show(); },
        [&] { askMbrUpdate(main, flow); },
    };
    for (const auto& openSecond : openers) {
        Ref<StdDialog> pause, post;
        {
            AppLock lock;
            // The two questions have slots of their own and can be open together; each round opens
            // both anew, since the round before closed them.
            askAbortCopy(main, flow, false);
            askAbortPostCopy(main, flow);
            pause = DialogSlots::dialog(DialogId::AskAbortCopy);
            post = DialogSlots::dialog(DialogId::AskAbortPostCopy);
        }
        EXPECT_TRUE(shown(pause));
        EXPECT_TRUE(shown(post));
        {
            AppLock lock;
            // Runs under the lock, and no waiting follows: once the lock is released both
            // questions are expected to be closed already.
            openSecond();
        }
        EXPECT_FALSE(shown(pause));
        EXPECT_FALSE(shown(post));
        EXPECT_TRUE(log.calls.empty());  // closing them answers nothing
    }
}

TEST_F(MessageDialogsTest, ADialogOpenedByAnActionShowsWhileTheAnsweredOneIsStillOpen) {
    Ref<StdDialog> result, report;
    bool resultOpenWhenReportOpened = false;
    // Runs inside the answer to the first dialog. It captures result by reference, so it sees the
    // dialog assigned further down, and notes its state before the report opens.
    app->onShowReport = [&] {
        resultOpenWhenReportOpened = result->isShown();
        MessageBuilder(DialogId::CopyReport, main, str("Report"), kPlainDialogFlags).button(str("OK")).show();
    };
    {
        AppLock lock;
        generic(DialogId::MbrHelperResult, 1)(main, nullptr);
        result = DialogSlots::dialog(DialogId::MbrHelperResult);
    }
    answer(result, 1);
    {
        AppLock lock;
        report = DialogSlots::dialog(DialogId::CopyReport);
    }
    EXPECT_TRUE(resultOpenWhenReportOpened);
    // By now the action has returned and the router has closed the answered dialog, while the one
    // the action opened stays.
    EXPECT_FALSE(shown(result));
    ASSERT_TRUE(report);
    EXPECT_TRUE(shown(report));
}

TEST_F(MessageDialogsTest, EventsThatAreNoAnswersAreIgnored) {
    Ref<StdDialog> d;
    {
        AppLock lock;
        askQuitProgram(main);
        d = DialogSlots::dialog(DialogId::AskQuitProgram);
        // Hands the events straight to the runner: a key press and a close event carry no button,
        // so they must neither answer nor close. The key press through the user interface below
        // checks the same from outside.
        DialogSlots::runner()->onDialogEvent(KeyEv::create(KeyEv::Pressed, KeyCode::Escape, 0, 0));
        DialogSlots::runner()->onDialogEvent(CloseEv::create());
    }
    ASSERT_TRUE(ui->pressCode(KeyCode::Escape));
    EXPECT_TRUE(log.calls.empty());
    EXPECT_TRUE(shown(d));
}

TEST_F(MessageDialogsTest, ClosingTheImageEstimateTableEmptiesItsSlot) {
    Ref<StdDialog> d;
    {
        AppLock lock;
        closeImageEstimateTable();  // none open: nothing happens
        generic(DialogId::ImageEstimateTable, 1)(main, nullptr);
        d = DialogSlots::dialog(DialogId::ImageEstimateTable);
        closeImageEstimateTable();
        // The slot is empty at once, still under the same lock; d keeps the dialog alive for the
        // last check.
        EXPECT_FALSE(DialogSlots::dialog(DialogId::ImageEstimateTable));
    }
    EXPECT_FALSE(shown(d));
}

// One reference screenshot per dialog that this module builds whole, in English.
TEST_F(MessageDialogsTest, ScreensMatchTheReferences) {
    for (const Case& c : cases()) {
        if (c.title == TXT_DIGIT_SEPARATOR) continue;
        // body[1] is read for AskAbortCopy alone, whose rows have two lines. One picture is kept
        // of the two variants, that of several targets.
        if (c.id == DialogId::AskAbortCopy && c.body[1] == TXT_PAUSE_INCOMPLETE_ONE) continue;
        SCOPED_TRACE(c.name);
        Ref<StdDialog> d = open(c);
        // The row's name becomes the file name, for example
        // dialog-askAbortCopy-several-targets.png, so renaming a row calls for a renamed
        // reference.
        std::string name = std::string("dialog-") + c.name + ".png";
        for (char& ch : name)
            if (ch == ' ') ch = '-';
        compareScreen(name);
        // Taken after the screenshot and held to the end of the round. Closing keeps this dialog
        // out of the next picture.
        AppLock lock;
        d->close();
    }
}

}  // namespace
