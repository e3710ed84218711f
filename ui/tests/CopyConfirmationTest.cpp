// The copy confirmation: the sizes it compares (image kind, windows, the smallest of
// several targets), the source and target lines of each kind, the split list of many
// partition targets, the warnings, and its answer.
#include "CopyFlowTestKit.h"

#include "app/TextFmt.h"
#include "runtime/core/Sys.h"
#include "ui/copyflow/CopyConfirmation.h"

namespace {

using namespace uitest;

// Sets up three drives, numbered 0 to 2 in the order they are added, and a fake application that
// writes its calls to the log. A test starts from diskToDisk(), changes the selection, and either
// asks confirmationSizes() directly or opens the dialog with open() and compares the lines it
// shows.
class CopyConfirmationTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        DriveRegistry::reset();
        DriveRegistry::add(makeDrive(400000, "Source Disk", {100000, 150000}));
        DriveRegistry::add(makeDrive(300000, "Target One", {50000, 40000, 30000, 20000}));
        // One sector larger than drive 1, so a result of 300000 or 300001 tells which of the two
        // was measured.
        DriveRegistry::add(makeDrive(300001, "Target Two", {50000, 40000, 30000, 20000}));
        flow = makeRef<FakeApp>("flow", &log);
    }
    void TearDown() override {
        DriveRegistry::reset();
        UiTest::TearDown();
    }
    Ref<StdDialog> open(const CopySelection& s) {
        AppLock lock;
        confirmCopyStart(main, flow, s);
        return DialogSlots::dialog(DialogId::ConfirmCopyStart);
    }
    // The real index of the n-th partition entry of drive d that is no free gap.
    static s32 part(u32 d, u32 n) {
        Ref<Disk> disk = DriveRegistry::get(d);
        for (u32 i = 0, seen = 0; i < disk->partitionCount(); ++i) {
            Ref<Partition> p = disk->partition(i);
            // seen++ runs only for entries that pass the size check, so n counts those alone and
            // starts at 0. The limit is the size of the smallest partition SetUp() creates; a
            // smaller one would be skipped.
            if (p && p->sectorCount() >= 20000 && seen++ == n) return static_cast<s32>(i);
        }
        return -1;
    }
    // Whole drive 0 onto whole drive 1, with the kinds left at their defaults. targetDrives and
    // targetPartitions run in parallel, entry by entry, and -1 stands for the whole drive.
    static CopySelection diskToDisk() {
        CopySelection s;
        s.sourceDrive = 0;
        s.targetDrive = 1;
        s.targetDrives = {1};
        s.targetPartitions = {-1};
        return s;
    }
    Ref<FakeApp> flow;
};

TEST_F(CopyConfirmationTest, SizesFollowTheKindsWindowsAndTheSmallestTarget) {
    // Two different sizes, so the result shows which was taken: the first is expected for a disk
    // target, the second for a partition target.
    Ref<ImageFacts> image = makeRef<FakeImage>(123456, 654321);
    struct Case {
        const char* name;
        std::function<void(CopySelection&)> change;
        u64 source, target;
    };
    const Case cases[] = {
        {"disk to disk", [](CopySelection&) {}, 400000, 300000},
        {"partition to partition",
         [](CopySelection& s) {
             s.sourceKind = s.targetKind = 2;
             s.sourcePartition = part(0, 1);
             s.targetPartition = part(1, 2);
             s.targetPartitions = {s.targetPartition};
         },
         150000, 30000},
        {"image to disk uses the disk size",
         [&](CopySelection& s) {
             s.sourceKind = 3;
             s.sourcePartition = part(0, 0);
             s.sourceImage = image;
         },
         123456, 300000},
        {"image to partition uses the volume size",
         [&](CopySelection& s) {
             s.sourceKind = 3;
             s.sourcePartition = part(0, 0);
             s.sourceImage = image;
             s.targetKind = 2;
             s.targetPartition = part(1, 0);
             s.targetPartitions = {s.targetPartition};
         },
         654321, 50000},
        {"windows replace both sizes",
         [](CopySelection& s) {
             s.sourceWindow = s.targetWindow = true;
             // Both ends belong to a window: 10 to 19 is 19 - 10 + 1 = 10 sectors, and 0 to 0 is
             // one.
             s.sourceFirst = 10, s.sourceLast = 19;
             s.targetFirst = 0, s.targetLast = 0;
         },
         10, 1},
        {"several disks: the smallest",
         [](CopySelection& s) {
             // The smaller drive comes second and targetDrive names the larger one, so taking the
             // first entry would give 300001 instead of 300000.
             s.targetDrives = {2, 1};
             s.targetPartitions = {-1, -1};
             s.targetDrive = 2;
         },
         400000, 300000},
        {"several partitions: the smallest, a whole drive by its size",
         [](CopySelection& s) {
             s.targetKind = 2;
             s.targetDrive = 1;
             s.targetPartition = part(1, 0);
             // Read pairwise, the targets are 50000 sectors on drive 1, 20000 on drive 2 and all
             // 300001 of drive 2. The smallest sits in the middle, so neither the first nor the
             // last entry gives the answer.
             s.targetDrives = {1, 2, 2};
             s.targetPartitions = {part(1, 0), part(2, 3), -1};
         },
         400000, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopySelection s = diskToDisk();
        c.change(s);
        const CopySizes sizes = confirmationSizes(s);
        EXPECT_EQ(sizes.source, c.source);
        EXPECT_EQ(sizes.target, c.target);
    }
}

TEST_F(CopyConfirmationTest, WarningsDependOnTheTargetKindTheSizesAndTheResizeStep) {
    const std::string larger = text(TXT_CONFIRM_SOURCE_LARGER_ONE);
    struct Case {
        const char* name;
        std::function<void(CopySelection&)> change;
        bool overwrite, sizeWarning;
        std::string missing;  // the MB figure of the second red line
    };
    const Case cases[] = {
        {"equal sizes",
         [](CopySelection& s) {
             // 100 sectors on each side: the size warning needs a source that is strictly larger.
             s.sourceWindow = s.targetWindow = true;
             s.sourceFirst = 0, s.sourceLast = 99;
             s.targetFirst = 0, s.targetLast = 99;
         },
         true, false, ""},
        {"one sector more",
         [](CopySelection& s) {
             s.sourceWindow = s.targetWindow = true;
             // 101 sectors against 100. The missing sector is far less than a megabyte, yet the
             // line is expected to say 1, not 0.
             s.sourceFirst = 0, s.sourceLast = 100;
             s.targetFirst = 0, s.targetLast = 99;
         },
         true, true, "1"},
        {"larger source", [](CopySelection&) {}, true, true, TextFmt::sizeMB(100000)->str()},
        {"after the resize step", [](CopySelection& s) { s.resizeApplied = true; }, true, false, ""},
        {"image target",
         [](CopySelection& s) {
             // The 400000-sector source is larger than the 50000-sector partition named here, but
             // an image target is expected to bring neither the overwrite lines nor the size
             // warning.
             s.targetKind = 3;
             s.targetPartition = part(1, 0);
             s.targetPartitions = {s.targetPartition};
             s.targetImageName = str("monday");
         },
         false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopySelection s = diskToDisk();
        c.change(s);
        Ref<StdDialog> d = open(s);
        const std::vector<ShownLine> lines = shownLines(d);
        const std::vector<std::string> t = texts(lines);
        const auto has = [&](const std::string& want) { return std::find(t.begin(), t.end(), want) != t.end(); };
        EXPECT_EQ(has(text(TXT_CONFIRM_OVERWRITE_ONE)), c.overwrite);
        EXPECT_EQ(has(text(TXT_CONFIRM_NO_UNDO)), c.overwrite);
        EXPECT_EQ(has(larger), c.sizeWarning);
        if (c.sizeWarning) {
            // Guards the index below: size() is unsigned, so size() - 2 would wrap around with
            // fewer than two lines.
            ASSERT_GE(lines.size(), 2u);
            const ShownLine& first = lines[lines.size() - 2];
            const ShownLine& second = lines.back();
            EXPECT_EQ(first.text, larger);
            EXPECT_EQ(second.text, text(TXT_CONFIRM_MISSING_BEFORE) + c.missing + text(TXT_CONFIRM_MISSING_AFTER));
            for (const ShownLine* l : {&first, &second}) {
                EXPECT_EQ(l->colour, 0x800000u);
                EXPECT_TRUE(l->bold);
            }
        }
        AppLock lock;
        d->close();
    }
}

TEST_F(CopyConfirmationTest, DiskToDiskListsBothDrivesAndAnswersWithTheStart) {
    CopySelection s = diskToDisk();
    s.sourceWindow = true;
    s.sourceFirst = 63, s.sourceLast = 2110;
    Ref<StdDialog> d = open(s);
    Ref<Disk> src = DriveRegistry::get(0), dst = DriveRegistry::get(1);
    // The whole list is compared, so a line too many, such as a size warning, fails as well as a
    // missing or misplaced one.
    const std::vector<std::string> want = {
        text(TXT_SOURCE),
        text(TXT_DISK) + ": " + TextFmt::withSizeMB(src, 0)->str(),
        text(TXT_LABEL_SECTOR_WINDOW) + ": 63 " + text(TXT_RANGE_TO) + " 2110 (1 MB) ",
        "",
        text(TXT_TARGET),
        text(TXT_DISK) + ": " + TextFmt::withSizeMB(dst, 1)->str(),
        "",
        text(TXT_CONFIRM_OVERWRITE_ONE),
        text(TXT_CONFIRM_NO_UNDO),
    };
    // The window makes the source 2048 sectors, smaller than the target: no warning.
    EXPECT_EQ(texts(shownLines(d)), want);
    Ref<TextButton> start;
    {
        AppLock lock;
        EXPECT_EQ(d->frame()->title()->str(), text(TXT_CONFIRM_TITLE));
        EXPECT_EQ(d->button(1)->text()->str(), text(TXT_CONFIRM_CANCEL));
        start = d->button(2);
        EXPECT_EQ(start->text()->str(), text(TXT_CONFIRM_START));
    }
    ASSERT_TRUE(ui->click(start));
    // Comparing the whole log also rules out a second start or another logged call.
    EXPECT_EQ(log.calls, std::vector<std::string>{"flow.startConfirmed(1,1)"});
}

TEST_F(CopyConfirmationTest, PartitionTargetsOnOneDriveNameTheDriveOnce) {
    CopySelection s = diskToDisk();
    s.sourceKind = s.targetKind = 2;
    s.sourcePartition = part(0, 0);
    s.targetPartition = part(1, 0);
    s.targetDrives = {1, 1, 1};
    s.targetPartitions = {part(1, 0), part(1, 1), part(1, 2)};
    Ref<StdDialog> d = open(s);
    const std::vector<std::string> t = texts(shownLines(d));
    const std::vector<u32> numbers = {u32(part(1, 0)), u32(part(1, 1)), u32(part(1, 2))};
    ASSERT_GE(t.size(), 8u);
    EXPECT_EQ(t[4], text(TXT_TARGET));
    EXPECT_EQ(t[5], text(TXT_DISK) + ": " + TextFmt::withSizeMB(DriveRegistry::get(1), 1)->str());
    EXPECT_EQ(t[6], text(TXT_PARTITIONS) + ": " + TextFmt::driveNumberList(numbers.data(), 3)->str());
    EXPECT_EQ(t[8], text(TXT_CONFIRM_OVERWRITE_MANY));
    // The source has 100000 sectors and the smallest of the targets 30000, which calls for the
    // size warning, worded for several targets.
    EXPECT_EQ(t[10], text(TXT_CONFIRM_SOURCE_LARGER_MANY));
}

TEST_F(CopyConfirmationTest, NinePartitionTargetsOnTwoDrivesSplitIntoTwoAlignedLines) {
    CopySelection s = diskToDisk();
    s.sourceKind = s.targetKind = 2;
    s.sourcePartition = part(0, 1);
    s.targetDrive = 1;
    s.targetPartition = part(1, 0);
    s.targetDrives = {1, 1, 1, 1, 2, 2, 2, 2, 1};
    s.targetPartitions = {part(1, 0), part(1, 1), part(1, 2), part(1, 3), part(2, 0),
                          part(2, 1), part(2, 2), part(2, 3), part(1, 0)};
    Ref<StdDialog> d = open(s);
    const std::vector<ShownLine> lines = shownLines(d);
    ASSERT_GE(lines.size(), 8u);
    const std::string label = text(TXT_PARTITIONS) + ": ";
    // The nine targets are split five and four, in selection order and not by drive: the first
    // line holds four partitions of drive 1 and one of drive 2, the second holds three of drive 2
    // and the repeated first partition of drive 1.
    const Ref<String> first = TextFmt::partitionNumberList(s.targetDrives.data(), s.targetPartitions.data(), 5);
    const Ref<String> rest = TextFmt::partitionNumberList(s.targetDrives.data() + 5, s.targetPartitions.data() + 5, 4);
    EXPECT_EQ(lines[5].text, label + first->str());
    EXPECT_EQ(visible(lines[6].text), rest->str());
    // The second list starts where the first does.
    const Ref<WinFont> font = UiFonts::normal();
    // The padding is what is left of the raw line in front of the list. Its width in pixels has to
    // match the label's, whatever number of characters that takes.
    const std::string pad = lines[6].text.substr(0, lines[6].text.size() - rest->str().size());
    EXPECT_EQ(font->textWidth(pad), font->textWidth(label));
    EXPECT_EQ(lines[7].text, "");  // nothing else of the targets
    EXPECT_EQ(lines[8].text, text(TXT_CONFIRM_OVERWRITE_MANY));
    compareScreen("dialog-confirmCopyStart-nine-targets.png");
}

TEST_F(CopyConfirmationTest, AHostVolumeOnNoDiskShowsItsHostDriveType) {
    const u64 saved = Sys::info(40);
    Sys::setInfo(40, 1);
    // Drops the fixture's drives, so the volume added below becomes drive 0 and its target drive
    // 1, the numbers diskToDisk() uses.
    DriveRegistry::reset();
    Ref<MemoryBlockDev> dev = MemoryBlockDev::create(1 << 16);
    BlockDevIdentity id;
    // Host information: a volume (type 2, removable) on no host disk.
    id.revision = str("r\nlogical\n\n4");
    dev->setIdentity(id);
    Ref<Disk> volume = Disk::create(dev, str("W32_VOL_BD"));
    ASSERT_TRUE(volume);
    DriveRegistry::add(volume);
    DriveRegistry::add(makeDrive(300000, "Target One"));
    CopySelection s = diskToDisk();
    s.sourceKind = 2;
    s.sourceDrive = 0;
    // No partition index: the volume itself is the source, and the third line is expected to
    // describe it.
    s.sourcePartition = -1;
    Ref<StdDialog> d = open(s);
    const std::vector<std::string> t = texts(shownLines(d));
    // Restored before the assertion below, which leaves the test at once when it fails.
    Sys::setInfo(40, saved);
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t[1], text(TXT_DISK) + ": " + Disk::hostDriveTypeText(volume->hostDriveType(), false)->str());
    EXPECT_EQ(t[2], text(TXT_PARTITION) + ": " + TextFmt::volumeLine(volume)->str());
}

}  // namespace
