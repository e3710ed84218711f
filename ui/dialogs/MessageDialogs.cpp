/*
 * Puts up message dialogs, one builder chain per function. A chain names the slot, parent and
 * title, then sets the style, adds body lines and buttons, and ends in show, which registers the
 * router and opens the dialog. The order of the line calls is the order of the text, and the order
 * of the button calls gives the button numbers, starting at 1. Functions that take a listener move
 * it into the builder; the others leave it null, so the application answers.
 */
#include "ui/dialogs/MessageDialogs.h"

#include "ui/dialogs/MessageBuilder.h"

// Continue is button 1 and abort button 2; swapping the two calls would swap the meaning of an
// answer taken by number. The flag several changes just the second body line: false takes the text
// for one incomplete target, true the text for many.
void askAbortCopy(const Ref<Frame>& parent, Ref<CopyFlowListener> listener, bool several) {
    // The builder is a temporary that lives until the end of the whole statement, so the chain has
    // to reach show before the semicolon. The listener came in by value and is not used again
    // here, so its reference can be moved on.
    MessageBuilder(DialogId::AskAbortCopy, parent, TXT_PAUSE_TITLE, kMessageFlags, std::move(listener))
        .style(StdDialog::Question)
        .line(TXT_PAUSE_LINE)
        .line(several ? TXT_PAUSE_INCOMPLETE_MANY : TXT_PAUSE_INCOMPLETE_ONE)
        .button(TXT_PAUSE_CONTINUE)
        .button(TXT_PAUSE_ABORT)
        .show();
}

// Has a slot of its own, apart from AskAbortCopy, so the two pause questions can be told apart by
// id. The button order matches that question: continue first, abort second.
void askAbortPostCopy(const Ref<Frame>& parent, Ref<CopyFlowListener> listener) {
    MessageBuilder(DialogId::AskAbortPostCopy, parent, TXT_PAUSE_POST_TITLE, kMessageFlags, std::move(listener))
        .style(StdDialog::Question)
        .line(TXT_PAUSE_POST_LINE_1)
        .line(TXT_PAUSE_POST_LINE_2)
        .line(TXT_PAUSE_POST_LINE_3)
        .button(TXT_PAUSE_POST_CONTINUE)
        .button(TXT_PAUSE_POST_ABORT)
        .show();
}

void askQuitProgram(const Ref<Frame>& parent) {
    // Four arguments select the constructor with the defaulted null listener; the one with
    // withIcon needs a fifth.
    MessageBuilder(DialogId::AskQuitProgram, parent, TXT_QUIT_TITLE, kMessageFlags)
        .style(StdDialog::Question)
        .line(TXT_QUIT_QUESTION)
        .button(TXT_QUIT_YES)
        .button(TXT_QUIT_NO)
        .show();
}

// The empty line sets the question off from the four lines of explanation above it. Yes is button
// 1, no is button 2.
void askRemoveMedia(const Ref<Frame>& parent, Ref<CopyFlowListener> listener) {
    MessageBuilder(DialogId::AskRemoveMedia, parent, TXT_REMOVE_MEDIA_TITLE, kMessageFlags, std::move(listener))
        .style(StdDialog::Question)
        .line(TXT_REMOVE_MEDIA_LINE_1)
        .line(TXT_REMOVE_MEDIA_LINE_2)
        .line(TXT_REMOVE_MEDIA_LINE_3)
        .line(TXT_REMOVE_MEDIA_LINE_4)
        .empty()
        .line(TXT_REMOVE_MEDIA_QUESTION)
        .button(TXT_REMOVE_MEDIA_YES)
        .button(TXT_REMOVE_MEDIA_NO)
        .show();
}

// A three-way answer: automatic is 1, choose is 2, skip is 3. Code that handles it cannot treat
// "not 1" as a plain no.
void askMbrUpdate(const Ref<Frame>& parent, Ref<CopyFlowListener> listener) {
    MessageBuilder(DialogId::AskMbrUpdate, parent, TXT_MBR_UPDATE_TITLE, kMessageFlags, std::move(listener))
        .style(StdDialog::Question)
        .line(TXT_MBR_UPDATE_LINE_1)
        .line(TXT_MBR_UPDATE_LINE_2)
        .line(TXT_MBR_UPDATE_QUESTION)
        .button(TXT_MBR_UPDATE_AUTO)
        .button(TXT_MBR_UPDATE_CHOOSE)
        .button(TXT_MBR_UPDATE_SKIP)
        .show();
}

void showStartupNotice(const Ref<Frame>& parent) {
    MessageBuilder(DialogId::StartupNotice, parent, TXT_STARTUP_TITLE, kMessageFlags)
        .style(StdDialog::Information)
        .bold(TXT_STARTUP_HEADING)
        .line(TXT_STARTUP_LINE_1)
        .line(TXT_STARTUP_LINE_2)
        .line(TXT_STARTUP_LINE_3)
        .line(TXT_STARTUP_LINE_4)
        .line(TXT_STARTUP_LINE_5)
        .empty()
        .line(TXT_STARTUP_HELP)
        .button(TXT_STARTUP_OK)
        .show();
}

// Takes no listener although its button asks to quit, so acting on that press is left to the
// application.
void showWindowServerNotice(const Ref<Frame>& parent) {
    MessageBuilder(DialogId::WindowServerNotice, parent, TXT_WINDOW_SERVER_TITLE, kMessageFlags)
        .style(StdDialog::Information)
        .line(TXT_WINDOW_SERVER_LINE_1)
        .line(TXT_WINDOW_SERVER_LINE_2)
        .button(TXT_WINDOW_SERVER_QUIT)
        .show();
}

namespace {
// A notice of one bold line and one button that only closes.
void boldNotice(DialogId id, const Ref<Frame>& parent, TextId title, TextId text, TextId button) {
    // The id comes from the caller, so notices that share this layout still open in separate
    // slots.
    MessageBuilder(id, parent, title, kMessageFlags).style(StdDialog::Information).bold(text).button(button).show();
}
}  // namespace

void showNoSourceDriveSelected(const Ref<Frame>& parent) {
    boldNotice(DialogId::NoSourceDriveSelected, parent, TXT_NO_SOURCE_DISK_TITLE, TXT_NO_SOURCE_DISK_TEXT,
               TXT_NO_SOURCE_DISK_OK);
}

void showNoTargetDriveSelected(const Ref<Frame>& parent) {
    boldNotice(DialogId::NoTargetDriveSelected, parent, TXT_NO_TARGET_DISK_TITLE, TXT_NO_TARGET_DISK_TEXT,
               TXT_NO_TARGET_DISK_OK);
}

void showNoSourceItemSelected(const Ref<Frame>& parent) {
    boldNotice(DialogId::NoSourceItemSelected, parent, TXT_NO_SOURCE_ITEM_TITLE, TXT_NO_SOURCE_ITEM_TEXT,
               TXT_NO_SOURCE_ITEM_OK);
}

void showNoTargetItemSelected(const Ref<Frame>& parent) {
    boldNotice(DialogId::NoTargetItemSelected, parent, TXT_NO_TARGET_ITEM_TITLE, TXT_NO_TARGET_ITEM_TEXT,
               TXT_NO_TARGET_ITEM_OK);
}

void showNothingToFormat(const Ref<Frame>& parent) {
    boldNotice(DialogId::NothingToFormat, parent, TXT_NOTHING_TO_FORMAT_TITLE, TXT_NOTHING_TO_FORMAT_TEXT,
               TXT_NOTHING_TO_FORMAT_OK);
}

// Uses the question style with a single button: style and buttons are set independently, and the
// style adds no second choice.
void showSameDiskMessage(const Ref<Frame>& parent) {
    MessageBuilder(DialogId::SameDiskMessage, parent, TXT_SAME_DISK_TITLE, kMessageFlags)
        .style(StdDialog::Question)
        .line(TXT_SAME_DISK_LINE_1)
        .line(TXT_SAME_DISK_LINE_2)
        .button(TXT_SAME_DISK_OK)
        .show();
}

// Built directly because boldNotice holds one bold line and this text needs two plain ones.
void showDiskTooLarge(const Ref<Frame>& parent) {
    MessageBuilder(DialogId::DiskTooLarge, parent, TXT_DISK_TOO_LARGE_TITLE, kMessageFlags)
        .style(StdDialog::Information)
        .line(TXT_DISK_TOO_LARGE_LINE_1)
        .line(TXT_DISK_TOO_LARGE_LINE_2)
        .button(TXT_NOTICE_OK)
        .show();
}

// The one dialog here with the warning style; its two body lines are fixed texts, so the rejected
// sector numbers do not appear.
void showInvalidSectorRange(const Ref<Frame>& parent) {
    MessageBuilder(DialogId::InvalidSectorRange, parent, TXT_INVALID_RANGE_TITLE, kMessageFlags)
        .style(StdDialog::Warning)
        .line(TXT_INVALID_RANGE_LINE_1)
        .line(TXT_INVALID_RANGE_LINE_2)
        .button(TXT_INVALID_RANGE_OK)
        .show();
}
