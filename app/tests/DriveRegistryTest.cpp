// The drive registry over image-file disks made by sfdisk and mkfs and published under
// the drivers' names: rows, sizes and partition lines against sfdisk's own reading of
// the same images, and the rescan hand-over while other threads read and ask.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/DriveRegistry.h"
#include "app/HwDiscovery.h"
#include "app/TextFmt.h"
#include "app/tests/AppTestTexts.h"
#include "app/tests/HostScanEnvironment.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/blockdev/MemoryBlockDev.h"
#include "runtime/core/Sys.h"
#include "runtime/io/tests/IoFixture.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"

namespace {

constexpr u64 kAllDriversSuppressed = 0x10 | 0x20 | 0x200 | 0x800;

struct TableEntry {
    u64 start, size;
    u32 type;
};

// The partitions sfdisk reads from an image.
std::vector<TableEntry> sfdiskPartitions(const std::string& image) {
    const testkit::CommandResult r = testkit::sfdiskJson(image);
    EXPECT_TRUE(r.ok()) << r.describe();
    std::vector<TableEntry> out;
    const std::regex entry(R"re("start":\s*(\d+),\s*"size":\s*(\d+),\s*"type":\s*"([0-9a-f]+)")re");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), entry); it != std::sregex_iterator(); ++it) {
        out.push_back({std::stoull((*it)[1]), std::stoull((*it)[2]), u32(std::stoul((*it)[3], nullptr, 16))});
    }
    return out;
}

// The machine's own discovery with every driver program kept from starting, so the
// first scan is served at once; an optional gate holds the scan at one name.
class GatedMachine : public HwEnvironment {
public:
    bool startProgram(std::string_view name) override { return machine_->startProgram(name); }
    ServiceWait waitForService(std::string_view name, u64 timeoutMs) override {
        return machine_->waitForService(name, timeoutMs);
    }
    void sleep(u64 ms) override { machine_->sleep(ms); }
    Ref<Disk> openDisk(const Ref<String>& name) override {
        if (name->equals(gateName_)) holdAtGate();
        return machine_->openDisk(name);
    }

    // The next scan stops at name until release().
    void arm(const std::string& name) {
        std::lock_guard lock(mutex_);
        gateName_ = name;
        held_ = released_ = false;
    }
    // Waits until the scan is held; answers what the scanning thread saw of the registry.
    u32 waitUntilHeld() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return held_; });
        return seenByScanner_;
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        gateName_.clear();
        cv_.notify_all();
    }

private:
    void holdAtGate() {
        const u32 seen = DriveRegistry::size();
        std::unique_lock lock(mutex_);
        seenByScanner_ = seen;
        held_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_; });
    }
    Ref<HwEnvironment> machine_ = HwEnvironment::machine();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string gateName_;
    bool held_ = false, released_ = false;
    u32 seenByScanner_ = 0;
};

class DriveRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedBits_ = Sys::info(11);
        Sys::setInfo(11, kAllDriversSuppressed);
        DriveRegistry::startDetection(machine_);
    }
    void TearDown() override {
        DriveRegistry::stopDetection();
        DriveRegistry::reset();
        for (const std::string& name : published_) (void)BlockDev::withdraw(name);  // some went with the registry
        Sys::setInfo(11, savedBits_);
    }
    // An image of 64 MB with an sfdisk table, published under name.
    std::string publishImage(const std::string& name, const std::string& table, u32 sectorSize) {
        const std::string path = dir_.file(name + ".img");
        EXPECT_TRUE(testkit::makeSparseFile(path, 64ull << 20));
        EXPECT_TRUE(testkit::sfdiskApply(path, table));
        FileBlockDev::Settings settings;
        settings.sectorSize = sectorSize;
        const Ref<FileBlockDev> dev = FileBlockDev::open(path, settings);
        EXPECT_TRUE(dev);
        EXPECT_TRUE(BlockDev::publish(name, dev));
        published_.push_back(name);
        return path;
    }
    // The real partitions of a registry drive (no free gaps or other pseudo entries).
    static std::vector<Ref<Partition>> realPartitions(Disk& disk) {
        std::vector<Ref<Partition>> out;
        for (u32 i = 0; i < disk.partitionCount(); ++i) {
            const Ref<Partition> p = disk.partition(i);
            if (p && !p->isPseudo()) out.push_back(p);
        }
        return out;
    }

    iotest::ScopedRuntime runtime_;
    testkit::TempDir dir_;
    apptest::ScopedTexts texts_;
    Ref<GatedMachine> machine_ = makeRef<GatedMachine>();
    std::vector<std::string> published_;
    u64 savedBits_ = 0;
};

TEST_F(DriveRegistryTest, RowsSizesAndPartitionsAgreeWithSfdisk) {
    // Before any rescan the list is empty and nothing waits.
    EXPECT_TRUE(DriveRegistry::isReady());
    EXPECT_EQ(DriveRegistry::count(), 0u);
    EXPECT_EQ(DriveRegistry::minDriveSizeMB(), ~u64(0));
    EXPECT_EQ(DriveRegistry::maxDriveSizeMB(), 0u);
    EXPECT_EQ(DriveRegistry::minPartitionSizeMB(), 0xFFFFFFFFu);
    EXPECT_EQ(DriveRegistry::maxPartitionSizeMB(), 0u);

    const std::string mbr = publishImage("AHCI010",
                                         "label: dos\nstart=2048, size=20480, type=c\n"
                                         "start=22528, size=40960, type=83\n"
                                         "start=63488, size=67584, type=5\nstart=65536, size=30001, type=7\n",
                                         512);
    testkit::FatOptions fat;
    fat.offset = 2048ull * 512;
    fat.size = 20480ull * 512;
    ASSERT_TRUE(testkit::makeFat(mbr, fat));
    testkit::ExtOptions ext;
    ext.offset = 22528ull * 512;
    ext.size = 40960ull * 512;
    ASSERT_TRUE(testkit::makeExt(mbr, ext));
    // A drive of 4096-byte sectors whose one partition marks it as dynamic. sfdisk
    // counts in 512-byte units; the drive reads the same numbers in its own sectors.
    const std::string big = publishImage("SCSI000", "label: dos\nstart=256, size=8001, type=42\n", 4096);

    DriveRegistry::requestRescan();
    ASSERT_EQ(DriveRegistry::count(), 2u);
    // Scan order: SCSI before AHCI.
    const Ref<Disk> scsi = DriveRegistry::get(0);
    const Ref<Disk> ahci = DriveRegistry::get(1);
    EXPECT_TRUE(scsi->deviceName()->equals("SCSI000"));
    EXPECT_TRUE(ahci->deviceName()->equals("AHCI010"));
    EXPECT_EQ(DriveRegistry::indexOf(ahci), 1);
    EXPECT_EQ(DriveRegistry::indexOf(nullptr), -1);
    // Native lists count no physical drives or volumes.
    EXPECT_EQ(DriveRegistry::physicalCount(), 0u);
    EXPECT_EQ(DriveRegistry::physical(0), nullptr);
    EXPECT_EQ(DriveRegistry::volume(0), nullptr);

    // 64 MB each, also in 4096-byte sectors.
    EXPECT_EQ(DriveRegistry::maxDriveSizeMB(), 64u);
    EXPECT_EQ(DriveRegistry::minDriveSizeMB(), 64u);
    EXPECT_EQ(TextFmt::diskLine(*ahci, 1, 2, 64)->str(), "#2:   AHCI  64 MB  -  " + std::string(sv(ahci->model())));
    EXPECT_TRUE(scsi->isDynamic());
    EXPECT_FALSE(ahci->isDynamic());
    EXPECT_EQ(TextFmt::diskLine(*scsi, 0, 2, 64)->str(), "#1:   DYN    64 MB  -  " + std::string(sv(scsi->model())));

    u64 largest = 0;
    for (const auto& [disk, image, sectorSize] :
         {std::tuple{ahci, mbr, 512u}, std::tuple{scsi, big, 4096u}}) {
        // The list holds volumes: extended containers are not among them.
        std::vector<TableEntry> want = sfdiskPartitions(image);
        std::erase_if(want, [](const TableEntry& e) { return e.type == 0x05 || e.type == 0x0F || e.type == 0x85; });
        const std::vector<Ref<Partition>> got = realPartitions(*disk);
        ASSERT_EQ(got.size(), want.size()) << image;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i]->start(), want[i].start) << image << " " << i;
            EXPECT_EQ(got[i]->entry().type, want[i].type) << image << " " << i;
            EXPECT_EQ(got[i]->sectorCount(), want[i].size) << image << " " << i;
            const u64 mb = (want[i].size * sectorSize + (1u << 20) - 1) >> 20;
            largest = std::max(largest, mb);
            const std::string line = TextFmt::partitionLine(*got[i], u32(i), 9, 99, str("L"))->str();
            EXPECT_NE(line.find(" - " + std::to_string(mb) + " MB  -  "), std::string::npos) << line;
        }
    }
    // The 30001-sector logical partition is 15 MB rounded up; the 4096-byte one 32 MB.
    EXPECT_EQ(largest, 32u);
    EXPECT_GE(DriveRegistry::maxPartitionSizeMB(), largest);
    EXPECT_LE(DriveRegistry::minPartitionSizeMB(), 10u);
}

TEST_F(DriveRegistryTest, ReadersSeeTheOldListUntilTheNewOneIsSwappedIn) {
    publishImage("SCSI000", "label: dos\nstart=2048, size=4096, type=c\n", 512);
    publishImage("SCSI010", "label: dos\nstart=2048, size=4096, type=83\n", 512);
    DriveRegistry::requestRescan();
    ASSERT_EQ(DriveRegistry::count(), 2u);
    const Ref<Disk> before = DriveRegistry::get(1);

    // The next scan finds one disk less, and is held at its first published name.
    ASSERT_TRUE(BlockDev::withdraw("SCSI010"));
    machine_->arm("SCSI000");
    DriveRegistry::requestRescan();
    // The scanning thread sees the list it builds (nothing found yet) ...
    EXPECT_EQ(machine_->waitUntilHeld(), 0u);
    // ... every other thread the old one, without waiting.
    EXPECT_FALSE(DriveRegistry::isReady());
    EXPECT_EQ(DriveRegistry::size(), 2u);
    EXPECT_EQ(DriveRegistry::at(1), before);

    std::atomic<bool> counted{false}, asked{false};
    std::atomic<u32> seen{0};
    std::thread reader([&] {
        seen = DriveRegistry::count();
        counted = true;
    });
    std::thread second([&] {
        DriveRegistry::requestRescan();
        asked = true;
    });
    // Both wait for the held scan (a failure here shows as a count of 2 below).
    EXPECT_FALSE(counted);
    EXPECT_FALSE(asked);
    machine_->release();
    reader.join();
    second.join();
    EXPECT_EQ(seen, 1u);
    EXPECT_EQ(DriveRegistry::count(), 1u);
    EXPECT_TRUE(DriveRegistry::get(0)->deviceName()->equals("SCSI000"));
    // A disk handed out before lives on.
    EXPECT_TRUE(before->deviceName()->equals("SCSI010"));
    EXPECT_EQ(DriveRegistry::indexOf(before), -1);

    // add and reset between scans.
    const u32 index = DriveRegistry::add(before);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(DriveRegistry::indexOf(before.get()), 1);
    DriveRegistry::reset();
    EXPECT_EQ(DriveRegistry::count(), 0u);
}

}  // namespace

namespace {

// Hosted: the host's drives come through the environment's host scan; the registry
// counts them and marks spanned volumes, their disks, and the volumes on those disks.

// A host drive: kind, the disks a volume lies on, its number; optionally one MBR entry.
Ref<Disk> hostDrive(const std::string& kind, const std::string& disks, int number, u8 partitionType = 0) {
    Ref<MemoryBlockDev> dev = MemoryBlockDev::create(1 << 16);
    if (partitionType) {
        u8 mbr[512] = {};
        mbr[446 + 4] = partitionType;
        mbr[446 + 8] = 0x00, mbr[446 + 9] = 0x08;    // start 2048
        mbr[446 + 12] = 0x00, mbr[446 + 13] = 0x10;  // 4096 sectors
        mbr[510] = 0x55, mbr[511] = 0xAA;
        EXPECT_EQ(dev->write(0, 1, mbr), 1u);
    }
    BlockDevIdentity id;
    id.revision = str("r\n" + kind + "\n" + disks + "\n" + std::to_string(number));
    dev->setIdentity(id);
    return Disk::create(dev, str(kind == "logical" ? "W32_VOL_BD" : "W32_PHYS_BD"));
}

TEST(DriveRegistryHosted, SpannedVolumesMarkTheirDisksAndTheVolumesOnThem) {
    const u64 savedHosted = Sys::info(40);
    Sys::setInfo(40, 1);
    const Ref<apptest::HostScanEnvironment> host = makeRef<apptest::HostScanEnvironment>();
    host->disks = {hostDrive("physical", "", 0), hostDrive("physical", "", 1), hostDrive("physical", "", 2),
                   hostDrive("physical", "", 3, 0x42),
                   hostDrive("logical", "0 1", 2),  // C: spans disks 0 and 1
                   hostDrive("logical", "1", 3),    // D: on a spanned disk
                   hostDrive("logical", "2", 4),    // E: plain
                   hostDrive("logical", "3", 5)};   // F: on a dynamic disk
    host->physical = 4;
    DriveRegistry::startDetection(host);
    DriveRegistry::requestRescan();
    ASSERT_EQ(DriveRegistry::count(), 8u);
    EXPECT_EQ(DriveRegistry::physicalCount(), 4u);
    EXPECT_EQ(DriveRegistry::volumeCount(), 4u);
    EXPECT_EQ(DriveRegistry::physical(3), host->disks[3]);
    EXPECT_EQ(DriveRegistry::physical(4), nullptr);
    EXPECT_EQ(DriveRegistry::volume(0), host->disks[4]);
    EXPECT_EQ(DriveRegistry::volume(4), nullptr);
    EXPECT_EQ(DriveRegistry::findDisk(2), host->disks[2]);

    const bool physicalWant[] = {true, true, false, true};
    const bool volumeWant[] = {true, true, false, true};
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(DriveRegistry::physical(i)->isDynamic(), physicalWant[i]) << "disk " << i;
        EXPECT_EQ(DriveRegistry::volume(i)->isDynamic(), volumeWant[i]) << "volume " << i;
    }
    DriveRegistry::stopDetection();
    DriveRegistry::reset();
    EXPECT_EQ(DriveRegistry::physicalCount(), 0u);
    Sys::setInfo(40, savedHosted);
}

}  // namespace
