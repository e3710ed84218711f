/*
 * Builds the final question of the copy wizard from the complete selection. The sizes are worked
 * out first, since both the window lines and the size warning use them; then the source block, the
 * target block and the warnings are added to one message in the order they are read. How a target
 * is described depends on its kind, on the number of targets and on whether they lie on one drive
 * or several.
 */
#include "ui/copyflow/CopyConfirmation.h"

#include <algorithm>

#include "app/Resources.h"
#include "app/TextFmt.h"
#include "ui/copyflow/SelectionText.h"
#include "ui/dialogs/MessageBuilder.h"
#include "ui/widgets/UiFonts.h"

namespace {

constexpr u32 kWarningColour = 0x800000;

// Null parts are skipped, so a missing text or image name leaves a gap in the line instead of
// failing.
Ref<String> join(std::initializer_list<Ref<String>> parts) {
    std::string out;
    for (const Ref<String>& p : parts)
        if (p) out += p->str();
    return str(out);
}

Ref<String> labelled(TextId label, const Ref<String>& value) { return join({uiText(label), str(": "), value}); }

// "t34: first t35 last (MB MB) ".
Ref<String> windowLine(u64 first, u64 last, u64 size) {
    return join({uiText(TXT_LABEL_SECTOR_WINDOW), str(": " + std::to_string(first) + " "), uiText(TXT_RANGE_TO),
                 str(" " + std::to_string(last) + " ("), TextFmt::sizeMB(size), str(" MB) ")});
}

bool isVolumeAsWhole(u32 kind, s32 partition) { return (kind == 2 || kind == 3) && partition == -1; }

// A volume taken as a whole is shown by its physical disk, if one is known, and its volume line.
// Other sources show the drive, and for kinds 2 and 3 the partition as well.
void sourceBlock(MessageBuilder& b, const CopySelection& s, u64 sourceSize) {
    b.bold(TXT_SOURCE);
    Ref<Disk> drive = SelectionText::drive(s.sourceDrive);
    if (isVolumeAsWhole(s.sourceKind, s.sourcePartition)) {
        if (Ref<String> physical = SelectionText::physicalDriveText(s.sourceDrive, true))
            b.line(labelled(TXT_DISK, physical));
        b.line(labelled(TXT_PARTITION, TextFmt::volumeLine(drive)));
    } else {
        b.line(labelled(TXT_DISK, TextFmt::withSizeMB(drive, s.sourceDrive)));
        if (s.sourceKind == 2 || s.sourceKind == 3)
            b.line(labelled(TXT_PARTITION, TextFmt::partitionWithSizeMB(
                                               SelectionText::partition(s.sourceDrive, s.sourcePartition),
                                               s.sourcePartition)));
    }
    if (s.sourceKind == 3) b.line(join({str("Image: "), s.sourceImageName}));
    if (s.sourceWindow) b.line(windowLine(s.sourceFirst, s.sourceLast, sourceSize));
    b.empty();
}

// Partitions on several drives: the list alone, on two aligned lines past eight entries.
void partitionListLines(MessageBuilder& b, const CopySelection& s) {
    const size_t n = s.targetCount();
    if (n <= SelectionText::kOneLineEntries) {
        b.line(labelled(TXT_PARTITIONS, SelectionText::partitionList(s.targetDrives, s.targetPartitions, 0, n)));
        return;
    }
    // The first h entries go on the first line and the remaining n - h on the second, so none is
    // lost or repeated.
    const size_t h = SelectionText::splitPoint(n);
    const Ref<String> label = join({uiText(TXT_PARTITIONS), str(": ")});
    b.line(join({label, SelectionText::partitionList(s.targetDrives, s.targetPartitions, 0, h)}));
    const Ref<WinFont> font = UiFonts::normal();
    // An empty text padded to the pixel width of the label places the second half of the list
    // under the first.
    b.line(join({TextFmt::padTo(str(""), font, font->textWidth(label), false),
                 SelectionText::partitionList(s.targetDrives, s.targetPartitions, h, n - h)}));
}

void targetBlock(MessageBuilder& b, const CopySelection& s, u64 targetSize) {
    b.bold(TXT_TARGET);
    const u32 count = s.targetCount();
    // Several targets may share a drive: target drives 1, 1, 2 give a count of 3 but only 2
    // distinct. The layout below depends on both numbers.
    const u32 distinct = countDistinct(s.targetDrives.data(), count);
    const bool several = count > 1;
    // One drive line cannot describe partitions spread over several drives, so the list replaces
    // the whole block.
    if (distinct > 1 && s.targetKind == 2 && s.targetPartition != -1) {
        partitionListLines(b, s);
        b.empty();
        return;
    }
    Ref<Disk> drive = SelectionText::drive(s.targetDrive);
    if (isVolumeAsWhole(s.targetKind, s.targetPartition)) {
        // Volumes on different drives have no single physical disk to name, so that line is left
        // out for them.
        if (!(several && distinct > 1))
            if (Ref<String> physical = SelectionText::physicalDriveText(s.targetDrive, false))
                b.line(labelled(TXT_DISK, physical));
    } else if (several && distinct > 1) {
        b.line(labelled(TXT_DISKS, TextFmt::driveNumberList(s.targetDrives.data(), count)));
    } else {
        b.line(labelled(TXT_DISK, TextFmt::withSizeMB(drive, s.targetDrive)));
    }
    if (s.targetKind == 2 || s.targetKind == 3) {
        if (s.targetPartition == -1) {
            if (several)
                b.line(join({uiText(TXT_PARTITIONS), str(": "), str("Volume "),
                             TextFmt::volumeLetterList(s.targetDrives.data(), count)}));
            else
                b.line(labelled(TXT_PARTITION, TextFmt::volumeLine(drive)));
        } else if (several) {
            const std::vector<u32> numbers = SelectionText::asNumbers(s.targetPartitions);
            // The partition list may be shorter than the drive list; the smaller count keeps the
            // read inside it.
            const u32 listed = std::min(count, static_cast<u32>(numbers.size()));
            b.line(labelled(TXT_PARTITIONS, TextFmt::driveNumberList(numbers.data(), listed)));
        } else {
            b.line(labelled(TXT_PARTITION, TextFmt::partitionWithSizeMB(
                                               SelectionText::partition(s.targetDrive, s.targetPartition),
                                               s.targetPartition)));
        }
    }
    if (s.targetKind == 3) b.line(join({str("Image: "), s.targetImageName}));
    if (s.targetWindow) b.line(windowLine(s.targetFirst, s.targetLast, targetSize));
    b.empty();
}

void warnings(MessageBuilder& b, const CopySelection& s, const CopySizes& sizes) {
    // With an image as target the overwrite question and the size warning are both left out.
    if (s.targetKind == 3) return;
    const bool several = s.targetCount() > 1;
    b.bold(several ? TXT_CONFIRM_OVERWRITE_MANY : TXT_CONFIRM_OVERWRITE_ONE);
    b.bold(TXT_CONFIRM_NO_UNDO);
    // The sizes are unsigned, so the subtraction below relies on this comparison. A source of 3000
    // sectors and a target of 2000 report the size of 1000 missing sectors.
    if (sizes.source > sizes.target && !s.resizeApplied) {
        const Ref<WinFont> bold = UiFonts::bold();
        b.coloured(uiText(several ? TXT_CONFIRM_SOURCE_LARGER_MANY : TXT_CONFIRM_SOURCE_LARGER_ONE), bold,
                   kWarningColour);
        b.coloured(join({uiText(TXT_CONFIRM_MISSING_BEFORE), TextFmt::sizeMB(sizes.source - sizes.target),
                         uiText(TXT_CONFIRM_MISSING_AFTER)}),
                   bold, kWarningColour);
    }
}

}  // namespace

// Each size starts from the drive or partition and is replaced by more specific facts, so the
// order of the steps matters: a window is applied last and wins over an image size or the smallest
// target.
CopySizes confirmationSizes(const CopySelection& s) {
    CopySizes sizes;
    sizes.source = SelectionText::sectorCount(s.sourceDrive, s.sourceKind == 1 ? -1 : s.sourcePartition);
    // An image is measured as a disk when the target is a disk, and as a partition otherwise.
    // Without image facts the count from the drive stays.
    if (s.sourceKind == 3 && s.sourceImage) sizes.source = s.sourceImage->sectors(s.targetKind == 1 ? 1 : 2);
    // Both ends belong to the window, hence the added one: sectors 100 to 199 are 100 sectors.
    if (s.sourceWindow) sizes.source = s.sourceLast - s.sourceFirst + 1;

    sizes.target = SelectionText::sectorCount(s.targetDrive, s.targetKind == 1 ? -1 : s.targetPartition);
    if (s.targetCount() > 1 && s.targetKind != 3) {
        // Starts at the largest value so that the first target replaces it. Targets of 5000 and
        // 3000 sectors give 3000, the size the source must fit to fit them all.
        u64 smallest = ~u64(0);
        for (u32 i = 0; i < s.targetCount(); ++i) {
            // Disk targets, and targets without an entry in the partition list, are measured as
            // whole drives.
            const s32 p = s.targetKind == 1 || i >= s.targetPartitions.size() ? -1 : s.targetPartitions[i];
            smallest = std::min(smallest, SelectionText::sectorCount(s.targetDrives[i], p));
        }
        sizes.target = smallest;
    }
    if (s.targetWindow) sizes.target = s.targetLast - s.targetFirst + 1;
    return sizes;
}

void confirmCopyStart(const Ref<Frame>& parent, Ref<CopyFlowListener> listener, const CopySelection& s) {
    const CopySizes sizes = confirmationSizes(s);
    MessageBuilder b(DialogId::ConfirmCopyStart, parent, TXT_CONFIRM_TITLE, kMessageFlags, std::move(listener));
    b.style(StdDialog::Question);
    sourceBlock(b, s, sizes.source);
    targetBlock(b, s, sizes.target);
    warnings(b, s, sizes);
    b.button(TXT_CONFIRM_CANCEL).button(TXT_CONFIRM_START).show();
}
