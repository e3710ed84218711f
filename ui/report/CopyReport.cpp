/*
 * Builds two dialogs from the outcome of a finished copy. For the report, showCopyReport chooses
 * two or three verdict lines, has summaryRows fill twelve label and value pairs, pads them with
 * alignRows and prints those that have a value. For the details, showCopyDetails makes a table
 * with a header and one row per target. Both read the outcome without changing it and return at
 * once when it is null.
 */
#include "ui/report/CopyReport.h"

#include <algorithm>
#include <string>

#include "app/HostMode.h"
#include "app/Resources.h"
#include "app/TextFmt.h"
#include "runtime/gui/Label.h"
#include "ui/copyflow/SelectionText.h"
#include "ui/dialogs/MessageBuilder.h"
#include "ui/widgets/UiFonts.h"

namespace {

constexpr u32 kErrorColour = 0x800000;
// Space between the widest value and the right edge of the numbers.
constexpr u32 kNumberIndent = 16;

// A row that is left out keeps its slot in the vector, because showCopyReport places the headings
// by row number.
struct Row {
    Ref<String> label;
    Ref<String> value;  // null: the row is left out
    bool number = false;
};

Ref<String> cat(const Ref<String>& a, const std::string& b) { return str((a ? a->str() : std::string()) + b); }
Ref<String> label(TextId t) { return cat(uiText(t), ":"); }

// An unfinished copy outranks errors: a copy that stopped after read errors gets the incomplete
// text, not the error text.
TextId verdictCopy(const CopyOutcome& s) {
    const bool several = s.severalTargets, image = s.imageTarget();
    if (!s.copyCompleted) return image ? TXT_REPORT_INCOMPLETE_IMAGE : TXT_REPORT_INCOMPLETE;
    if (s.hadErrors()) {
        if (several) return image ? TXT_REPORT_ERRORS_IMAGE_MANY : TXT_REPORT_ERRORS_MANY;
        return image ? TXT_REPORT_ERRORS_IMAGE_ONE : TXT_REPORT_ERRORS_ONE;
    }
    return image ? TXT_REPORT_OK_IMAGE_ONE : TXT_REPORT_OK_ONE;  // several: built with the count
}

Ref<String> verdictLine1(const CopyOutcome& s) {
    const bool clean = s.copyCompleted && !s.hadErrors();
    if (clean && s.severalTargets) {
        const bool image = s.imageTarget();
        return str(uiText(image ? TXT_REPORT_OK_IMAGE_MANY_BEFORE : TXT_REPORT_OK_MANY_BEFORE)->str() +
                   std::to_string(s.targetCount()) +
                   uiText(image ? TXT_REPORT_OK_IMAGE_MANY_AFTER : TXT_REPORT_OK_MANY_AFTER)->str());
    }
    return uiText(verdictCopy(s));
}

// A completed verify is tested first and keeps its text even with verify errors; those change the
// first line through hadErrors. A verify that was enabled for a copy that did not complete ends in
// the not-verified texts.
TextId verdictLine2(const CopyOutcome& s) {
    const bool several = s.severalTargets, image = s.imageTarget();
    if (s.verifyCompleted) {
        if (several) return image ? TXT_REPORT_VERIFIED_IMAGE_MANY : TXT_REPORT_VERIFIED_MANY;
        return image ? TXT_REPORT_VERIFIED_IMAGE_ONE : TXT_REPORT_VERIFIED_ONE;
    }
    if (s.verifyEnabled && s.copyCompleted) {
        if (several) return image ? TXT_REPORT_VERIFY_INCOMPLETE_IMAGE_MANY : TXT_REPORT_VERIFY_INCOMPLETE_MANY;
        return image ? TXT_REPORT_VERIFY_INCOMPLETE_IMAGE_ONE : TXT_REPORT_VERIFY_INCOMPLETE_ONE;
    }
    if (several) return image ? TXT_REPORT_NOT_VERIFIED_IMAGE_MANY : TXT_REPORT_NOT_VERIFIED_MANY;
    return image ? TXT_REPORT_NOT_VERIFIED_IMAGE_ONE : TXT_REPORT_NOT_VERIFIED_ONE;
}

// mbrManual is tested before mbrRecommended, and CopyOutcome sets both to true by default, so an
// outcome in which neither was set yields the skipped text.
TextId verdictLine3(const CopyOutcome& s) {
    const bool several = s.severalTargets;
    if (s.mbrManual) return several ? TXT_REPORT_MBR_SKIPPED_MANY : TXT_REPORT_MBR_SKIPPED_ONE;
    if (s.mbrRecommended) return several ? TXT_REPORT_MBR_DIALOG_MANY : TXT_REPORT_MBR_DIALOG_ONE;
    return several ? TXT_REPORT_MBR_AUTO_MANY : TXT_REPORT_MBR_AUTO_ONE;
}

// Rows 3 and 4: the target drive(s) and partition(s).
void targetRows(const CopyOutcome& s, Row& drive, Row& part) {
    const u32 n = s.targetCount();
    // Without targets both values stay null and the two rows disappear from the report.
    if (n == 0) return;
    const u32 first = s.targetDrives[0];
    const s32 firstPartition = s.targetPartitions.empty() ? -1 : s.targetPartitions[0];
    const bool hosted = isW32Host();
    if (s.severalTargets) {
        if (s.targetKind == 1) {
            drive.value = TextFmt::driveNumberList(s.targetDrives.data(), n);
            return;
        }
        // Targets on more than one drive share one partition list, so both rows are taken over:
        // the first is relabelled and the second, with an empty label, carries on the list.
        if (countDistinct(s.targetDrives.data(), n) > 1) {
            drive.label = label(TXT_PARTITIONS);
            part.label = str("");
            const auto list = [&](size_t from, size_t count) {
                // The first target decides for all: when it has no partition index on the host,
                // the entries are written as volume letters.
                if (hosted && firstPartition == -1) {
                    const size_t k = std::min<size_t>(count, n - from);
                    return TextFmt::volumeLetterList(s.targetDrives.data() + from, static_cast<u32>(k));
                }
                return SelectionText::partitionList(s.targetDrives, s.targetPartitions, from, count);
            };
            if (n <= SelectionText::kOneLineEntries) {
                drive.value = list(0, n);
                part.value = str("");
            } else {
                // The second line takes whatever the first leaves: with n = 7 and a split at 4,
                // entries 0 to 3 go first and 4 to 6 below.
                const size_t h = SelectionText::splitPoint(n);
                drive.value = list(0, h);
                part.value = list(h, n - h);
            }
            return;
        }
        drive.value = TextFmt::withSizeMB(SelectionText::drive(first), first);
        const std::vector<u32> numbers = SelectionText::asNumbers(s.targetPartitions);
        part.value = TextFmt::driveNumberList(numbers.data(), static_cast<u32>(numbers.size()));
        return;
    }
    drive.value = TextFmt::withSizeMB(SelectionText::drive(first), first);
    if (hosted && (s.targetKind == 2 || s.targetKind == 3)) {
        // With no partition index the target is a volume, which goes into the partition row; the
        // drive row set above is overwritten with the physical drive's text.
        if (firstPartition == -1) {
            part.value = TextFmt::volumeLine(SelectionText::drive(first));
            drive.value = SelectionText::physicalDriveText(first, false);
        } else {
            part.value = TextFmt::partitionWithSizeMB(SelectionText::partition(first, firstPartition), firstPartition);
        }
    } else if (!hosted && s.targetKind == 2) {
        part.value = TextFmt::partitionWithSizeMB(SelectionText::partition(first, firstPartition), firstPartition);
    }
}

// Slots are fixed: 0 to 2 describe the source, 3 to 5 the target, 6 to 11 the counters.
// showCopyReport relies on these numbers for its headings, so a new row means adjusting both.
std::vector<Row> summaryRows(const CopyOutcome& s) {
    const bool several = s.severalTargets;
    std::vector<Row> rows(12);
    rows[0] = {label(TXT_DISK), s.sourceDriveText};
    rows[1] = {label(TXT_PARTITION), s.sourcePartitionText};
    rows[2] = s.sourceKind == 3 ? Row{label(TXT_IMAGE), s.sourceImageName}
                                : Row{label(TXT_LABEL_SECTOR_WINDOW), s.sourceWindowText};
    rows[3] = {label(several ? TXT_DISKS : TXT_DISK), nullptr};
    rows[4] = {label(several ? TXT_PARTITIONS : TXT_PARTITION), nullptr};
    // Has to follow the two default labels, since targetRows may replace them.
    targetRows(s, rows[3], rows[4]);
    rows[5] = s.imageTarget() ? Row{label(TXT_IMAGE), s.targetImageName}
                              : Row{label(TXT_LABEL_SECTOR_WINDOW), s.targetWindowText};
    rows[6] = {label(TXT_LABEL_SECTORS_WRITTEN), TextFmt::groupDigits(s.sectorsWritten), true};
    rows[7] = {label(TXT_LABEL_READ_ERRORS), TextFmt::groupDigits(s.readErrors), true};
    rows[8] = {label(TXT_LABEL_WRITE_ERRORS), TextFmt::groupDigits(s.writeErrors), true};
    // True in the same cases in which verdictLine2 reports a completed or incomplete verify, so
    // the count and that line agree.
    const bool verifyRow = s.verifyCompleted || (s.copyCompleted && s.verifyEnabled);
    rows[9] = {label(TXT_LABEL_VERIFY_ERRORS), verifyRow ? TextFmt::groupDigits(s.verifyErrors) : nullptr, true};
    rows[10] = {label(TXT_LABEL_ELAPSED), TextFmt::duration(u64(s.elapsedSeconds)), true};
    // 2048 sectors make one MB and the remainder is dropped: 5000 sectors show as 2 MB.
    rows[11] = {label(TXT_LABEL_DATA_WRITTEN), str(std::to_string(s.sectorsWritten / 2048) + " MB"), true};
    return rows;
}

// Labels padded to the widest, numbers right-aligned at the widest value + 16 pixels.
void alignRows(std::vector<Row>& rows) {
    const Ref<WinFont> font = UiFonts::normal();
    u32 labelWidth = 0, valueWidth = 0;
    for (const Row& r : rows) {
        if (!r.value) continue;
        labelWidth = std::max(labelWidth, font->textWidth(r.label));
        valueWidth = std::max(valueWidth, font->textWidth(r.value));
    }
    for (Row& r : rows) {
        if (!r.value) continue;
        r.label = TextFmt::padTo(r.label, font, labelWidth, false);
        // Text values count for the width too: with the widest value at 90 pixels, numbers are
        // padded to 106.
        if (r.number) r.value = TextFmt::padTo(r.value, font, valueWidth + kNumberIndent, true);
    }
}

// Joins the parts that exist with single spaces, so a drive without a vendor starts with its
// model. An unknown drive gives an empty text.
Ref<String> identity(u32 driveIndex) {
    Ref<Disk> d = SelectionText::drive(driveIndex);
    if (!d) return str("");
    std::string out;
    for (const Ref<String>& part : {d->vendor(), d->model(), d->serial()}) {
        if (!part || part->str().empty()) continue;
        if (!out.empty()) out += ' ';
        out += part->str();
    }
    return str(out);
}

// Giving up outranks errors, and errors outrank an unfinished copy. verdictCopy ranks the last two
// the other way round, so a target keeps its own errors here when the copy stopped early.
TextId targetResult(const CopyOutcome& s, const TargetOutcome& t) {
    if (t.limitReached) return TXT_DETAILS_GIVEN_UP;
    if (t.writeErrors || t.verifyErrors) return TXT_DETAILS_WITH_ERRORS;
    return s.copyCompleted ? TXT_DETAILS_OK : TXT_DETAILS_INCOMPLETE;
}

Ref<Label> cell(Ref<String> text, const Ref<WinFont>& font, u32 colour, u32 column) {
    Ref<Label> l = Label::create(std::move(text), font, colour);
    l->setMargins(column == 0 ? 0 : 4, 0, 4, 2);
    return l;
}

}  // namespace

void showCopyReport(const Ref<Frame>& parent, Ref<CopyFlowListener> listener, const Ref<CopyOutcome>& state) {
    if (!state) return;
    const CopyOutcome& s = *state;
    MessageBuilder b(DialogId::CopyReport, parent, TXT_REPORT_TITLE, kPlainDialogFlags, std::move(listener));
    b.bold(verdictLine1(s)).bold(verdictLine2(s));
    if (!s.imageTarget()) b.bold(verdictLine3(s));
    b.empty();
    std::vector<Row> rows = summaryRows(s);
    alignRows(rows);
    for (size_t i = 0; i < rows.size(); ++i) {
        // Headings and gaps depend on the index, outside the value test, so they appear even when
        // the row they precede is left out.
        if (i == 0) b.bold(TXT_SOURCE);
        if (i == 3) b.empty().bold(TXT_TARGET);
        if (i == 6) b.empty();
        if (rows[i].value) b.line(str(rows[i].label->str() + rows[i].value->str()));
    }
    if (s.sourceKind == 1 && s.targetKind == 1) b.empty().bold(TXT_REPORT_DISK_NOTE);
    b.button(TXT_REPORT_RESTART).button(TXT_REPORT_QUIT).button(TXT_DETAILS).show();
    // The refresh is optional: the cast gives null when there is no controller or it does not
    // implement HostDiskRefresh.
    if (isW32Host())
        if (auto* refresh = dynamic_cast<HostDiskRefresh*>(DialogSlots::application().get())) refresh->updateHostDisks();
}

void showCopyDetails(const Ref<Frame>& parent, const Ref<CopyOutcome>& state) {
    if (!state) return;
    const CopyOutcome& s = *state;
    MessageBuilder b(DialogId::CopyDetails, parent, TXT_DETAILS, kPlainDialogFlags);
    b.button(TXT_DETAILS_CLOSE);
    const u32 n = s.targetCount();
    Ref<Table> table = Table::create(5, n + 1);
    const Ref<WinFont> bold = UiFonts::bold(), normal = UiFonts::normal();
    const TextId headers[] = {TXT_DETAILS_TARGET, TXT_DETAILS_SECTORS, TXT_DETAILS_WRITE_ERRORS,
                              TXT_DETAILS_VERIFY_ERRORS, TXT_DETAILS_RESULT};
    for (u32 c = 0; c < 5; ++c) table->set(c, 0, cell(uiText(headers[c]), bold, 0, c));
    for (u32 t = 0; t < n; ++t) {
        // targets may be shorter than targetDrives; a missing entry counts as all zeros instead of
        // being read past the end.
        const TargetOutcome r = t < s.targets.size() ? s.targets[t] : TargetOutcome{};
        // Must stay in step with targetResult: the error colour is used exactly when the result is
        // not TXT_DETAILS_OK.
        const bool bad = r.limitReached || r.writeErrors || r.verifyErrors || !s.copyCompleted;
        const u32 colour = bad ? kErrorColour : 0;
        const Ref<String> cells[] = {identity(s.targetDrives[t]), TextFmt::groupDigits(r.sectorsWritten),
                                     TextFmt::groupDigits(r.writeErrors), TextFmt::groupDigits(r.verifyErrors),
                                     uiText(targetResult(s, r))};
        for (u32 c = 0; c < 5; ++c) table->set(c, t + 1, cell(cells[c], normal, colour, c));
    }
    b.add(table).show();
}
