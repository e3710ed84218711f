#pragma once
// Text formatting of the main program (sizes, speeds, times, drive lines).
//
// Sizes in MB are of 2^20 bytes, rounded up. Digit groups are separated by text 0 of
// the text table. Columns of lines are aligned with three single-byte characters that
// the fonts draw blank: space + 0xA0 is as wide as one digit, 0xA0 alone as wide as one
// group separator, and 0x80 is one pixel (padTo).
#include "app/TextTokens.h"
#include "disk/Disk.h"
#include "disk/Partition.h"
#include "runtime/core/String.h"
#include "runtime/gui/WinFont.h"

// A new array holding values in ascending order; null for n = 0. The caller frees it
// with delete[].
u32* sortedCopyU32(const u32* values, u32 n);
// How many different values the first n entries hold; 1 for n <= 1.
u32 countDistinct(const u32* values, u32 n);

class TextFmt {
public:
    static constexpr u8 kDigitPad = 0xA0;  // after a space: one missing digit; alone: one separator
    static constexpr u8 kPixelPad = 0x80;  // one pixel

    // a × b / c with the product taken modulo 2^64.
    static u64 mulDiv64(u64 a, u64 b, u64 c) noexcept;
    // Whole MB (2^20 bytes) of sectors of sectorSize bytes, rounded up.
    static u64 megabytes(u64 sectors, u32 sectorSize) noexcept;
    // The same for a device's own sector count and size.
    static u64 megabytes(BlockDev& device);

    // Decimal with text 0 between groups of three digits.
    static Ref<String> groupDigits(u64 n);
    // 512-byte sectors as whole MB, grouped.
    static Ref<String> sizeMB(u64 sectors);
    // Whole MB, grouped, + " MB".
    static Ref<String> sizeText(u64 sectors, u32 sectorSize);
    static Ref<String> shortEntry(u64 sectors, u32 sectorSize) { return sizeText(sectors, sectorSize); }
    // MB, or GB above 9998 MB, with a "." before the last three digits ("9.998 MB").
    static Ref<String> sizeUnit(u64 sectors);
    // [h:]mm:ss.
    static Ref<String> duration(u64 seconds);
    // The screens' form with a flag that changes nothing.
    static Ref<String> duration(u32 seconds, u32 flag);
    // Whole minutes upwards: "h:mm" + text 514, or "m" + text 515.
    static Ref<String> durationMinutes(u64 seconds);
    // "n KB/s" below 4096 KB/s, else "n,d MB/s".
    static Ref<String> speed(u32 kilobytesPerSecond);

    // "#" + (index + 1) + " " + model + " ".
    static Ref<String> deviceNumbered(BlockDev& device, u32 index);
    // "#" + (index + 1) + " " + model + " (" + MB + " MB)".
    static Ref<String> withSizeMB(BlockDev& device, u32 index);
    // model + " (" + MB + " MB)".
    static Ref<String> deviceWithSizeMB(BlockDev& device);
    // model + " ".
    static Ref<String> deviceModel(BlockDev& device);
    static Ref<String> partitionWithSizeMB(BlockDev& partition, u32 index) { return withSizeMB(partition, index); }
    static Ref<String> partitionWithSizeMB(BlockDev& partition, s32 index) {
        return withSizeMB(partition, static_cast<u32>(index));
    }
    // "#" + (index + 1) + " " + model.
    static Ref<String> partitionNumbered(BlockDev& partition, u32 index);

    // One drive row: number aligned to indexWidthRef, bus tag, MB aligned to
    // sizeWidthRef, model.
    static Ref<String> diskLine(Disk& disk, u32 index, u32 indexWidthRef, u64 sizeWidthRef);
    // The screens' form: the count is the index reference and the largest size the size
    // reference; minMB is not used.
    static Ref<String> diskLine(Disk& disk, u32 index, u32 count, u64 minMB, u64 maxMB);
    // One partition row: number, "- " + label + " - ", MB, file-system name.
    static Ref<String> partitionLine(Partition& partition, u32 index, u32 indexWidthRef, u64 sizeWidthRef,
                                     const Ref<String>& label);
    static Ref<String> partitionLine(Partition& partition, u32 index, u32 count, u64 minMB, u64 maxMB,
                                     const Ref<String>& label);
    // A host volume: letter, label, host text and size.
    static Ref<String> volumeLine(Disk& volume);
    // text with one 0x80 per pixel it is narrower than width in font, in front when left.
    static Ref<String> padTo(const Ref<String>& text, const Ref<WinFont>& font, u32 width, bool left);

    // "#1, #4": sorted, 1-based.
    static Ref<String> driveNumberList(const u32* drives, u32 n);
    // "C:, D:": sorted registry indices, each drive's letter.
    static Ref<String> volumeLetterList(const u32* registryIndices, u32 n);
    // "#1:2, #3:1" in the given order, 1-based.
    static Ref<String> partitionNumberList(const u32* drives, const u32* partitions, u32 n);
    static Ref<String> partitionNumberList(const u32* drives, const s32* partitions, u32 n);
    // text 62 or 63 + " " + driveNumberList.
    static Ref<String> describeList(const u32* drives, u32 n);
    // text 60 or 61 + " " + driveNumberList.
    static Ref<String> describeDrives(const u32* drives, u32 n);
    // text 60 or 61 + " " + partitionNumberList.
    static Ref<String> describePartitions(const u32* drives, const u32* partitions, u32 n);

    // The screens' forms on references (an empty text for a null one).
    static Ref<String> withSizeMB(const Ref<Disk>& drive, u32 index) { return drive ? withSizeMB(*drive, index) : str(""); }
    static Ref<String> deviceWithSizeMB(const Ref<Disk>& drive) { return drive ? deviceWithSizeMB(*drive) : str(""); }
    static Ref<String> diskLine(const Ref<Disk>& drive, u32 index, u32 count, u64 minMB, u64 maxMB) {
        return drive ? diskLine(*drive, index, count, minMB, maxMB) : str("");
    }
    static Ref<String> partitionLine(const Ref<Partition>& partition, u32 index, u32 count, u64 minMB, u64 maxMB,
                                     const Ref<String>& label) {
        return partition ? partitionLine(*partition, index, count, minMB, maxMB, label) : str("");
    }
    static Ref<String> partitionWithSizeMB(const Ref<Partition>& partition, s32 index) {
        return partition ? partitionWithSizeMB(*partition, index) : str("");
    }
    static Ref<String> volumeLine(const Ref<Disk>& volume) { return volume ? volumeLine(*volume) : str(""); }
};
