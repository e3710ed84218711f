/*
 * Opens the message dialogs around a copy, each through a chain of MessageBuilder calls that
 * creates the dialog, fills it and shows it. The pressed button is not returned here: ModalRunner
 * passes its number to runAction in DialogSlots.cpp, so the order of the button() calls has to
 * match the numbers tested there. The estimate table and the post-copy steps rest on small rules
 * of their own, which work on plain numbers and open no dialog.
 */
#include "ui/copyflow/CopyQuestions.h"

#include <cstdio>
#include <string>

#include "app/Resources.h"
#include "app/TextFmt.h"
#include "runtime/gui/Label.h"
#include "ui/dialogs/MessageBuilder.h"
#include "ui/widgets/UiFonts.h"

namespace {

// Compared without bit 31. The first two codes give the same no-space line and differ only in the
// free-space hint of a recoverable copy error.
constexpr u32 kCodeNoSpace = 0x1000, kCodeNoSpaceHere = 0x1001, kCodeExists = 0x1002, kCodeCannotOpen = 0x1003,
              kCodeTarget = 0x1004;
constexpr u64 kMinSavingSeconds = 300;
constexpr u32 kSavingColour = 0x8000;
constexpr s32 kEstimateX = 150, kEstimateY = 0;
constexpr s32 kEstimateColumnGap = 6;

// A text that is not found becomes an empty string, so cat() can join the parts without testing
// for null.
std::string text(TextId t) {
    Ref<String> s = uiText(t);
    return s ? s->str() : std::string();
}

// Joins the parts in order and adds nothing between them; blanks and colons have to be parts
// themselves.
Ref<String> cat(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& p : parts) out += p;
    return str(out);
}

// A null list counts as empty, and the callers' size() > 1 test then picks the wording for one
// volume.
std::string letterText(const Ref<String>& letters) { return letters ? letters->str() : std::string(); }

// Target form: "C: D: "; source form: "C: / D: ".
std::string letterList(const std::string& letters, const char* after, const char* between) {
    std::string out;
    for (size_t i = 0; i < letters.size(); ++i) {
        // The separator goes before each letter but the first, so none trails. "CD" with ":" and "
        // / " gives "C: / D:"; with ": " and "" it gives "C: D: ", ending in a blank.
        if (i) out += between;
        out += letters[i];
        out += after;
    }
    return out;
}

}  // namespace

// Bit 31 picks the dialog and its buttons, the rest of the code picks the reason. 0x80001000 opens
// the fatal dialog with the no-space line, no free-space hint and the OK button alone.
void showCopyErrorMessage(const Ref<Frame>& parent, u32 code, u32 sourceKind, u32 targetKind) {
    const bool fatal = (code & kFatalCopyError) != 0;
    // The case labels carry no bit 31, so without this mask a fatal code would match none of them.
    code &= ~kFatalCopyError;
    MessageBuilder b(fatal ? DialogId::CopyErrorFatal : DialogId::CopyErrorRecoverable, parent, TXT_COPY_ERROR_TITLE,
                     kMessageFlags);
    b.style(StdDialog::Question);
    // At most one image line is shown; when both sides are images, the target's wins.
    if (targetKind == 3) b.line(TXT_COPY_ERROR_IMAGE_TARGET);
    else if (sourceKind == 3) b.line(TXT_COPY_ERROR_IMAGE_SOURCE);
    switch (code) {
    case kCodeNoSpace:
        b.line(TXT_COPY_ERROR_NO_SPACE);
        if (!fatal) b.line(TXT_COPY_ERROR_FREE_SPACE);
        break;
    case kCodeNoSpaceHere: b.line(TXT_COPY_ERROR_NO_SPACE); break;
    case kCodeExists: b.line(TXT_COPY_ERROR_EXISTS); break;
    case kCodeCannotOpen: b.line(TXT_COPY_ERROR_CANNOT_OPEN); break;
    case kCodeTarget: b.line(TXT_COPY_ERROR_TARGET); break;
    // An unknown code adds no reason, but the dialog still opens with its buttons, so the copy
    // flow still gets an answer.
    default: break;
    }
    // In the fatal dialog button 1 leads to finishCopy(). In the recoverable one button 1 resumes
    // through answerPause(true) and button 2 aborts through answerPause(false).
    if (fatal) b.button(TXT_COPY_ERROR_OK);
    else b.button(TXT_COPY_ERROR_CONTINUE).button(TXT_COPY_ERROR_ABORT);
    b.show();
}

// The code is compared as it comes, with no mask: one with bit 31 set would show just the general
// line. The button has no action in the router and only closes the dialog.
void showImageTargetError(const Ref<Frame>& parent, u32 code) {
    MessageBuilder b(DialogId::ImageTargetError, parent, TXT_IMAGE_TARGET_ERROR_TITLE, kMessageFlags);
    b.style(StdDialog::Question).line(TXT_IMAGE_TARGET_ERROR_LINE);
    switch (code) {
    case kCodeNoSpace:
    case kCodeNoSpaceHere: b.line(TXT_IMAGE_TARGET_NO_SPACE); break;
    case kCodeExists: b.line(TXT_IMAGE_TARGET_EXISTS); break;
    case kCodeCannotOpen: b.line(TXT_IMAGE_TARGET_CANNOT_OPEN); break;
    case kCodeTarget: b.line(TXT_IMAGE_TARGET_NO_IMAGES); break;
    default: break;
    }
    b.button(TXT_IMAGE_TARGET_ERROR_OK).show();
}

void showTargetVolumeLockFailed(const Ref<Frame>& parent, const Ref<String>& letters) {
    const std::string l = letterText(letters);
    MessageBuilder b(DialogId::TargetVolumeLockFailed, parent, TXT_LOCK_FAILED_TITLE, kMessageFlags);
    b.style(StdDialog::Question);
    // The list form already ends in a blank, so the text after it is joined directly.
    if (l.size() > 1)
        b.bold(cat({text(TXT_LOCK_FAILED_VOLUMES), letterList(l, ": ", ""), text(TXT_LOCK_FAILED_TARGET_MANY)}));
    else
        b.bold(cat({text(TXT_LOCK_FAILED_VOLUME), l, ": ", text(TXT_LOCK_FAILED_TARGET_ONE)}));
    b.line(TXT_LOCK_FAILED_LINE_1).line(TXT_LOCK_FAILED_LINE_2);
    // Retry calls startConfirmed(true, true), which asks for both locks again; Cancel only closes
    // the dialog.
    b.button(TXT_LOCK_FAILED_RETRY).button(TXT_LOCK_FAILED_CANCEL).show();
}

void showSourceVolumeLockFailed(const Ref<Frame>& parent, const Ref<String>& letters, bool usedBlocks, u32,
                                u32 targetKind) {
    const std::string l = letterText(letters);
    MessageBuilder b(DialogId::SourceVolumeLockFailed, parent, TXT_LOCK_FAILED_TITLE, kMessageFlags);
    b.style(StdDialog::Question);
    // Here the list ends in a colon, so the blank before the following text is a part of its own.
    if (l.size() > 1)
        b.bold(cat({text(TXT_LOCK_FAILED_VOLUMES), letterList(l, ":", " / "), " ", text(TXT_LOCK_FAILED_SOURCE_MANY)}));
    else
        b.bold(cat({text(TXT_LOCK_FAILED_VOLUME), l, ": ", text(TXT_LOCK_FAILED_SOURCE_ONE)}));
    b.line(TXT_LOCK_FAILED_LINE_1).line(TXT_LOCK_FAILED_LINE_2);
    b.line(usedBlocks ? TXT_LOCK_FAILED_USED_BLOCKS : TXT_LOCK_FAILED_GO_ON);
    // Added for an image target whatever usedBlocks says, since the two conditions are
    // independent.
    if (targetKind == 3) b.empty().bold(TXT_LOCK_FAILED_IMAGE_HEADING).line(TXT_LOCK_FAILED_IMAGE_LINE);
    // Retry asks for the source lock but not the target lock, the second button goes on with
    // neither, and Cancel only closes.
    b.button(TXT_LOCK_FAILED_RETRY).button(TXT_LOCK_FAILED_WITHOUT).button(TXT_LOCK_FAILED_CANCEL).show();
}

// The OK button is what calls setupCopy(), so the copy task is set up after the answer and not
// when this function returns.
void showCopySetupNotice(const Ref<Frame>& parent, u32 targetKind) {
    const bool image = targetKind == 3;
    MessageBuilder(DialogId::CopySetupNotice, parent, TXT_SETUP_NOTICE_TITLE, kMessageFlags)
        .style(StdDialog::Information)
        .bold(image ? TXT_SETUP_NOTICE_IMAGE_1 : TXT_SETUP_NOTICE_COPY_1)
        .bold(image ? TXT_SETUP_NOTICE_IMAGE_2 : TXT_SETUP_NOTICE_COPY_2)
        .button(TXT_SETUP_NOTICE_OK)
        .show();
}

// Enlarge and Keep both reach setResize(), with true and false and a null area list. Cancel calls
// nothing, so the restore does not go on from here.
void askImageRestoreMode(const Ref<Frame>& parent) {
    MessageBuilder(DialogId::AskImageRestoreMode, parent, TXT_RESTORE_MODE_TITLE, kMessageFlags)
        .style(StdDialog::Information)
        .bold(TXT_RESTORE_MODE_LINE_1)
        .bold(TXT_RESTORE_MODE_LINE_2)
        .line(TXT_RESTORE_MODE_LINE_3)
        .empty()
        .line(TXT_RESTORE_MODE_QUESTION)
        .button(TXT_RESTORE_MODE_ENLARGE)
        .button(TXT_RESTORE_MODE_KEEP)
        .button(TXT_RESTORE_MODE_CANCEL)
        .show();
}

// Both answers reach wipeTargets(), No with false, so declining also moves the end-of-copy flow
// on.
void askWipeIncompleteTarget(const Ref<Frame>& parent) {
    MessageBuilder(DialogId::AskWipeIncompleteTarget, parent, TXT_WIPE_TITLE, kMessageFlags)
        .style(StdDialog::Information)
        .bold(TXT_WIPE_HEADING)
        .empty()
        .line(TXT_WIPE_LINE_1)
        .line(TXT_WIPE_LINE_2)
        .line(TXT_WIPE_LINE_3)
        .empty()
        .line(TXT_WIPE_LINE_4)
        .line(TXT_WIPE_QUESTION)
        .button(TXT_WIPE_YES)
        .button(TXT_WIPE_NO)
        .show();
}

void showMbrHelperResult(const Ref<Frame>& parent, const std::array<u8, 4>& signature) {
    std::string bytes;
    for (u8 v : signature) {
        // Two hex digits, a blank and the terminating zero fill the buffer exactly; a u8 never
        // needs more digits. The bytes stay in array order: {0x1A, 0x2B, 0x00, 0xFF} gives "1A 2B
        // 00 FF ".
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", v);
        bytes += hex;
    }
    MessageBuilder(DialogId::MbrHelperResult, parent, TXT_MBR_RESULT_TITLE, kMessageFlags)
        .style(StdDialog::Information)
        .bold(TXT_MBR_RESULT_HEADING)
        .line(TXT_MBR_RESULT_LINE_1)
        .empty()
        .line(TXT_MBR_RESULT_LINE_2)
        .bold(str(bytes))
        .button(TXT_MBR_RESULT_OK)
        .show();
}

// The flags pick one of three texts: not mountable (a warning, targetSide ignored), dirty target,
// or dirty source, which alone gets the third line.
void showVolumeNotUsable(const Ref<Frame>& parent, bool notMountable, bool targetSide) {
    MessageBuilder b(DialogId::VolumeNotUsable, parent, notMountable ? TXT_NOT_MOUNTABLE_TITLE : TXT_DIRTY_TITLE,
                     kMessageFlags);
    b.style(notMountable ? StdDialog::Warning : StdDialog::Information).bold(TXT_NOT_USABLE_HEADING);
    if (!notMountable) b.line(targetSide ? TXT_DIRTY_TARGET : TXT_DIRTY_SOURCE);
    b.line(TXT_NOT_USABLE_LINE_1).line(TXT_NOT_USABLE_LINE_2);
    if (!notMountable && !targetSide) b.line(TXT_NOT_USABLE_LINE_3);
    b.button(TXT_NOTICE_OK).show();
}

bool estimateSavesEnough(u64 base, u64 alternative) noexcept {
    // Must come before the subtraction: the values are unsigned, and a slower alternative would
    // wrap round to a huge saving.
    if (alternative > base) return false;
    const u64 saving = base - alternative;
    // Both limits must hold. From 3600, 2700 saves 900 and passes, as a quarter is 900. From 2000,
    // 1600 saves 400 but needs 500; from 1000, 720 saves 280, more than a quarter but under 300.
    return saving >= kMinSavingSeconds && saving >= base / 4;
}

bool showImageEstimateTable(const Ref<Frame>& parent, u64 base, u64 alt1, u64 alt2, u64 alt3) {
    // Decided before the builder exists, because its constructor already creates the dialog and
    // replaces the one in the slot. Only alt3 counts here; alt1 and alt2 may save too little and
    // are still listed.
    if (base < kMinSavingSeconds || !estimateSavesEnough(base, alt3)) return false;
    MessageBuilder b(DialogId::ImageEstimateTable, parent, TXT_ESTIMATE_TITLE, 0, false);
    b.style(StdDialog::Information);
    b.line(TXT_ESTIMATE_LINE_1).line(TXT_ESTIMATE_LINE_2).empty();
    const Ref<WinFont> normal = UiFonts::normal(), bold = UiFonts::bold();
    Ref<Table> table = Table::create(3, 4);
    table->setGaps(kEstimateColumnGap, 0);
    const TextId names[] = {TXT_ESTIMATE_CURRENT, TXT_ESTIMATE_ALT_1, TXT_ESTIMATE_ALT_2, TXT_ESTIMATE_ALT_3};
    const u64 durations[] = {base, alt1, alt2, alt3};
    for (u32 row = 0; row < 4; ++row) {
        // Each alternative is judged by itself against base, so one row can be coloured while
        // another stays plain. Row 0 is base itself and is never coloured.
        const u32 colour = row > 0 && estimateSavesEnough(base, durations[row]) ? kSavingColour : 0;
        table->set(0, row, Label::create(uiText(names[row]), normal, 0));
        table->set(1, row, Label::create(uiText(TXT_ESTIMATE_ABOUT), normal, colour));
        table->set(2, row, Label::create(TextFmt::durationMinutes(durations[row]), bold, colour));
    }
    // The dialog puts its text lines above its components: the closing line goes below
    // the table as a component of its own.
    b.add(table).add(Label::create(str(""), normal, 0)).add(Label::create(uiText(TXT_ESTIMATE_LINE_3), normal, 0));
    // The router has no action for this dialog, so the button just closes it;
    // closeImageEstimateTable() can also close it from code.
    b.button(TXT_ESTIMATE_CLOSE);
    // The toolkit centres a dialog when it shows it: move it afterwards, to the top,
    // where it leaves the copy screen's counters visible.
    b.show()->frame()->setLocation(kEstimateX, kEstimateY);
    return true;
}

// One read error with a disk target gives AskWipe; the same error with an image target goes
// straight to the step for kept targets.
PostCopyStep firstPostCopyStep(bool copyCompleted, u64 readErrors, u64 writeErrors, u32 targetKind,
                               bool askRemoveMedia) {
    const bool incomplete = readErrors || writeErrors || !copyCompleted;
    // askRemoveMedia plays no part on this path, so it has to be given to stepAfterKeepingTarget()
    // again once the wipe question is answered with No.
    if (incomplete && targetKind != 3) return PostCopyStep::AskWipe;
    return stepAfterKeepingTarget(askRemoveMedia);
}

PostCopyStep stepAfterKeepingTarget(bool askRemoveMedia) {
    return askRemoveMedia ? PostCopyStep::AskRemoveMedia : PostCopyStep::AfterCopy;
}
