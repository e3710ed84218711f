/*
 * Builds the question asked before formatting, worded for one target or for several. confirmFormat
 * writes the warning lines, lets targetLines name the targets, then adds yes as button 1 and no as
 * button 2. The two arrays run in parallel: entry i of both describes target i.
 */
#include "ui/format/FormatConfirmation.h"

#include "app/DriveRegistry.h"
#include "app/HostMode.h"
#include "app/Resources.h"
#include "app/TextFmt.h"
#include "disk/Partition.h"
#include "ui/dialogs/MessageBuilder.h"

namespace {

Ref<String> prefixed(TextId prefix, const Ref<String>& rest) {
    return str(std::string(sv(uiText(prefix))) + (rest ? rest->str() : std::string()));
}

void targetLines(MessageBuilder& b, const u32* drives, const s32* partitions, u32 count) {
    const Ref<Disk> first = DriveRegistry::at(drives[0]);
    if (isW32Host()) {
        if (count > 1) {
            b.line(prefixed(TXT_FORMAT_TARGETS_PREFIX, TextFmt::volumeLetterList(drives, count)));
            return;
        }
        if (!first) return;
        // Hosted, the chosen drive is a volume, so the disk line needs the physical disk beneath
        // it; without one, just the volume line appears.
        if (const Ref<Disk> physical = first->physicalDiskOfVolume()) {
            b.line(prefixed(TXT_FORMAT_DISK_PREFIX,
                            TextFmt::withSizeMB(physical, static_cast<u32>(DriveRegistry::indexOf(physical)))));
        }
        b.line(prefixed(TXT_FORMAT_PARTITION_PREFIX, TextFmt::volumeLine(first)));
        return;
    }
    if (count > 1) {
        // Indexes count from 0 but are shown from 1: drives {0, 0} with partitions {1, 0} read
        // "#1:2, #1:1".
        b.line(prefixed(TXT_FORMAT_TARGETS_PREFIX, TextFmt::partitionNumberList(drives, partitions, count)));
        return;
    }
    if (!first) return;
    b.line(prefixed(TXT_FORMAT_DISK_PREFIX, TextFmt::withSizeMB(first, drives[0])));
    // A negative index means the whole drive, which leaves the disk line alone.
    const Ref<Partition> p = partitions[0] >= 0 ? first->partition(static_cast<u32>(partitions[0])) : nullptr;
    if (p) b.line(prefixed(TXT_FORMAT_PARTITION_PREFIX, TextFmt::partitionWithSizeMB(p, partitions[0])));
}

}  // namespace

void confirmFormat(const Ref<Frame>& parent, const u32* drives, const s32* partitions, u32 count) {
    // targetLines reads entry 0 unchecked and relies on this test.
    if (!drives || !partitions || count == 0) return;
    const bool one = count == 1;
    MessageBuilder b(DialogId::ConfirmFormat, parent, one ? TXT_FORMAT_TITLE_ONE : TXT_FORMAT_TITLE_MANY, kMessageFlags);
    b.style(0);
    b.bold(one ? TXT_FORMAT_FAT32_ONE : TXT_FORMAT_FAT32_MANY);
    b.bold(one ? TXT_FORMAT_LOSS_ONE : TXT_FORMAT_LOSS_MANY);
    b.empty();
    b.line(one ? TXT_FORMAT_WHAT_ONE : TXT_FORMAT_WHAT_MANY);
    targetLines(b, drives, partitions, count);
    b.button(TXT_FORMAT_YES).button(TXT_FORMAT_NO);
    b.show();
}
