// The text formatter: numbers, sizes, times, speeds, drive and partition lines, lists,
// and the alignment characters measured with the program's own fonts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/TextFmt.h"
#include "app/tests/AppTestTexts.h"
#include "runtime/blockdev/MemoryBlockDev.h"
#include "runtime/core/Sys.h"

namespace {

using apptest::ScopedTexts;

// Turns a formatter result into a comparable string, with null shown as a marker so that it cannot
// pass for an empty text.
std::string s(const Ref<String>& t) { return t ? t->str() : "<null>"; }

const std::string kDigit = std::string(" \xA0");  // one missing digit
const std::string kSep = std::string("\xA0");     // one missing group separator

// The name is more than a label: diskLine derives its bus tag from it, so IDE000 shows IDE and
// FW0BD0 shows FW.
Ref<Disk> diskOf(const char* name, u64 sectors, u32 sectorSize = 512, const char* model = "Disk Model") {
    Ref<MemoryBlockDev> dev = MemoryBlockDev::create(sectors, sectorSize);
    BlockDevIdentity id;
    id.model = str(model);
    dev->setIdentity(id);
    return Disk::create(dev, str(name));
}

TEST(TextFmt, GroupsDigitsWithTextZero) {
    ScopedTexts texts(".");
    const std::pair<u64, const char*> cases[] = {
        {0, "0"}, {123, "123"}, {1000, "1.000"}, {1234567, "1.234.567"}, {999999, "999.999"},
        {18446744073709551615ull, "18.446.744.073.709.551.615"}};
    for (const auto& [n, want] : cases) EXPECT_EQ(s(TextFmt::groupDigits(n)), want) << n;
    // The second table takes over while the first is still in scope, so the separator must be
    // looked up at each call and not remembered from the first one.
    ScopedTexts english(",");
    EXPECT_EQ(s(TextFmt::groupDigits(1234567)), "1,234,567");
}

TEST(TextFmt, SizesAreWholeMegabytesRoundedUp) {
    ScopedTexts texts(".");
    // With 512-byte sectors 2048 make one megabyte, so 2048 gives 1 and a single sector more gives
    // 2.
    const std::pair<u64, const char*> mb[] = {{0, "0"}, {1, "1"}, {2048, "1"}, {2049, "2"}, {2048 * 1500, "1.500"}};
    for (const auto& [sectors, want] : mb) EXPECT_EQ(s(TextFmt::sizeMB(sectors)), want) << sectors;

    // The sector size enters the conversion: 976773168 sectors of 512 bytes are 476940 MB and 48
    // sectors over, which rounds up to 476.941. With 4096 bytes, 256 sectors make a megabyte, so
    // 257 already show as 2 MB.
    struct Case {
        u64 sectors;
        u32 sectorSize;
        const char* want;
    };
    // 4096-byte sectors: 256 of them are exactly 1 MB, not 9.
    for (const Case& c : {Case{1, 512, "1 MB"}, Case{256, 4096, "1 MB"}, Case{257, 4096, "2 MB"},
                          Case{2048, 512, "1 MB"}, Case{976773168, 512, "476.941 MB"},
                          Case{244190646, 4096, "953.870 MB"}}) {
        EXPECT_EQ(s(TextFmt::sizeText(c.sectors, c.sectorSize)), c.want) << c.sectors << "x" << c.sectorSize;
        EXPECT_EQ(s(TextFmt::shortEntry(c.sectors, c.sectorSize)), c.want);
    }
    // A size whose byte count does not fit 64 bits.
    EXPECT_EQ(TextFmt::megabytes(~u64(0), 4096), (~u64(0) >> 8) + 1);
    // Unlike the megabyte count, this division rounds down: 3 times 5 is 15, and half of that
    // gives 7.
    EXPECT_EQ(TextFmt::mulDiv64(3, 5, 2), 7u);
}

TEST(TextFmt, SizeUnitSwitchesToGigabytesAbove9998MB) {
    ScopedTexts texts(",");  // the unit's point is fixed, not text 0
    // 9998 MB is the last size shown in megabytes. One more, 9999 MB, is about 9.76 GB and shows
    // as 10 GB. Larger values are grouped too, so 5 times 1024 GB reads 5.120 GB.
    const std::pair<u64, const char*> cases[] = {
        {1, "1 MB"},          {2048 * 999, "999 MB"},          {2048 * 1000, "1.000 MB"},
        {2048 * 9998, "9.998 MB"}, {2048 * 9999, "10 GB"},      {2048ull * 1024 * 1500, "1.500 GB"},
        {2048ull * 1024 * 1024 * 5, "5.120 GB"}};
    for (const auto& [sectors, want] : cases) EXPECT_EQ(s(TextFmt::sizeUnit(sectors)), want) << sectors;
}

TEST(TextFmt, DurationsAndSpeeds) {
    ScopedTexts texts(".");
    // The hours appear only from 3600 seconds on, and they may outgrow two digits: 360000 seconds
    // are 100 hours.
    const std::pair<u64, const char*> durations[] = {
        {0, "00:00"}, {59, "00:59"}, {61, "01:01"}, {3600, "01:00:00"}, {3661, "01:01:01"}, {360000, "100:00:00"}};
    for (const auto& [sec, want] : durations) EXPECT_EQ(s(TextFmt::duration(sec)), want) << sec;
    EXPECT_EQ(s(TextFmt::duration(u32(3661), 0)), "01:01:01");

    // A started minute counts as a whole one, so 61 seconds give 2 min and 3601 give 1:01 h. From
    // 60 minutes on the form changes to hours: 36540 seconds are 609 minutes, which is 10:09 h.
    const std::pair<u64, const char*> minutes[] = {
        {0, "0 min"}, {1, "1 min"}, {60, "1 min"}, {61, "2 min"}, {3540, "59 min"}, {3600, "1:00 h"}, {3601, "1:01 h"},
        {36000 + 540, "10:09 h"}};
    for (const auto& [sec, want] : minutes) EXPECT_EQ(s(TextFmt::durationMinutes(sec)), want) << sec;

    // Up to 4095 the value stays in KB with the separator of text 0. From 4096 it is divided by
    // 1024 and cut, not rounded, to one decimal: 5000 is 4.88 and shows as 4,8. The comma stays
    // although text 0 is a point here, and the megabytes are not grouped.
    const std::pair<u32, const char*> speeds[] = {{0, "0 KB/s"},     {4095, "4.095 KB/s"},
                                                  {4096, "4,0 MB/s"}, {10 * 1024, "10,0 MB/s"},
                                                  {5000, "4,8 MB/s"}, {0xFFFFFFFF, "4194303,9 MB/s"}};
    for (const auto& [kb, want] : speeds) EXPECT_EQ(s(TextFmt::speed(kb)), want) << kb;
}

TEST(TextFmt, DeviceTexts) {
    ScopedTexts texts(".");
    // The one extra sector pushes the size from 1234 to 1235 MB.
    const Ref<Disk> disk = diskOf("IDE000", 2048 * 1234 + 1, 512, "Fast Disk");
    // Indices count from zero but are shown from one. The forms without a size differ in their
    // ending: the device texts keep a space after the model, and the numbered partition text does
    // not.
    EXPECT_EQ(s(TextFmt::deviceNumbered(*disk, 0)), "#1 Fast Disk ");
    EXPECT_EQ(s(TextFmt::withSizeMB(*disk, 2)), "#3 Fast Disk (1.235 MB)");
    EXPECT_EQ(s(TextFmt::deviceWithSizeMB(*disk)), "Fast Disk (1.235 MB)");
    EXPECT_EQ(s(TextFmt::deviceModel(*disk)), "Fast Disk ");
    EXPECT_EQ(s(TextFmt::partitionNumbered(*disk, 9)), "#10 Fast Disk");
    EXPECT_EQ(s(TextFmt::partitionWithSizeMB(*disk, s32(1))), "#2 Fast Disk (1.235 MB)");
}

TEST(TextFmt, DiskLinesCarryBusTagAndAlignedColumns) {
    ScopedTexts texts(".");
    // The two references set the column widths, and a shorter value is filled up to them. With
    // indexRef 10 the index 0 gets one missing digit before its 1. With sizeRef 123456 the size 12
    // lacks four digits and one separator. A value longer than its reference is printed in full,
    // as 123456 against 5 shows.
    struct Case {
        const char* name;
        u64 sectors;
        u32 index, indexRef;
        u64 sizeRef;
        std::string want;
    };
    const Case cases[] = {
        {"IDE000", 2048 * 5, 0, 9, 9, "#1:   IDE     5 MB  -  M"},
        {"SCSI000", 2048 * 5, 0, 10, 1000, "#" + kDigit + "1:   SCSI  \x80" + kSep + kDigit + kDigit + kDigit + "5 MB  -  M"},
        {"USBEHCI0BD10", 2048 * 1000, 9, 10, 1000, "#10:   USB    1.000 MB  -  M"},
        {"FW0BD0", 2048 * 12, 10, 100, 123456, "#" + kDigit + "11:   FW      \x80" + kSep + kDigit + kDigit + kDigit + kDigit + "12 MB  -  M"},
        {"AHCI000", 2048 * 123456, 0, 1, 5, "#1:   AHCI  123.456 MB  -  M"},
    };
    for (const Case& c : cases) {
        const Ref<Disk> d = diskOf(c.name, c.sectors, 512, "M");
        EXPECT_EQ(s(TextFmt::diskLine(*d, c.index, c.indexRef, c.sizeRef)), c.want) << c.name;
        // The screens' form: count and largest size are the references.
        EXPECT_EQ(s(TextFmt::diskLine(d, c.index, c.indexRef, 0, c.sizeRef)), c.want) << c.name;
    }
    const Ref<Disk> dynamic = diskOf("IDE000", 2048, 512, "M");
    // The dynamic mark takes the place of the bus tag, so an IDE drive shows DYN.
    dynamic->setDynamic(true);
    EXPECT_EQ(s(TextFmt::diskLine(*dynamic, 0, 1, 1)), "#1:   DYN    1 MB  -  M");
}

TEST(TextFmt, ListsOfDrivesAndPartitions) {
    ScopedTexts texts(".");
    // The values are unsorted and hold a duplicate on purpose: the drive list is sorted but keeps
    // duplicates, so three entries give #1, #4, #4.
    const u32 drives[] = {3, 0, 3};
    EXPECT_EQ(s(TextFmt::driveNumberList(drives, 2)), "#1, #4");
    EXPECT_EQ(s(TextFmt::driveNumberList(drives, 3)), "#1, #4, #4");
    EXPECT_EQ(s(TextFmt::driveNumberList(drives, 0)), "");
    const u32 parts[] = {1, 0, 4};
    const s32 signedParts[] = {1, 0, 4};
    // Partition pairs keep the order they are given in, because each drive belongs to the
    // partition at the same position.
    EXPECT_EQ(s(TextFmt::partitionNumberList(drives, parts, 3)), "#4:2, #1:1, #4:5");
    EXPECT_EQ(s(TextFmt::partitionNumberList(drives, signedParts, 3)), "#4:2, #1:1, #4:5");
    // The count alone chooses between singular and plural. Note that describeList speaks of disks,
    // while describeDrives speaks of partitions although it takes drive numbers.
    EXPECT_EQ(s(TextFmt::describeList(drives, 1)), "Disk #4");
    EXPECT_EQ(s(TextFmt::describeList(drives, 2)), "Disks #1, #4");
    EXPECT_EQ(s(TextFmt::describeDrives(drives, 1)), "Partition #4");
    EXPECT_EQ(s(TextFmt::describePartitions(drives, parts, 2)), "Partitions #4:2, #1:1");

    EXPECT_EQ(countDistinct(drives, 3), 2u);
    EXPECT_EQ(countDistinct(drives, 1), 1u);
    // An empty list also counts as 1, so the result cannot be used to tell whether there are
    // entries.
    EXPECT_EQ(countDistinct(drives, 0), 1u);
    EXPECT_EQ(sortedCopyU32(drives, 0), nullptr);
    // The copy is a new array that the caller must release with delete[]. For a count of zero
    // there is no array, only null.
    u32* sortedDrives = sortedCopyU32(drives, 3);
    EXPECT_EQ(std::vector<u32>(sortedDrives, sortedDrives + 3), (std::vector<u32>{0, 3, 3}));
    delete[] sortedDrives;
}

TEST(TextFmt, PartitionLineShowsLabelSizeAndName) {
    ScopedTexts texts(".");
    const Ref<Disk> d = diskOf("IDE000", 2048 * 20, 512, "M");
    ASSERT_GT(d->partitionCount(), 0u);  // an empty disk shows one pseudo entry
    const Ref<Partition> p = d->partition(0);
    // The line ends in the file system name, or in the description when that name is null or
    // empty. The separate null test is needed because s turns null into a non-empty marker.
    const std::string name = s(p->fileSystemName()).empty() || !p->fileSystemName() ? s(p->description())
                                                                                     : s(p->fileSystemName());
    const std::string mb = s(TextFmt::groupDigits(TextFmt::megabytes(*p)));
    // The reference 99999 takes five digits and a separator, so a two-digit size is preceded by
    // one missing separator and three missing digits.
    EXPECT_EQ(s(TextFmt::partitionLine(*p, 0, 10, 99999, str("DATA"))),
              "#" + kDigit + "1:   - DATA - " + kSep + kDigit + kDigit + kDigit + mb + " MB  -  " + name);
    EXPECT_EQ(s(TextFmt::partitionLine(p, 0, 10, 0, 99999, str("DATA"))),
              s(TextFmt::partitionLine(*p, 0, 10, 99999, str("DATA"))));
}

// A host volume as the host describes it: kind, disk numbers, letter index, host text,
// label, then free MB, size MB and drive type.
Ref<Disk> hostVolume(u64 sectors, const std::string& hostText, const std::string& label) {
    Ref<MemoryBlockDev> dev = MemoryBlockDev::create(sectors);
    BlockDevIdentity id;
    // The fields are told apart only by their line, so the empty lines must stay. Letter index 2
    // is the one shown as C:, counted from A as zero.
    id.revision = str("r\nlogical\n0\n2\n\n\n" + hostText + "\n" + label + "\n100\n200\n3");
    dev->setIdentity(id);
    return Disk::create(dev, str("W32_VOL_BD2"));
}

TEST(TextFmt, VolumeLineNamesLetterLabelHostTextAndSize) {
    ScopedTexts texts(".");
    // Word 40 belongs to the whole process, so its value is kept here and put back after the loop.
    const u64 savedHosted = Sys::info(40);
    Sys::setInfo(40, 1);
    struct Case {
        u64 sectors;
        const char* hostText;
        const char* label;
        const char* want;
    };
    // A label of N/A and an empty one both read as no label, and a host text of either kind is
    // dropped from the line together with its dash.
    for (const Case& c : {Case{2048 * 1500, "NTFS", "DATA", "Volume C: 'DATA' - NTFS -  (1.500 MB)"},
                          Case{2048 * 50, "N/A", "N/A", "Volume C: [no label] -  (50 MB)"},
                          Case{2048 * 50, "", "", "Volume C: [no label] -  (50 MB)"}}) {
        const Ref<Disk> v = hostVolume(c.sectors, c.hostText, c.label);
        ASSERT_TRUE(v);
        EXPECT_EQ(s(TextFmt::volumeLine(*v)), c.want);
    }
    Sys::setInfo(40, savedHosted);
}

// The fonts draw the alignment characters at the widths the formatter relies on: space
// and 0xA0 make one digit, 0xA0 alone one group separator, 0x80 one pixel. With them
// a column of sizes and indices lines up to the pixel.
TEST(TextFmt, FontsKeepTheAlignmentWidthsAndColumnsLineUp) {
    ScopedTexts texts(".");
    for (const char* file : {"vtr_n7.fnt", "vtr_b7.fnt", "vtr_b13.fnt"}) {
        const Ref<WinFont> font = WinFont::create(file);
        ASSERT_TRUE(font) << file;
        const u32 digit = font->advance('0');
        for (char c = '1'; c <= '9'; ++c) EXPECT_EQ(font->advance(u8(c)), digit) << file << " " << c;
        EXPECT_EQ(font->advance(' ') + font->advance(0xA0), digit) << file;
        // The separators of every language.
        EXPECT_EQ(font->advance(0xA0), font->advance('.')) << file;
        EXPECT_EQ(font->advance(0xA0), font->advance(',')) << file;
        EXPECT_EQ(font->advance(0x80), 1u) << file;

        u32 column = 0;
        // The rows mix one- and two-digit indices with sizes of one to six digits, the last being
        // as long as the size reference. The row for 1 MB therefore needs five missing digits and
        // a separator, and the last row needs none.
        for (const auto& [index, mb] : std::vector<std::pair<u32, u64>>{{0, 1}, {8, 999}, {9, 1000}, {10, 123456}}) {
            const Ref<Disk> d = diskOf("IDE000", 2048 * mb, 512, "M");
            const std::string line = s(TextFmt::diskLine(*d, index, 11, 123456));
            // Only the part before the unit is measured, since that is where the padded columns
            // end.
            const u32 width = font->textWidth(line.substr(0, line.find(" MB")));
            // The first row sets the width that the later rows must match.
            if (column == 0) column = width;
            EXPECT_EQ(width, column) << file << " " << line;
        }
    }
}

TEST(TextFmt, PadToAddsOnePixelCharacterPerMissingPixel) {
    const Ref<WinFont> font = WinFont::create("vtr_n7.fnt");
    ASSERT_TRUE(font);
    const Ref<String> text = str("Disk 1");
    const u32 w = font->textWidth(text);
    // The left flag puts the padding before the text instead of after it. The last two rows ask
    // for less than the text already takes, and it must come back uncut.
    struct Case {
        u32 width;
        bool left;
        std::string want;
    };
    for (const Case& c : {Case{w + 5, false, "Disk 1" + std::string(5, '\x80')},
                          Case{w + 3, true, std::string(3, '\x80') + "Disk 1"}, Case{w, false, "Disk 1"},
                          Case{w - 1, true, "Disk 1"}, Case{0, false, "Disk 1"}}) {
        const Ref<String> padded = TextFmt::padTo(text, font, c.width, c.left);
        EXPECT_EQ(s(padded), c.want) << c.width;
        // The result is as wide as requested, or as wide as the text where that is more. This
        // holds because each padding character advances by exactly one pixel.
        EXPECT_EQ(font->textWidth(padded), std::max(w, c.width));
    }
    // A null text is passed through as null and not turned into a string of padding.
    EXPECT_EQ(TextFmt::padTo(nullptr, font, 10, false), nullptr);
}

}  // namespace
