#pragma once
// Fixtures of the selection pages' and the speed test's tests: three drives made as
// image files with sfdisk and mkfs and put into the real drive registry, a recording
// page owner, and devices that move the virtual clock or wait at a gate as they read.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/DriveRegistry.h"
#include "app/TextFmt.h"
#include "disk/Partition.h"
#include "filesystems/volinfo/VolumeInfoProbe.h"
#include "runtime/blockdev/BlockDevBase.h"
#include "runtime/blockdev/CountingBlockDev.h"
#include "runtime/blockdev/FaultBlockDev.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/core/Clock.h"
#include "runtime/gui/Layout.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"
#include "ui/selection/PageChangeListener.h"
#include "ui/speedtest/SpeedTest.h"
#include "ui/tests/UiTestKit.h"

namespace seltest {

// The page owner: counts the changes it is told of.
class FakeOwner : public PageChangeListener {
public:
    void pageChanged() override { ++changes; }
    int changes = 0;
};

// Moves the virtual clock by a fixed time with every read, as a drive of that speed.
class ClockedBlockDev : public ForwardingBlockDev {
public:
    static Ref<ClockedBlockDev> create(Ref<BlockDev> inner, u64 msPerRead) {
        Ref<ClockedBlockDev> d(new ClockedBlockDev(std::move(inner)));
        d->msPerRead_ = msPerRead;
        return d;
    }
    // Every transfer request, in order (the fault device below may answer it short).
    u32 readToBuffer(u64 lba, u32 count, u32 offset) override {
        waitAtGate();
        {
            std::lock_guard lock(mutex_);
            positions_.push_back(lba);
        }
        const u32 n = ForwardingBlockDev::readToBuffer(lba, count, offset);
        Clock::advance(msPerRead_);
        return n;
    }
    // The next read waits until open(); held() tells that a read is waiting.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    void waitUntilHeld() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return held_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        closed_ = false;
        cv_.notify_all();
    }
    std::vector<u64> positions() const {
        std::lock_guard lock(mutex_);
        return positions_;
    }

private:
    explicit ClockedBlockDev(Ref<BlockDev> inner) : ForwardingBlockDev(std::move(inner)) {}
    void waitAtGate() {
        std::unique_lock lock(mutex_);
        if (!closed_) return;
        held_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return !closed_; });
        held_ = false;
    }
    u64 msPerRead_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool closed_ = false, held_ = false;
    std::vector<u64> positions_;
};

// One drive of the fixture: its image, the device chain and the registry's disk.
struct TestDrive {
    std::string image;
    Ref<CountingBlockDev> counting;
    Ref<FaultBlockDev> faults;
    Ref<ClockedBlockDev> clocked;
    Ref<Disk> disk;
};

// An image of the given size with an sfdisk table (none when script is empty), opened
// with identity strings, wrapped (counting, faults, clock) and made into a disk named
// like a driver's device.
inline TestDrive makeDrive(const testkit::TempDir& dir, const std::string& name, u64 megabytes,
                           const std::string& script, const std::string& model, const std::string& serial,
                           u64 msPerRead = 0) {
    TestDrive d;
    d.image = dir.file(name + ".img");
    EXPECT_TRUE(testkit::makeSparseFile(d.image, megabytes << 20));
    if (!script.empty()) {
        EXPECT_TRUE(testkit::sfdiskApply(d.image, script));
    }
    Ref<FileBlockDev> file = FileBlockDev::open(d.image);
    EXPECT_TRUE(file);
    BlockDevIdentity id;
    id.controller = str("AHCI 0");
    id.channel = str("Port 1");
    id.device = str("N/A");
    id.unit = str("0");
    id.model = str(model);
    id.serial = str(serial);
    id.vendor = str("Vantora Labs");
    id.revision = str("1.0");
    file->setIdentity(id);
    d.counting = CountingBlockDev::create(file);
    d.faults = FaultBlockDev::create(d.counting);
    d.clocked = ClockedBlockDev::create(d.faults, msPerRead);
    return d;
}

inline void openDisk(TestDrive& d, const std::string& name) {
    d.disk = Disk::create(d.clocked, str(name));
    ASSERT_TRUE(d.disk);
    // Count only what comes after the disk model's own reads of the table.
    d.counting->reset();
}

// The registry with three drives:
//   0 "AHCI010" 64 MB: FAT32 'SYSTEM', ext2 'DATA', an extended partition holding a
//     FAT16 logical partition 'LOGICAL', free space after it;
//   1 "SCSI000" 32 MB: one FAT partition 'BACKUP' and free space;
//   2 "USBEHCI0BD10" 16 MB: a FAT volume over the whole stick (no table).
class ThreeDrives {
public:
    explicit ThreeDrives(u64 msPerRead = 0) {
        installVolumeInfoProbe();
        drives.push_back(makeDrive(dir, "AHCI010", 64,
                                   "label: dos\nstart=2048, size=40960, type=c\nstart=43008, size=30720, type=83\n"
                                   "start=73728, size=57344, type=5\nstart=75776, size=20480, type=6\n",
                                   "VTR SSD 64", "S64-0001", msPerRead));
        format(0, 2048, 40960, "SYSTEM", 0);
        testkit::ExtOptions ext;
        ext.offset = 43008ull * 512;
        ext.size = 30720ull * 512;
        ext.label = "DATA";
        EXPECT_TRUE(testkit::makeExt(drives[0].image, ext));
        format(0, 75776, 20480, "LOGICAL", 16);
        drives.push_back(makeDrive(dir, "SCSI000", 32, "label: dos\nstart=2048, size=40960, type=c\n", "VTR Archive 32",
                                   "A32-0002", msPerRead));
        format(1, 2048, 40960, "BACKUP", 16);
        drives.push_back(makeDrive(dir, "USBEHCI0BD10", 16, "", "VTR Stick 16", "U16-0003", msPerRead));
        format(2, 0, 32768, "STICK", 16);
        const char* names[] = {"AHCI010", "SCSI000", "USBEHCI0BD10"};
        for (size_t i = 0; i < drives.size(); ++i) {
            openDisk(drives[i], names[i]);
            DriveRegistry::add(drives[i].disk);
        }
    }
    ~ThreeDrives() { DriveRegistry::reset(); }

    Disk& disk(size_t i) { return *drives[i].disk; }

    testkit::TempDir dir;
    std::vector<TestDrive> drives;

private:
    void format(size_t drive, u64 start, u64 sectors, const std::string& label, int bits) {
        testkit::FatOptions fat;
        fat.offset = start * 512;
        fat.size = sectors * 512;
        fat.label = label;
        fat.fatBits = bits;
        EXPECT_TRUE(testkit::makeFat(drives[drive].image, fat));
    }
};

// A selection page of kind Page over the three drives, placed in the main window as the
// page set places it; the page's own tests derive from this.
template <class Page>
class SelectionPageTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        drives = std::make_unique<ThreeDrives>();
        owner = makeRef<FakeOwner>();
    }
    void TearDown() override {
        {
            AppLock lock;
            if (page) main->content()->remove(page->rootComponent());
            page = nullptr;
        }
        drives.reset();
        UiTest::TearDown();
    }
    void build(bool targetSide) {
        AppLock lock;
        page = Page::create(owner, targetSide);
        placePage(page->rootComponent());
    }

    std::unique_ptr<ThreeDrives> drives;
    Ref<FakeOwner> owner;
    Ref<Page> page;
};

}  // namespace seltest
