// The image page hosted on Windows, over a registry that a host scan filled with two
// physical disks and their volumes: volume rows under their disks with the free space
// on the target side, the row maps, a forbidden whole disk, and the source side's
// listing of a host drive without images.
#include <memory>

#include "app/HwDiscovery.h"
#include "runtime/blockdev/MemoryBlockDev.h"
#include "runtime/core/Sys.h"
#include "runtime/gui/Layout.h"
#include "ui/image/ImageSelectPage.h"
#include "ui/selection/tests/SelectionTestKit.h"
#include "ui/tests/CopyFlowTestKit.h"

namespace {

using namespace seltest;

constexpr u32 kHostedWord = 40;

// Host information in the revision string: model, kind, disks, number, system letter,
// -, host text, label, free MB, size MB, drive type.
Ref<Disk> hostDrive(const std::string& model, bool volume, const std::string& disks, int number,
                    const std::string& hostText, const std::string& label, u64 freeMB, u64 megabytes) {
    Ref<MemoryBlockDev> dev = MemoryBlockDev::create(megabytes * 2048);
    BlockDevIdentity id;
    id.model = str(model);
    id.controller = str("USB/1/2/3/4/5/6");
    id.serial = str("HS-" + std::to_string(number));
    id.revision = str(model + "\n" + (volume ? "logical" : "physical") + "\n" + disks + "\n" + std::to_string(number) +
                      "\n\n\n" + hostText + "\n" + label + "\n" + std::to_string(freeMB) + "\n" +
                      std::to_string(megabytes) + "\n3");
    dev->setIdentity(id);
    return Disk::create(dev, str(model));
}

class HostScan : public HwEnvironment {
public:
    bool startProgram(std::string_view) override { return false; }
    ServiceWait waitForService(std::string_view, u64) override { return ServiceWait::Absent; }
    Ref<Disk> openDisk(const Ref<String>&) override { return nullptr; }
    void sleep(u64) override {}
    void scanHostDrives(TList<Ref<Disk>>& drives, u32& physicalCount, u32& volumeCount) override {
        for (const Ref<Disk>& d : disks) drives.append(d);
        physicalCount = 2;
        volumeCount = static_cast<u32>(disks.size()) - 2;
    }
    std::vector<Ref<Disk>> disks;
};

class HostedImagePageTest : public uitest::UiTest {
protected:
    void SetUp() override {
        saved_ = Sys::info(kHostedWord);
        Sys::setInfo(kHostedWord, 1);
        UiTest::SetUp();
        scan_ = makeRef<HostScan>();
        scan_->disks = {hostDrive("Host Disk 0", false, "", 0, "", "", 0, 64),
                        hostDrive("Host Disk 1", false, "", 1, "", "", 0, 32),
                        hostDrive("C", true, "0", 2, "NTFS", "System", 12, 40),
                        hostDrive("D", true, "1", 3, "n/a", "N/A", 3, 20)};
        DriveRegistry::startDetection(scan_);
        DriveRegistry::requestRescan();
        DriveRegistry::waitForScan();
        ASSERT_EQ(DriveRegistry::count(), 4u);
    }
    void TearDown() override {
        {
            AppLock lock;
            main->content()->removeAll();
        }
        DriveRegistry::stopDetection();
        DriveRegistry::reset();
        UiTest::TearDown();
        Sys::setInfo(kHostedWord, saved_);
    }
    Ref<ImageSelectPage> build(bool targetSide) {
        Ref<ImageSelectPage> page = ImageSelectPage::create(makeRef<FakeOwner>(), targetSide);
        Ref<Comp> desk = main->content();
        desk->setLayout(VLayout::create());
        desk->add(page->rootComponent());
        desk->relayout();
        return page;
    }
    static std::vector<std::string> rows(const Ref<TextList>& list) {
        std::vector<std::string> out;
        for (size_t r = 0; r < list->rowCount(); ++r) out.push_back(uitest::visible(list->rowText(r)->str()));
        return out;
    }
    static void choose(const Ref<ImageSelectPage>& page, s32 drive) {
        page->selectPartition(drive, -1);
        Ref<Event> e = ListFldEv::create(0, page->rowOf(drive, -1));
        e->setSource(page->list());
        page->onEvent(e);
    }
    static s32 letter(char c) {
        for (u32 i = 0; i < DriveRegistry::volumeCount(); ++i)
            if (DriveRegistry::volume(i)->number() == c - 'A') return DriveRegistry::indexOf(DriveRegistry::volume(i));
        return -1;
    }

    Ref<HostScan> scan_;
    u64 saved_ = 0;
};

TEST_F(HostedImagePageTest, VolumeRowsWithFreeSpaceUnderTheirDisks) {
    AppLock lock;
    Ref<ImageSelectPage> page = build(true);
    const Ref<TextList>& list = page->list();
    const u64 maxMB = DriveRegistry::maxDriveSizeMB();
    const std::string free = " " + uitest::text(TXT_SIZE_FREE);
    const std::vector<std::string> want = {
        uitest::visible(TextFmt::diskLine(DriveRegistry::physical(0), 0, 4, 0, maxMB)->str()),
        "        C:  'System' - NTFS - 40 MB - 12 MB" + free,
        uitest::visible(TextFmt::diskLine(DriveRegistry::physical(1), 1, 4, 0, maxMB)->str()),
        "        D:  [" + uitest::text(TXT_NO_LABEL) + "] - 20 MB - 3 MB" + free,
    };
    EXPECT_EQ(rows(list), want);
    EXPECT_FALSE(list->isRowEnabled(0));
    EXPECT_FALSE(list->isRowEnabled(2));
    EXPECT_EQ(page->rowOf(letter('C'), -1), 1);
    EXPECT_EQ(page->rowOf(letter('D'), -1), 3);

    // The source's whole disk 0 forbids its volume C.
    page->setForbidden(DriveRegistry::indexOf(DriveRegistry::physical(0)), -1);
    EXPECT_FALSE(list->isRowEnabled(1));
    EXPECT_TRUE(list->isRowEnabled(3));
    choose(page, letter('D'));
    EXPECT_EQ(page->selectedDrive(), letter('D'));
    EXPECT_TRUE(page->nameField()->isEnabled());
    page->setForbidden(-1, -1);
    EXPECT_TRUE(list->isRowEnabled(1));
}

TEST_F(HostedImagePageTest, SourceSideSaysWhenAHostDriveHoldsNoImage) {
    AppLock lock;
    Ref<ImageSelectPage> page = build(false);
    choose(page, letter('C'));
    ASSERT_EQ(page->imageList()->rowCount(), 1u);
    EXPECT_EQ(page->imageList()->rowText(0)->str(), uitest::text(TXT_NO_IMAGES));
    EXPECT_FALSE(page->imageList()->isRowEnabled(0));
    EXPECT_FALSE(page->isReady());
}

}  // namespace
