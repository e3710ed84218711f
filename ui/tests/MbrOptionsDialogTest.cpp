// The MBR options dialog: the CHS geometries it offers, the record OK hands on, the
// ways to cancel (each ending the opening once), the steps shown for a partition and a
// whole-disk target; and its record run by the engine's fix-up on a real disk image.
#include "app/TextFmt.h"
#include "disk/Partition.h"
#include "engine/mbr/MbrHelper.h"
#include "engine/mbr/tests/MbrTestKit.h"
#include "runtime/gui/Keyboard.h"
#include "ui/mbr/MbrOptionsDialog.h"
#include "ui/tests/UiTestKit.h"

namespace {

using uitest::UiTest;

// One geometry as cylinders/heads/sectors. The u32 fields take a record's u16 and u8 values
// without narrowing, and one EXPECT_EQ compares the three together.
struct Chs {
    u32 c, h, s;
    bool operator==(const Chs&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Chs& v) { return o << v.c << "/" << v.h << "/" << v.s; }

// The record holds its geometries in three parallel arrays: 0 is the normal one, 1 large, 2 LBA
// and 3 the user's. The same index is used for chsIndex and for the dialog's radio buttons.
Chs entry(const MbrHelperOptions& r, u32 i) { return {r.cylinders[i], r.heads[i], r.sectors[i]}; }

// Sets entry 0 alone, the input of computeChsGeometry. The casts cut to 16 bits for cylinders and
// 8 for heads and sectors, so a test value must stay within 65535/255/255.
MbrHelperOptions withNormal(Chs normal) {
    MbrHelperOptions r;
    r.cylinders[0] = static_cast<u16>(normal.c);
    r.heads[0] = static_cast<u8>(normal.h);
    r.sectors[0] = static_cast<u8>(normal.s);
    return r;
}

TEST(ComputeChsGeometryTest, LargeHalvesCylindersWhileHeadsDoubleAndLbaDividesTheProduct) {
    struct Case {
        Chs normal, large, lba;
    };
    // The first row traced: 1024/16 becomes 512/32, 256/64 and 128/128, where the doubling ends;
    // for LBA 1024 * 16 * 63 = 1032192 sectors divided by 255 * 63 = 16065 give 64. In the row
    // 3/64/32 the 6144 sectors give a quotient of 0, raised to 1.
    const Case cases[] = {
        {{1024, 16, 63}, {128, 128, 63}, {64, 255, 63}},
        {{4096, 2, 63}, {64, 128, 63}, {32, 255, 63}},
        {{1023, 255, 63}, {1023, 255, 63}, {1023, 255, 63}},  // 128 heads or more: no change
        {{1000, 0, 63}, {1000, 0, 63}, {1, 255, 63}},         // no heads; a zero quotient is 1
        {{1, 16, 63}, {1, 16, 63}, {1, 255, 63}},             // one cylinder; product below 16065
        {{3, 64, 32}, {1, 128, 32}, {1, 255, 63}},            // stops once one cylinder is left
        {{65535, 255, 63}, {65535, 255, 63}, {65535, 255, 63}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.normal));
        MbrHelperOptions r = withNormal(c.normal);
        computeChsGeometry(&r);
        EXPECT_EQ(entry(r, 0), c.normal);
        EXPECT_EQ(entry(r, 1), c.large);
        EXPECT_EQ(entry(r, 2), c.lba);
        EXPECT_EQ(entry(r, 3), c.lba);
    }
    computeChsGeometry(nullptr);  // nothing to fill
}

// Stands in for the dialog's caller. It notes calls as text in their order, so that comparing the
// whole vector also catches a second or an unexpected call.
class RecordingResult : public MbrOptionsResultListener {
public:
    void cancelled() override { calls.push_back("cancelled"); }
    void execute(const MbrHelperOptions& o, bool winAlert) override {
        calls.push_back(std::string("execute(") + (winAlert ? "1" : "0") + ")");
        record = o;
    }
    std::vector<std::string> calls;
    MbrHelperOptions record;
};

// Sets the eight step switches to one value and leaves the rest of the record at its defaults.
// Tests use it both for the check states and for the mask of available steps.
MbrHelperOptions allSteps(bool on) {
    MbrHelperOptions o;
    o.adjustPartitionType = o.resizePartition = o.adjustMBRCHS = o.changeMBRWinIDAndBCD = on;
    o.adjustBSOffset = o.adjustBSCHS = o.patchLBA = o.changeTargetVolumeID = on;
    return o;
}

// The image has 131072 sectors of 512 bytes, 64 MiB. The partition ends at sector 2048 + 60000 - 1
// = 62047; its start and size are repeated as text in the script given to buildDisk and must be
// changed there as well.
constexpr u64 kDiskSectors = 131072, kStart = 2048, kSize = 60000;

class MbrOptionsDialogTest : public UiTest {
protected:
    // Builds the image once for the suite. The tests share it, also after the fix-up test has
    // written to it; the others still need a partition of type 6 in it.
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir;
        image_ = new std::string(dir_->file("target.img"));
        built_ = mbrtest::buildDisk(*image_, kDiskSectors, "label: dos\nstart=2048, size=60000, type=6\n",
                                    {{kStart, kSize, mbrtest::Fs::kFat16}});
    }
    static void TearDownTestSuite() {
        delete image_;
        delete dir_;
    }
    void SetUp() override {
        ASSERT_TRUE(built_);
        UiTest::SetUp();
        AppLock lock;
        disk = Disk::create(FileBlockDev::open(*image_), str("TARGET0"));
        ASSERT_TRUE(disk);
        // Without a partition of type 6 fatIndex stays -1, which would mean a whole disk to
        // open(); the assertion below stops that.
        for (u32 i = 0; i < disk->partitionCount(); ++i)
            if (disk->partition(i) && disk->partition(i)->entry().type == 6) fatIndex = s32(i);
        ASSERT_GE(fatIndex, 0);
    }
    void TearDown() override {
        {
            AppLock lock;
            // The dialog was given the disk, so it is cleared before the test drops its own
            // reference, both under the lock.
            clearMbrOptionsDialog();
            disk = nullptr;
        }
        UiTest::TearDown();
    }
    // Opens the dialog for the drive geometry 1024/16/63 with every step checked.
    Ref<MbrOptionsPanel> open(s32 targetPartition, MbrHelperOptions available = allSteps(true)) {
        AppLock lock;
        MbrHelperOptions initial = allSteps(true);
        // Type and size differ from the recommended 0x0E and 200000 passed below, so a test can
        // tell which of the two ends up in the record.
        initial.partitionType = 0x0C;
        initial.newSize = 123456;
        initial.cylinders[0] = 1024;
        initial.heads[0] = 16;
        initial.sectors[0] = 63;
        computeChsGeometry(&initial);
        showMbrOptionsDialog(main, initial, available, result, disk, 0, disk, targetPartition, 0x0E, 200000);
        return mbrOptionsListener()->panel();
    }
    void retype(const Ref<InputFld>& f, const std::string& text) {
        // An ASSERT in here leaves just this helper, the test goes on. Five backspaces from the
        // end empty a field of up to five characters, enough for a 16-bit number; an empty text
        // leaves the field empty.
        ASSERT_TRUE(ui->click(f));
        ASSERT_TRUE(ui->pressCode(KeyCode::End));
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(ui->pressCode(KeyCode::Backspace));
        ASSERT_TRUE(ui->type(text));
    }
    static std::string textOf(const Ref<Comp>& c) { return std::string(sv(c->text())); }

    Ref<RecordingResult> result = makeRef<RecordingResult>();
    Ref<Disk> disk;
    s32 fatIndex = -1;
    static testkit::TempDir* dir_;
    static std::string* image_;
    static bool built_;
};
testkit::TempDir* MbrOptionsDialogTest::dir_ = nullptr;
std::string* MbrOptionsDialogTest::image_ = nullptr;
bool MbrOptionsDialogTest::built_ = false;

TEST_F(MbrOptionsDialogTest, UserGeometryReachesTheRecordAndTheFixUpWritesIt) {
    Ref<MbrOptionsPanel> p = open(fatIndex);
    EXPECT_TRUE(mbrOptionsWindow()->isShown());
    EXPECT_EQ(mbrOptionsWindow()->bounds().x, 200);
    EXPECT_LE(mbrOptionsWindow()->bounds().y, 140);
    EXPECT_GE(mbrOptionsWindow()->bounds().w, 320);
    EXPECT_GE(mbrOptionsWindow()->bounds().h, 240);
    // open() sets no chsIndex, and the dialog is expected to start on the LBA entry with its
    // values in the disabled fields.
    EXPECT_TRUE(p->geometry(2)->isSelected());
    EXPECT_EQ(textOf(p->field(0)) + "/" + textOf(p->field(1)) + "/" + textOf(p->field(2)), "64/255/63");
    EXPECT_FALSE(p->field(0)->isEnabled());
    ASSERT_TRUE(ui->click(p->geometry(3)));
    EXPECT_TRUE(p->field(0)->isEnabled());
    retype(p->field(0), "1000");
    retype(p->field(1), "240");
    retype(p->field(2), "63");
    ASSERT_TRUE(ui->click(p->okButton()));
    EXPECT_FALSE(mbrOptionsWindow()->isShown());
    ASSERT_EQ(result->calls, (std::vector<std::string>{"execute(0)"}));
    MbrHelperOptions r = result->record;
    EXPECT_EQ(r.chsIndex, 3u);
    EXPECT_EQ(entry(r, 3), (Chs{1000, 240, 63}));
    EXPECT_EQ(entry(r, 0), (Chs{1024, 16, 63}));
    EXPECT_EQ(entry(r, 1), (Chs{128, 128, 63}));
    EXPECT_EQ(entry(r, 2), (Chs{64, 255, 63}));
    EXPECT_EQ(r.partitionType, 0x0Cu);  // the initial record's, not the recommended type
    EXPECT_EQ(r.newSize, 123456u);

    // The engine's fix-up with the record: only the table's CHS values.
    MbrHelperOptions run;
    // A fresh record that takes over the geometry and one step switch. The other switches stay at
    // their defaults, so the partition dump before and after can be compared.
    run.chsIndex = r.chsIndex;
    for (u32 i = 0; i < 4; ++i) {
        run.cylinders[i] = r.cylinders[i];
        run.heads[i] = r.heads[i];
        run.sectors[i] = r.sectors[i];
    }
    run.adjustMBRCHS = r.adjustMBRCHS;
    const std::string before = mbrtest::partitionsDump(*image_);
    const MbrHelperOptions done = MbrHelper::process(nullptr, mbrtest::wholeDisk(mbrtest::openImage(*image_)), run);
    EXPECT_TRUE(done.adjustMBRCHS);
    const auto mbr = mbrtest::sector(*image_, 0);
    // The first table entry starts at byte 446, with the start CHS in bytes 447 to 449 and the end
    // CHS in 451 to 453. At 240 * 63 = 15120 sectors per cylinder, sector 2048 is 0/32/33 and
    // sector 62047 is 4/24/56.
    EXPECT_EQ(std::vector<unsigned char>(mbr.begin() + 447, mbr.begin() + 450), mbrtest::chsBytes(kStart, 240, 63));
    EXPECT_EQ(std::vector<unsigned char>(mbr.begin() + 451, mbr.begin() + 454),
              mbrtest::chsBytes(kStart + kSize - 1, 240, 63));
    EXPECT_EQ(mbrtest::partitionsDump(*image_), before);  // starts, sizes and types kept
    // parted works out the geometry from the CHS values in the table, which checks the bytes a
    // second way. The cylinder count before the first comma is left open.
    const std::string parted = mbrtest::toolOut({"parted", "-s", *image_, "unit", "chs", "print"});
    EXPECT_NE(parted.find(",240,63."), std::string::npos) << parted;
}

TEST_F(MbrOptionsDialogTest, ChoosingAnotherGeometryAfterUserShowsItsEntryAndHandsItOn) {
    Ref<MbrOptionsPanel> p = open(fatIndex);
    ASSERT_TRUE(ui->click(p->geometry(3)));
    retype(p->field(0), "1000");
    ASSERT_TRUE(ui->click(p->geometry(1)));
    EXPECT_FALSE(p->field(0)->isEnabled());
    EXPECT_EQ(textOf(p->field(0)) + "/" + textOf(p->field(1)) + "/" + textOf(p->field(2)), "128/128/63");
    // A field emptied by hand gives 0.
    ASSERT_TRUE(ui->click(p->geometry(3)));
    retype(p->field(2), "");
    ASSERT_TRUE(ui->click(p->okButton()));
    EXPECT_EQ(result->record.chsIndex, 3u);
    // Going back to the user geometry keeps the values last shown, 128/128/63, and the emptied
    // sector field turns them into 128/128/0.
    EXPECT_EQ(entry(result->record, 3), (Chs{128, 128, 0}));
    p = open(fatIndex);
    ASSERT_TRUE(ui->click(p->geometry(0)));
    ASSERT_TRUE(ui->click(p->okButton()));
    EXPECT_EQ(result->record.chsIndex, 0u);
    // Entry 3 receives the fields' contents for a computed choice too, here those of the normal
    // geometry.
    EXPECT_EQ(entry(result->record, 3), (Chs{1024, 16, 63}));
}

TEST_F(MbrOptionsDialogTest, EscapeCancelAndTheCloseBoxEachEndTheOpeningOnce) {
    struct Case {
        const char* name;
        std::function<void(const Ref<MbrOptionsPanel>&)> act;
    };
    const Case cases[] = {
        {"escape on a radio button", [&](const Ref<MbrOptionsPanel>& p) {
             // The click puts the focus on the radio button, so Escape has to work from there and
             // not just from the panel.
             ASSERT_TRUE(ui->click(p->geometry(0)));
             ASSERT_TRUE(ui->pressCode(KeyCode::Escape));
         }},
        {"escape on a check box", [&](const Ref<MbrOptionsPanel>& p) {
             ASSERT_TRUE(ui->click(p->step(4)));
             ASSERT_TRUE(ui->pressCode(KeyCode::Escape));
         }},
        {"escape on the panel", [&](const Ref<MbrOptionsPanel>&) { ASSERT_TRUE(ui->pressCode(KeyCode::Escape)); }},
        {"cancel", [&](const Ref<MbrOptionsPanel>& p) { ASSERT_TRUE(ui->click(p->cancelButton())); }},
        {"close box", [&](const Ref<MbrOptionsPanel>&) {
             AppLock lock;
             mbrOptionsWindow()->close();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        result->calls.clear();
        Ref<MbrOptionsPanel> p = open(fatIndex);
        c.act(p);
        EXPECT_EQ(result->calls, (std::vector<std::string>{"cancelled"}));
        EXPECT_FALSE(mbrOptionsWindow()->isShown());
        // Nothing more from this opening.
        ASSERT_TRUE(ui->pressCode(KeyCode::Escape));
        // An Escape after the end must not reach the old panel and report a second cancel.
        EXPECT_EQ(result->calls.size(), 1u);
    }
}

TEST_F(MbrOptionsDialogTest, StepsShowTheTargetPartitionAndUnavailableOnesAreGrey) {
    Ref<MbrOptionsPanel> p = open(fatIndex);
    EXPECT_EQ(textOf(p->infoLine(0)), uitest::text(TXT_MBR_CURRENT) + ": 0x06 (" + std::string(sv(Partition::typeName(6))) +
                                          "), " + uitest::text(TXT_MBR_RECOMMENDED) + ": 0x0E (" +
                                          std::string(sv(Partition::typeName(0x0E))) + ")");
    EXPECT_EQ(textOf(p->infoLine(1)), uitest::text(TXT_MBR_CURRENT) + ": " + std::string(sv(TextFmt::shortEntry(kSize, 512))) +
                                          ", " + uitest::text(TXT_MBR_RECOMMENDED) + ": " +
                                          std::string(sv(TextFmt::shortEntry(200000, 512))));
    for (u32 i = 0; i < MbrOptionsPanel::kSteps; ++i) EXPECT_TRUE(p->step(i)->isEnabled()) << i;
    compareScreen("mbr-options-partition.png");

    // A whole disk: both lines empty, the size step grey, the type step still offered;
    // unavailable steps grey but handed on with their check state.
    MbrHelperOptions available = allSteps(true);
    available.changeMBRWinIDAndBCD = available.patchLBA = false;
    p = open(-1, available);
    EXPECT_EQ(textOf(p->infoLine(0)), "");
    EXPECT_EQ(textOf(p->infoLine(1)), "");
    EXPECT_TRUE(p->step(0)->isEnabled());
    // Grey although the mask offers it, because a whole disk has no partition to resize. Steps 3
    // and 6 below are grey because of the mask.
    EXPECT_FALSE(p->step(1)->isEnabled());
    EXPECT_EQ(p->step(1)->label()->colour(), MbrOptionsPanel::kDisabledText);
    EXPECT_FALSE(p->step(3)->isEnabled());
    EXPECT_FALSE(p->step(6)->isEnabled());
    EXPECT_EQ(p->step(6)->label()->colour(), MbrOptionsPanel::kDisabledText);
    compareScreen("mbr-options-disk.png");
    ASSERT_TRUE(ui->click(p->step(2)));  // unchecks step 3
    ASSERT_TRUE(ui->click(p->okButton()));
    const MbrHelperOptions& r = result->record;
    // Greyed steps keep the check state they came with; being unavailable does not clear a switch.
    EXPECT_TRUE(r.adjustPartitionType && r.resizePartition && r.changeMBRWinIDAndBCD && r.patchLBA);
    EXPECT_FALSE(r.adjustMBRCHS);
    // A partition index past the disk's list counts as none.
    p = open(99);
    EXPECT_EQ(textOf(p->infoLine(0)), "");
    EXPECT_FALSE(p->step(1)->isEnabled());
}

}  // namespace
