// The format job hosted, over the host stand-in: a volume is formatted under its write
// lock, its held boot sector is written back and the host refreshes it; a volume that
// cannot be locked and a physical disk are reported failed and are not written.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "app/DriveRegistry.h"
#include "app/HwDiscovery.h"
#include "runtime/core/Sys.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/HostFiles.h"
#include "runtime/testkit/TempDir.h"
#include "runtime/winhost/W32Host.h"
#include "ui/format/FormatJob.h"

namespace {

constexpr u64 kVolumeStart = 2048, kVolumeSize = 81920;

const char* const kDescription = R"(
[host]
system = C

[disk]
number = 0
path = disk0.img
model = Host Disk Zero
controller = SCSI/1/0/2/0/8086/2922

[volume]
letter = D
pieces = 0:2048:81920
label = OLD
fs = FAT32
type = 3
freeMB = 30
totalMB = 40

[volume]
letter = E
pieces = 0:83968:81920
label = LOCKED
fs = FAT32
type = 3
lockFails = 1
)";

class HostEnvironment : public HwEnvironment {
public:
    bool startProgram(std::string_view) override { return false; }
    ServiceWait waitForService(std::string_view, u64) override { return ServiceWait::Absent; }
    Ref<Disk> openDisk(const Ref<String>& name) override { return Disk::createByName(name); }
    void sleep(u64) override {}
};

using testkit::readFile;

class HostedFormat : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = Sys::info(40);
        Sys::setInfo(40, 1);
        image_ = dir_.file("disk0.img");
        ASSERT_TRUE(testkit::makeSparseFile(image_, 84ull << 20));
        ASSERT_TRUE(testkit::sfdiskApply(image_, "label: dos\nstart=2048, size=81920, type=c\nstart=83968, size=81920, type=c\n"));
        std::ofstream(dir_.file("host.ini")) << kDescription;
        host_ = W32Host::fromFile(dir_.file("host.ini"));
        ASSERT_TRUE(host_);
        W32Host::install(host_);
        DriveRegistry::startDetection(makeRef<HostEnvironment>());
        DriveRegistry::requestRescan();
        DriveRegistry::waitForScan();
        ASSERT_EQ(DriveRegistry::physicalCount(), 1u);
        ASSERT_EQ(DriveRegistry::volumeCount(), 2u);
        host_->clearJournal();
    }
    void TearDown() override {
        DriveRegistry::stopDetection();
        DriveRegistry::reset();
        W32Host::install(nullptr);
        Sys::setInfo(40, saved_);
    }
    static u32 indexOfLetter(char letter) {
        for (u32 i = 0; i < DriveRegistry::volumeCount(); ++i) {
            const Ref<Disk> v = DriveRegistry::volume(i);
            if (v && v->number() == letter - 'A') return static_cast<u32>(DriveRegistry::indexOf(v));
        }
        ADD_FAILURE() << "no volume " << letter;
        return 0;
    }

    testkit::TempDir dir_;
    std::string image_;
    u64 saved_ = 0;
    Ref<W32Host> host_;
};

TEST_F(HostedFormat, LockedVolumeIsFormattedOthersAreNotTouched) {
    const std::string before = readFile(image_);
    const u32 drives[] = {indexOfLetter('D'), indexOfLetter('E'),
                          static_cast<u32>(DriveRegistry::indexOf(DriveRegistry::physical(0)))};
    const s32 partitions[] = {-1, -1, -1};
    Ref<FormatJob> job = startFormatJob(drives, partitions, 3);
    ASSERT_TRUE(job->waitDone(120000));
    EXPECT_TRUE(job->targetOk(0));
    EXPECT_FALSE(job->targetLockFailed(0));
    EXPECT_FALSE(job->targetOk(1));
    EXPECT_TRUE(job->targetLockFailed(1));
    EXPECT_FALSE(job->targetOk(2));
    EXPECT_TRUE(job->targetLockFailed(2));
    EXPECT_EQ(host_->journal(), (std::vector<std::string>{"lock D", "unlock D", "update D", "lock E failed"}));

    // The volume's boot sector, held back by the disk model while the volume is written,
    // reached the disk: the volume is a clean FAT32.
    const testkit::CommandResult fsck = testkit::checkFat(image_, kVolumeStart * 512, kVolumeSize * 512);
    EXPECT_TRUE(fsck.ok()) << fsck.describe();
    // Nothing outside the formatted volume changed (the table, the locked volume).
    const std::string after = readFile(image_);
    ASSERT_EQ(before.size(), after.size());
    EXPECT_EQ(before.compare(0, kVolumeStart * 512, after, 0, kVolumeStart * 512), 0);
    const size_t end = (kVolumeStart + kVolumeSize) * 512;
    EXPECT_EQ(before.compare(end, std::string::npos, after, end, std::string::npos), 0);
}

}  // namespace
