// Hosted on Windows: host lines, sector 0 kept in memory, names and the same-disk test.
#include "disk/DiskBuild.h"

#if !DISK_ENGINE_BUILD

#include "app/DriveRegistry.h"
#include "app/Resources.h"
#include "disk/tests/DiskFixture.h"
#include "runtime/blockdev/CountingBlockDev.h"
#include "runtime/blockdev/FaultBlockDev.h"
#include "runtime/core/Sys.h"

using namespace disktest;

namespace {

// Each text spells out its own number, so an expected string such as "<344>" shows which text the
// code picked.
class NumberedTexts : public TextSource {
public:
    Ref<String> get(u32 number) const override { return str("<" + std::to_string(number) + ">"); }
};

// Host information as the hosted block device packs it.
std::string hostLines(const std::string& kind, const std::string& disks, const std::string& number,
                      const std::string& label = "N/A", const std::string& systemDrive = "C:\\WINDOWS") {
    // The parser goes by line position: revision, kind, disks under a volume, number, system
    // drive, a line that no check here reads, text, label, free megabytes, size in megabytes,
    // drive type. An empty field must keep its line, or the later ones move up.
    return "HostRev\n" + kind + "\n" + disks + "\n" + number + "\n" + systemDrive + "\nfive\nSome text\n" + label +
           "\n100\n2000\n3";
}

// The controller fields are bus, slot, bus number, device, function, vendor and device id,
// separated by slashes; the two ids are hexadecimal.
Ref<MemoryBlockDev> hostDevice(const std::string& revision, const std::string& controller = "USB/1/2/3/4/8086/1C02",
                               const std::string& model = "Host Model", u64 sectors = 1000) {
    Ref<MemoryBlockDev> dev = memoryDisk(sectors);
    BlockDevIdentity id;
    id.revision = str(revision);
    id.controller = str(controller);
    id.model = str(model);
    dev->setIdentity(id);
    return dev;
}

class Hosted : public ::testing::Test {
protected:
    void SetUp() override {
        savedHostWord_ = Sys::info(40);
        // Set before a test makes its disks, so that they are created as hosted ones.
        Sys::setInfo(40, 1);
        Resources::setTexts(makeRef<NumberedTexts>());
        DriveRegistry::reset();
    }
    void TearDown() override {
        DriveRegistry::reset();
        Resources::setTexts(nullptr);
        // NotHosted below asserts that this word is 0, so it must not keep the value from SetUp.
        Sys::setInfo(40, savedHostWord_);
    }
    // The line for the disks is empty, as only volumes name the disks they lie on.
    static Ref<Disk> physical(s32 number, const std::string& model = "Host Model") {
        return Disk::create(hostDevice(hostLines("physical", "", std::to_string(number)), "IDE/0/0/0/0/0/0", model), str("W32_BD"));
    }
    // Letters count from A = 0, so 2 is C: and 3 is D:. disks holds the physical disk numbers
    // separated by spaces.
    static Ref<Disk> volume(s32 letter, const std::string& disks, const std::string& label = "N/A") {
        return Disk::create(hostDevice(hostLines("logical", disks, std::to_string(letter), label)), str("W32_VOL_BD"));
    }

private:
    u64 savedHostWord_ = 0;
};

TEST_F(Hosted, HostLinesAreParsed) {
    // The "x" is no number but keeps its place as -1, so the count is 3. An index past the end
    // answers -1 as well; only volumeDiskCount tells the two apart.
    const Ref<Disk> disk = volume(2, "0 1 x");
    ASSERT_TRUE(disk);
    EXPECT_TRUE(disk->isLogical());
    EXPECT_EQ(disk->number(), 2);
    ASSERT_EQ(disk->volumeDiskCount(), 3u);
    EXPECT_EQ(disk->volumeDisk(0), 0);
    EXPECT_EQ(disk->volumeDisk(1), 1);
    EXPECT_EQ(disk->volumeDisk(2), -1);
    EXPECT_EQ(disk->volumeDisk(3), -1);
    EXPECT_EQ(sv(disk->hostText()), "Some text");
    EXPECT_EQ(sv(disk->hostLabel()), "N/A");
    EXPECT_EQ(disk->hostFreeMB(), 100u);
    EXPECT_EQ(disk->hostSizeMB(), 2000u);
    EXPECT_EQ(disk->hostDriveType(), 3u);
    EXPECT_EQ(sv(disk->revision()), "HostRev");
    // Hosted, only the first controller field and the first revision line are shown; the rest
    // feeds the host members.
    EXPECT_EQ(sv(disk->controllerText()), "USB");
    EXPECT_EQ(disk->busType(), Disk::kBusUsb);
    EXPECT_EQ(disk->hostPciSlot(), 1u);
    EXPECT_EQ(disk->hostPciBus(), 2u);
    EXPECT_EQ(disk->hostPciDevice(), 3u);
    EXPECT_EQ(disk->hostPciFunction(), 4u);
    EXPECT_EQ(disk->hostPciVendorId(), 0x8086u);
    EXPECT_EQ(disk->hostPciDeviceId(), 0x1C02u);
}

TEST_F(Hosted, MissingAndBadLinesLeaveDefaults) {
    // The text stops after the fourth line and the controller after its second field. A bad number
    // line gives -1, missing texts are empty and missing or bad numbers are 0, while the bus type
    // still comes from the intact first field.
    const Ref<Disk> disk = Disk::create(hostDevice("OnlyRev\nlogical\n\nnot a number", "SCSI/zz"), str("W32_VOL_BD"));
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->number(), -1);
    EXPECT_EQ(disk->volumeDiskCount(), 0u);
    EXPECT_EQ(sv(disk->hostLabel()), "");
    EXPECT_EQ(disk->hostSizeMB(), 0u);
    EXPECT_EQ(disk->hostPciSlot(), 0u);
    EXPECT_EQ(disk->hostPciDeviceId(), 0u);
    EXPECT_EQ(disk->busType(), Disk::kBusScsi);
}

TEST_F(Hosted, BusTypeFromTheControllerField) {
    struct Case {
        const char* controller;
        u32 bus;
    };
    // The whole first field must match: USBX is not USB and falls back to IDE, unlike device
    // names, where a prefix is enough. 1394 and FW both mean FireWire.
    for (const Case& c : {Case{"USB/1", Disk::kBusUsb}, Case{"SCSI", Disk::kBusScsi}, Case{"1394/0/0", Disk::kBusFireWire},
                          Case{"FW", Disk::kBusFireWire}, Case{"IDE/0", Disk::kBusIde}, Case{"USBX", Disk::kBusIde}}) {
        // The device name would say AHCI; hosted, only the controller field counts.
        const Ref<Disk> disk = Disk::create(hostDevice(hostLines("physical", "", "0"), c.controller), str("AHCI0"));
        EXPECT_EQ(disk->busType(), c.bus) << c.controller;
    }
}

TEST_F(Hosted, SectorZeroIsKeptInMemoryUntilWrittenBack) {
    const Ref<MemoryBlockDev> mem = hostDevice(hostLines("physical", "", "0"), "IDE");
    // Requests pass from the disk through the counter and the fault layer to mem, so reading mem
    // directly shows what has really reached the device.
    const Ref<FaultBlockDev> faults = FaultBlockDev::create(mem);
    const Ref<CountingBlockDev> counter = CountingBlockDev::create(faults);
    const Ref<Disk> disk = Disk::create(counter, str("W32_BD"));
    ASSERT_TRUE(disk);
    counter->reset();
    // With no sector 0 kept yet there is nothing to write, which counts as success.
    EXPECT_TRUE(disk->writeBackSavedMbr());
    EXPECT_EQ(counter->writes().requests, 0u);

    std::vector<u8> three(3 * 512);
    // Fills the sectors with 1, 2 and 3, so that each can be told apart.
    for (size_t i = 0; i < three.size(); ++i) three[i] = static_cast<u8>(1 + i / 512);
    // All 3 sectors are reported as written, although only sectors 1 and 2 go to the device.
    // Sector 0 is held back and the device still has zeros there.
    ASSERT_EQ(disk->write(0, 3, three.data()), 3u);
    std::vector<u8> onDevice(3 * 512);
    ASSERT_EQ(mem->read(0, 3, onDevice.data()), 3u);
    EXPECT_EQ(std::vector<u8>(onDevice.begin(), onDevice.begin() + 512), std::vector<u8>(512, 0));
    EXPECT_EQ(std::vector<u8>(onDevice.begin() + 512, onDevice.end()), std::vector<u8>(three.begin() + 512, three.end()));

    std::vector<u8> back(3 * 512);
    // The read joins the kept sector 0 with sectors 1 and 2 from the device.
    ASSERT_EQ(disk->read(0, 3, back.data()), 3u);
    EXPECT_EQ(back, three);
    // Requests that do not start at sector 0 go to the device.
    ASSERT_EQ(disk->read(1, 1, back.data()), 1u);
    EXPECT_EQ(back[0], 2);

    // A failed write-back must not drop the kept sector: the second attempt, with the fault gone,
    // still has its bytes to write.
    faults->setWriteFailFrom(0);
    EXPECT_FALSE(disk->writeBackSavedMbr());
    faults->clearAll();
    EXPECT_TRUE(disk->writeBackSavedMbr());
    ASSERT_EQ(mem->read(0, 1, onDevice.data()), 1u);
    EXPECT_EQ(std::vector<u8>(onDevice.begin(), onDevice.begin() + 512), std::vector<u8>(512, 1));
}

TEST_F(Hosted, SectorZeroThroughTheTransferBuffer) {
    const Ref<MemoryBlockDev> mem = hostDevice(hostLines("physical", "", "0"), "IDE");
    const Ref<Disk> disk = Disk::create(mem, str("W32_BD"));
    EXPECT_EQ(disk->writeFromBuffer(0, 1, 0), 0u);  // no buffer yet
    const Ref<PMem> buffer = PMem::create(4 * 512);
    ASSERT_TRUE(disk->setBuffer(buffer));
    Mem::fill(buffer->address() + 512, 0x33, 512);
    Mem::fill(buffer->address() + 1024, 0x44, 512);
    // Byte offset 512 holds sector 0 and 1024 holds sector 1. The 0x33 sector stays in memory and
    // only the 0x44 one reaches the device.
    ASSERT_EQ(disk->writeFromBuffer(0, 2, 512), 2u);
    std::vector<u8> s(512);
    EXPECT_EQ(mem->read(0, 1, s.data()), 1u);
    EXPECT_EQ(s, std::vector<u8>(512, 0));
    EXPECT_EQ(mem->read(1, 1, s.data()), 1u);
    EXPECT_EQ(s, std::vector<u8>(512, 0x44));
    // Cleared so that the bytes found afterwards can only come from the read.
    Mem::fill(buffer->address(), 0, 4 * 512);
    ASSERT_EQ(disk->readToBuffer(0, 2, 1024), 2u);
    EXPECT_EQ(buffer->address()[1024], 0x33);
    EXPECT_EQ(buffer->address()[1536], 0x44);
    // An offset that does not leave room for one sector moves nothing.
    EXPECT_EQ(disk->readToBuffer(0, 1, 4 * 512 - 100), 0u);
}

TEST_F(Hosted, ScanReadsTheSectorZeroKeptInMemory) {
    const Ref<MemoryBlockDev> mem = hostDevice(hostLines("physical", "", "0"), "IDE", "m", 20000);
    const Ref<Disk> disk = Disk::create(mem, str("W32_BD"));
    std::vector<u8> mbr(512);
    TableBuilder t;
    t.entry(0, 0x07, 2048, 4096);
    Mem::copy(mbr.data(), &t.t, sizeof t.t);
    // Only the kept copy has the table. The check at the end shows zeros on the device, so the
    // partition found can only come from memory.
    ASSERT_EQ(disk->write(0, 1, mbr.data()), 1u);
    disk->scanPartitions(false);
    ASSERT_GE(disk->partitionCount(), 1u);
    EXPECT_EQ(disk->partition(0)->entry().type, 0x07);
    std::vector<u8> s(512);
    EXPECT_EQ(mem->read(0, 1, s.data()), 1u);
    EXPECT_EQ(s, std::vector<u8>(512, 0));
}

TEST_F(Hosted, DisplayNames) {
    const Ref<Disk> unnamed = volume(2, "0");
    // Both the label "N/A" and an empty one count as no label and are replaced by text 344.
    EXPECT_EQ(sv(unnamed->model()), "[<344>] (C:)");
    const Ref<Disk> named = volume(3, "0", "DATA");
    EXPECT_EQ(sv(named->model()), "DATA (D:)");
    const Ref<Disk> empty = volume(4, "0", "");
    EXPECT_EQ(sv(empty->model()), "[<344>] (E:)");
    const Ref<Disk> disk0 = physical(0, "Physical Model");
    EXPECT_EQ(sv(disk0->model()), "Physical Model");
    // The volume on disk 0 finds its disk through the registry, so the disk must be added first.
    // The name is worked out on each call: the volume was made before the disk turned dynamic, yet
    // now ends in "DYN".
    DriveRegistry::add(disk0);
    disk0->setDynamic(true);
    EXPECT_EQ(sv(named->model()), "DATA (D:) - DYN");
    EXPECT_EQ(named->physicalDiskOfVolume(), disk0);
    // A disk number of -1 and a number that no registered disk has both give null.
    EXPECT_EQ(volume(5, "-1")->physicalDiskOfVolume(), nullptr);
    EXPECT_EQ(volume(5, "7")->physicalDiskOfVolume(), nullptr);
}

// The same flag gives a different answer by kind: a volume becomes a host volume, a physical disk
// a dynamic one.
TEST_F(Hosted, DynamicVolumesAnswerTheirOwnBusType) {
    const Ref<Disk> v = volume(2, "0");
    const Ref<Disk> d = physical(0);
    v->setDynamic(true);
    d->setDynamic(true);
    EXPECT_EQ(v->busType(), Disk::kBusHostVolume);
    EXPECT_EQ(d->busType(), Disk::kBusDynamic);
}

TEST_F(Hosted, SameDisk) {
    const Ref<Disk> d0 = physical(0), d0again = physical(0), d1 = physical(1), d2 = physical(2);
    const Ref<Disk> v = volume(2, "0 1"), vSameLetter = volume(2, "5"), other = volume(3, "0");
    struct Case {
        const char* name;
        Ref<Disk> a, b;
        bool same;
    };
    // Two physical disks are compared by number. A volume and a disk match, in either order, when
    // the volume lists the disk's number. Two volumes are compared by letter alone: C: on "0 1"
    // equals C: on "5", but not D: on "0", though both lie on disk 0.
    for (const Case& c : {Case{"equal disk numbers", d0, d0again, true}, Case{"other disk", d0, d1, false},
                          Case{"volume on the disk", v, d1, true}, Case{"disk under the volume", d0, v, true},
                          Case{"volume elsewhere", v, d2, false}, Case{"same letter", v, vSameLetter, true},
                          Case{"other letter", v, other, false}, Case{"none", v, nullptr, false}}) {
        EXPECT_EQ(c.a->sameDisk(c.b), c.same) << c.name;
    }
}

TEST_F(Hosted, SystemVolumeAndTheDiskThatHoldsIt) {
    const Ref<Disk> d0 = physical(0), d1 = physical(1);
    const Ref<Disk> system = volume(2, "1");  // C: on disk 1; the system drive is C:
    const Ref<Disk> data = volume(3, "0");
    EXPECT_TRUE(system->isSystemVolume());
    EXPECT_FALSE(data->isSystemVolume());
    EXPECT_FALSE(d1->isSystemVolume());
    // The system drive line may be lower case and hold no folder; "c:" still matches letter 2.
    const Ref<Disk> lower = Disk::create(hostDevice(hostLines("logical", "0", "2", "N/A", "c:")), str("W32_VOL_BD"));
    EXPECT_TRUE(lower->isSystemVolume());
    // A disk looks for the system volume among the registered drives, so all of them are added
    // first. Disk 1 has it because C: lists disk 1; the volume itself answers false, since the
    // question is meant for physical disks.
    for (const Ref<Disk>& d : {d0, d1, system, data}) DriveRegistry::add(d);
    EXPECT_TRUE(d1->hasSystemVolume());
    EXPECT_FALSE(d0->hasSystemVolume());
    EXPECT_FALSE(system->hasSystemVolume());
}

TEST_F(Hosted, DriveTypeTexts) {
    struct Case {
        u32 type;
        const char* longText;
        const char* shortText;
    };
    // Unknown types share the first text of each set, 385 or 390. The short text is the long one's
    // number plus 5: type 2 gives 386 and 391.
    for (const Case& c : {Case{2, "<386>", "<391>"}, Case{4, "<387>", "<392>"}, Case{5, "<388>", "<393>"}, Case{3, "<389>", "<394>"},
                          Case{0, "<385>", "<390>"}, Case{7, "<385>", "<390>"}}) {
        EXPECT_EQ(sv(Disk::hostDriveTypeText(c.type, false)), c.longText) << c.type;
        EXPECT_EQ(sv(Disk::hostDriveTypeText(c.type, true)), c.shortText) << c.type;
    }
}

// Outside hosting a device with 0 sectors gives no disk. Hosted, the disk is made all the same,
// and its size in megabytes comes from the host lines instead of the sector count.
TEST_F(Hosted, DeviceWithoutSectorsIsStillADisk) {
    class Empty : public ForwardingBlockDev {
    public:
        using ForwardingBlockDev::ForwardingBlockDev;
        u64 sectorCount() override { return 0; }
    };
    const Ref<Disk> disk = Disk::create(makeRef<Empty>(hostDevice(hostLines("logical", "0", "3"))), str("W32_VOL_BD"));
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->hostSizeMB(), 2000u);
    EXPECT_EQ(disk->partitionCount(), 0u);
}

// Not part of the fixture, so word 40 stays 0. The same host lines are then plain text: the
// revision comes back whole, and the bus type follows the device name SCSI0 although the
// controller says USB.
TEST(NotHosted, HostMembersAreEmpty) {
    ASSERT_EQ(Sys::info(40), 0u);
    const Ref<Disk> disk = Disk::create(hostDevice(hostLines("logical", "0 1", "2"), "USB/1/2", "Model"), str("SCSI0"));
    EXPECT_FALSE(disk->isLogical());
    EXPECT_EQ(disk->number(), -1);
    EXPECT_EQ(disk->volumeDiskCount(), 0u);
    EXPECT_EQ(sv(disk->hostLabel()), "");
    EXPECT_EQ(disk->hostFreeMB(), 0u);
    EXPECT_EQ(disk->hostPciVendorId(), 0u);
    EXPECT_EQ(sv(disk->revision()), sv(str(hostLines("logical", "0 1", "2"))));
    EXPECT_EQ(sv(disk->controllerText()), "USB/1/2");
    EXPECT_EQ(disk->busType(), Disk::kBusScsi);
    // No sector 0 is held back when not hosted, so there is nothing to write and the answer is
    // true.
    EXPECT_TRUE(disk->writeBackSavedMbr());
    EXPECT_FALSE(disk->isSystemVolume());
    EXPECT_FALSE(disk->hasSystemVolume());
    // Sector 0 is written straight through.
    std::vector<u8> s(512, 0x99);
    ASSERT_EQ(disk->write(0, 1, s.data()), 1u);
    std::vector<u8> onDevice(512);
    EXPECT_EQ(disk->blockDev()->read(0, 1, onDevice.data()), 1u);
    EXPECT_EQ(onDevice, s);
}

}  // namespace

#endif
