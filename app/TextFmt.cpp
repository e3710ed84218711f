/*
 * Turns numbers, devices and drive selections into the texts shown to the user. Words and the
 * digit separator come from the text table of the interface language, while units such as MB and
 * KB/s are fixed here. Device sizes go through megabytes, which rounds up. Drive and partition
 * indices come in zero-based and are printed one-based. Lines meant to stand under each other take
 * a reference value, and the helpers pad to its number of digits.
 */
#include "app/TextFmt.h"

#include <algorithm>
#include <string>

#include "app/DriveRegistry.h"
#include "app/HostMode.h"
#include "app/Resources.h"

namespace {

std::string text(TextId id) { return std::string(sv(uiText(id))); }

std::string model(BlockDev& device) { return std::string(sv(device.model())); }

// The digit count is lowered by one because a full group at the front needs no separator: 3 digits
// give 0, 4 give 1, 7 give 2.
size_t separatorsOf(size_t digits) { return digits == 0 ? 0 : (digits - 1) / 3; }

std::string grouped(u64 n) {
    const std::string digits = std::to_string(n);
    const std::string separator = text(TXT_DIGIT_SEPARATOR);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // Groups are counted from the right: 1234567 gets a separator where 6 and where 3 digits
        // remain. The test on i prevents a leading one for lengths such as 6.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
        out += digits[i];
    }
    return out;
}

// n's decimal text with one space + 0xA0 in front per digit it has fewer than ref's.
std::string alignedNumber(u64 n, u64 ref) {
    const std::string digits = std::to_string(n);
    const size_t refDigits = std::to_string(ref).size();
    std::string out;
    // 7 against a reference of 120 gets two pads. A number longer than the reference gets none.
    for (size_t i = digits.size(); i < refDigits; ++i) {
        out += ' ';
        out += static_cast<char>(TextFmt::kDigitPad);
    }
    return out + digits;
}

// The grouped MB text aligned to the grouped text of ref: the digit pads, and one 0xA0
// per group separator ref has and it has not.
std::string alignedSize(u64 mb, u64 ref) {
    const size_t digits = std::to_string(mb).size();
    const size_t refDigits = std::to_string(ref).size();
    std::string out;
    // For 950 against 12000 this adds one pad for the missing separator, and the next loop adds
    // two digit pads.
    for (size_t i = separatorsOf(digits); i < separatorsOf(refDigits); ++i) {
        out += static_cast<char>(TextFmt::kDigitPad);
    }
    for (size_t i = digits; i < refDigits; ++i) {
        out += ' ';
        out += static_cast<char>(TextFmt::kDigitPad);
    }
    return out + grouped(mb);
}

// Each text brings its own trailing padding, because diskLine puts the size directly behind it. An
// unknown bus gives an empty tag and thus no padding.
const char* busTag(u32 busType) {
    switch (busType) {
        case Disk::kBusIde: return "IDE     ";
        case Disk::kBusScsi: return "SCSI  \x80";
        case Disk::kBusUsb: return "USB    ";
        case Disk::kBusFireWire: return "FW      \x80";
        case Disk::kBusAhci: return "AHCI  ";
        case Disk::kBusDynamic:
        case Disk::kBusHostVolume: return "DYN    ";
        default: return "";
    }
}

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += items[i];
    }
    return out;
}

std::vector<u32> sorted(const u32* values, u32 n) {
    std::vector<u32> v(values, values + n);
    std::sort(v.begin(), v.end());
    return v;
}

bool noHostValue(const Ref<String>& s) { return !s || s->empty() || s->equals("N/A"); }

// Pairs stay in the caller's order. Indices are widened before 1 is added, so a signed partition
// of -1 prints as 0: drives {0, 2} with partitions {1, -1} give "#1:2, #3:0".
template <class PartitionIndex>
std::string partitionPairs(const u32* drives, const PartitionIndex* partitions, u32 n) {
    std::vector<std::string> items;
    for (u32 i = 0; i < n; ++i) {
        items.push_back("#" + std::to_string(u64(drives[i]) + 1) + ":" + std::to_string(s64(partitions[i]) + 1));
    }
    return join(items);
}

}  // namespace

// The caller owns the array and must release it with delete[]; for n = 0 there is none.
u32* sortedCopyU32(const u32* values, u32 n) {
    if (n == 0) return nullptr;
    u32* copy = new u32[n];
    std::copy(values, values + n, copy);
    std::sort(copy, copy + n);
    return copy;
}

u32 countDistinct(const u32* values, u32 n) {
    // An empty list also counts as 1.
    if (n <= 1) return 1;
    // unique removes only neighbouring duplicates, hence the sorted copy: {3, 1, 3} becomes 1, 3,
    // 3 and counts 2.
    std::vector<u32> v = sorted(values, n);
    return static_cast<u32>(std::unique(v.begin(), v.end()) - v.begin());
}

u64 TextFmt::mulDiv64(u64 a, u64 b, u64 c) noexcept { return c == 0 ? 0 : a * b / c; }

u64 TextFmt::megabytes(u64 sectors, u32 sectorSize) noexcept {
    // The product can exceed 64 bits, so it is formed in 128. Adding one byte less than a megabyte
    // rounds up: 2048 sectors of 512 bytes are 1 MB, 2049 are 2, and 0 stays 0.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(sectors) * sectorSize;
    return static_cast<u64>((bytes + ((1u << 20) - 1)) >> 20);
}

u64 TextFmt::megabytes(BlockDev& device) { return megabytes(device.sectorCount(), device.sectorSize()); }

Ref<String> TextFmt::groupDigits(u64 n) { return str(grouped(n)); }

Ref<String> TextFmt::sizeMB(u64 sectors) { return str(grouped(megabytes(sectors, 512))); }

Ref<String> TextFmt::sizeText(u64 sectors, u32 sectorSize) {
    return str(grouped(megabytes(sectors, sectorSize)) + " MB");
}

Ref<String> TextFmt::sizeUnit(u64 sectors) {
    const u64 mb = megabytes(sectors, 512);
    const bool inMB = mb <= 9998;
    // Gigabytes round up as well: 9998 is shown as "9.998 MB", while 9999 gives (9999 + 1023) /
    // 1024 = 10, "10 GB".
    std::string digits = std::to_string(inMB ? mb : (mb + 1023) / 1024);
    if (digits.size() > 3) digits.insert(digits.size() - 3, ".");
    return str(digits + (inMB ? " MB" : " GB"));
}

Ref<String> TextFmt::duration(u64 seconds) {
    auto two = [](u64 v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    const u64 hours = seconds / 3600;
    // Hours appear only when there are some and are not wrapped at a day: 59 gives "00:59", 3661
    // gives "01:01:01".
    std::string out = hours ? two(hours) + ":" : "";
    return str(out + two((seconds / 60) % 60) + ":" + two(seconds % 60));
}

Ref<String> TextFmt::duration(u32 seconds, u32 /*flag*/) { return duration(static_cast<u64>(seconds)); }

Ref<String> TextFmt::durationMinutes(u64 seconds) {
    // A started minute counts in full, so 3541 seconds are 60 minutes and print as "1:00" with the
    // hour unit.
    const u64 total = seconds / 60 + (seconds % 60 != 0);
    const u64 h = total / 60, m = total % 60;
    if (h != 0) {
        return str(std::to_string(h) + ":" + (m < 10 ? "0" : "") + std::to_string(m) + " " + text(TXT_UNIT_HOURS));
    }
    return str(std::to_string(m) + " " + text(TXT_UNIT_MINUTES));
}

Ref<String> TextFmt::speed(u32 kilobytesPerSecond) {
    if (kilobytesPerSecond < 4096) return str(grouped(kilobytesPerSecond) + " KB/s");
    // Tenths are cut, not rounded: 5000 gives 50000 / 1024 = 48, shown as "4,8 MB/s". From 4096 up
    // there are at least two digits, so the part before the comma is never empty.
    const std::string tenths = std::to_string(u64(kilobytesPerSecond) * 10 / 1024);
    return str(tenths.substr(0, tenths.size() - 1) + "," + tenths.back() + " MB/s");
}

Ref<String> TextFmt::deviceNumbered(BlockDev& device, u32 index) {
    return str("#" + std::to_string(u64(index) + 1) + " " + model(device) + " ");
}

Ref<String> TextFmt::withSizeMB(BlockDev& device, u32 index) {
    return str("#" + std::to_string(u64(index) + 1) + " " + deviceWithSizeMB(device)->str());
}

Ref<String> TextFmt::deviceWithSizeMB(BlockDev& device) {
    return str(model(device) + " (" + grouped(megabytes(device)) + " MB)");
}

Ref<String> TextFmt::deviceModel(BlockDev& device) { return str(model(device) + " "); }

Ref<String> TextFmt::partitionNumbered(BlockDev& partition, u32 index) {
    return str("#" + std::to_string(u64(index) + 1) + " " + model(partition));
}

Ref<String> TextFmt::diskLine(Disk& disk, u32 index, u32 indexWidthRef, u64 sizeWidthRef) {
    return str("#" + alignedNumber(u64(index) + 1, indexWidthRef) + ":   " + busTag(disk.busType()) +
               alignedSize(megabytes(disk), sizeWidthRef) + " MB  -  " + model(disk));
}

// The count is the widest one-based index and maxMB the widest size, so these two set the columns
// and the minimum is not needed.
Ref<String> TextFmt::diskLine(Disk& disk, u32 index, u32 count, u64 /*minMB*/, u64 maxMB) {
    return diskLine(disk, index, count, maxMB);
}

Ref<String> TextFmt::partitionLine(Partition& partition, u32 index, u32 indexWidthRef, u64 sizeWidthRef,
                                   const Ref<String>& label) {
    // The description stands in when the file system has no name.
    Ref<String> name = partition.fileSystemName();
    if (!name || name->empty()) name = partition.description();
    return str("#" + alignedNumber(u64(index) + 1, indexWidthRef) + ":   - " + std::string(sv(label)) + " - " +
               alignedSize(megabytes(partition), sizeWidthRef) + " MB  -  " + std::string(sv(name)));
}

Ref<String> TextFmt::partitionLine(Partition& partition, u32 index, u32 count, u64 /*minMB*/, u64 maxMB,
                                   const Ref<String>& label) {
    return partitionLine(partition, index, count, maxMB, label);
}

Ref<String> TextFmt::volumeLine(Disk& volume) {
    std::string out = "Volume ";
    out += static_cast<char>('A' + volume.number());
    out += ": ";
    const Ref<String> label = volume.hostLabel();
    // A missing label is replaced by a bracketed text, whereas a missing host text below is left
    // out together with its dash.
    out += noHostValue(label) ? "[" + text(TXT_NO_LABEL) + "] - " : "'" + std::string(sv(label)) + "' - ";
    const Ref<String> hostText = volume.hostText();
    if (!noHostValue(hostText)) out += std::string(sv(hostText)) + " - ";
    // A hosted volume that reports no sectors is shown with the size the host gives for it.
    const u64 mb = isW32Host() && volume.sectorCount() == 0 ? volume.hostSizeMB() : megabytes(volume);
    return str(out + " (" + grouped(mb) + " MB)");
}

Ref<String> TextFmt::padTo(const Ref<String>& text, const Ref<WinFont>& font, u32 width, bool left) {
    if (!text || !font) return text;
    const u32 measured = font->textWidth(text);
    if (measured >= width) return text;
    // One pad character is added per missing unit of width, so the text reaches width only if that
    // character is one unit wide in the font. A text that is already wide enough is not cut.
    const std::string pad(width - measured, static_cast<char>(kPixelPad));
    return str(left ? pad + text->str() : text->str() + pad);
}

Ref<String> TextFmt::driveNumberList(const u32* drives, u32 n) {
    std::vector<std::string> items;
    for (u32 d : sorted(drives, n)) items.push_back("#" + std::to_string(u64(d) + 1));
    return str(join(items));
}

// Letters follow the order of the registry indices, not the alphabet. Each index must name a drive
// in the registry.
Ref<String> TextFmt::volumeLetterList(const u32* registryIndices, u32 n) {
    std::vector<std::string> items;
    for (u32 i : sorted(registryIndices, n)) {
        const Ref<Disk> drive = DriveRegistry::get(i);
        items.push_back(std::string(1, static_cast<char>('A' + drive->number())) + ":");
    }
    return str(join(items));
}

Ref<String> TextFmt::partitionNumberList(const u32* drives, const u32* partitions, u32 n) {
    return str(partitionPairs(drives, partitions, n));
}

Ref<String> TextFmt::partitionNumberList(const u32* drives, const s32* partitions, u32 n) {
    return str(partitionPairs(drives, partitions, n));
}

// Only n = 1 takes the singular; an empty list takes the plural word with nothing after it.
Ref<String> TextFmt::describeList(const u32* drives, u32 n) {
    return str(text(n == 1 ? TXT_DISK : TXT_DISKS) + " " + driveNumberList(drives, n)->str());
}

// Puts the partition words before plain drive numbers; describePartitions prints drive and
// partition pairs instead.
Ref<String> TextFmt::describeDrives(const u32* drives, u32 n) {
    return str(text(n == 1 ? TXT_PARTITION : TXT_PARTITIONS) + " " + driveNumberList(drives, n)->str());
}

Ref<String> TextFmt::describePartitions(const u32* drives, const u32* partitions, u32 n) {
    return str(text(n == 1 ? TXT_PARTITION : TXT_PARTITIONS) + " " + partitionNumberList(drives, partitions, n)->str());
}
