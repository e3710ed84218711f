// The disk as a block device: bus type, geometry, forwarding, option flags, CHS.
#include "disk/RangeBlockDev.h"
#include "disk/tests/DiskFixture.h"
#include "runtime/blockdev/AtaIdentify.h"
#include "runtime/blockdev/CountingBlockDev.h"

using namespace disktest;

namespace {

// A device that records option requests and can answer a hand-made IDENTIFY block.
class RecordingDevice : public ForwardingBlockDev {
public:
    // A reported size of ~0 means "use the inner device's count", which leaves 0 free to stand for
    // a device without sectors.
    explicit RecordingDevice(Ref<BlockDev> inner, u64 reportedSectors = ~u64(0))
        : ForwardingBlockDev(std::move(inner)), reported_(reportedSectors) {}
    u64 sectorCount() override { return reported_ == ~u64(0) ? inner()->sectorCount() : reported_; }
    u32 read(u64 lba, u32 count, void* dst) override {
        // The identify address is answered here only after answerIdentify; before that the read
        // goes on to the inner device. count is not looked at, so dst must have room for a whole
        // AtaIdentifyData.
        if (lba == BlockDev::kIdentifyLba && identify_) {
            Mem::copy(dst, &*identify_, sizeof *identify_);
            return 1;
        }
        return inner()->read(lba, count, dst);
    }
    // Hints stop here and are not passed on; the list holds the sectors exactly as the layer above
    // named them.
    void readAhead(u64 lba, u32 count) override { hints.push_back({lba, count}); }
    u32 options() override { return options_; }
    u32 setOptions(u32 requested) override {
        // Requests that repeat the current options are recorded too, so a missing entry proves
        // that the disk did not ask.
        requests.push_back(requested);
        options_ = requested;
        return options_;
    }
    void answerIdentify(u32 cylinders, u32 heads, u32 spt) {
        identify_.emplace();
        // Words that are not set below read as zero.
        Mem::fill(&*identify_, 0, sizeof *identify_);
        identify_->cylinders = static_cast<u16>(cylinders);
        identify_->heads = static_cast<u16>(heads);
        identify_->sectorsPerTrack = static_cast<u16>(spt);
    }
    std::vector<u32> requests;
    std::vector<std::pair<u64, u32>> hints;

private:
    u64 reported_;
    u32 options_ = 0;
    std::optional<AtaIdentifyData> identify_;
};

// The prefix decides whatever follows it: USBEHCI0BD11 is USB and FWanything is FireWire. A name
// that stops short of a prefix (AHC), an unknown name, an empty one and a null one all answer IDE.
TEST(DiskBusType, FromTheDeviceNamePrefix) {
    struct Case {
        const char* name;
        u32 bus;
    };
    for (const Case& c : {Case{"SCSI0", Disk::kBusScsi}, Case{"IDE1", Disk::kBusIde}, Case{"USBEHCI0BD11", Disk::kBusUsb},
                          Case{"FW0", Disk::kBusFireWire}, Case{"FWanything", Disk::kBusFireWire}, Case{"AHCI3", Disk::kBusAhci},
                          Case{"AHC", Disk::kBusIde}, Case{"W32_BD0", Disk::kBusIde}, Case{"", Disk::kBusIde}}) {
        const Ref<Disk> disk = Disk::create(memoryDisk(100), str(c.name));
        ASSERT_TRUE(disk);
        EXPECT_EQ(disk->busType(), c.bus) << c.name;
    }
    const Ref<Disk> unnamed = Disk::create(memoryDisk(100), nullptr);
    EXPECT_EQ(unnamed->busType(), Disk::kBusIde);
    // The dynamic flag hides the stored bus type without replacing it. The type set while the flag
    // is on is the one answered after the flag is cleared.
    unnamed->setDynamic(true);
    EXPECT_EQ(unnamed->busType(), Disk::kBusDynamic);
    unnamed->setBusType(Disk::kBusUsb);
    unnamed->setDynamic(false);
    EXPECT_EQ(unnamed->busType(), Disk::kBusUsb);
}

// The expected geometries list sectors per track, cylinders, heads. With 255 heads and 63 sectors
// a cylinder has 16065 sectors, so 65536 sectors make 4 whole cylinders. A disk that gets no
// identity falls back to 63, 1, 16.
TEST(DiskGeometryRead, IdentifyOnlyOnIdeDisks) {
    struct Case {
        const char* name;
        const char* busName;
        bool ideIdentity;
        DiskGeometry expected;
        u64 identifyReads;
    };
    for (const Case& c : {Case{"IdeAnswers", "IDE0", true, {63, 4, 255}, 1}, Case{"IdeSilent", "IDE0", false, {63, 1, 16}, 1},
                          Case{"UsbNeverAsks", "USB0", true, {63, 1, 16}, 0}, Case{"AhciNeverAsks", "AHCI0", true, {63, 1, 16}, 0}}) {
        const Ref<MemoryBlockDev> mem = memoryDisk(65536);
        if (c.ideIdentity) setIdeIdentity(*mem);
        // The counter sits between disk and device, so it also counts an identify request that the
        // device does not answer: IdeSilent expects 1. The USB and AHCI devices could answer, yet
        // must not be asked.
        const Ref<CountingBlockDev> counter = CountingBlockDev::create(mem);
        const Ref<Disk> disk = Disk::create(counter, str(c.busName));
        const DiskGeometry g = disk->geometry();
        EXPECT_EQ(g.sectorsPerTrack, c.expected.sectorsPerTrack) << c.name;
        EXPECT_EQ(g.heads, c.expected.heads) << c.name;
        EXPECT_EQ(g.cylinders, c.expected.cylinders) << c.name;
        EXPECT_EQ(counter->counts(BlockIo::Identify).requests, c.identifyReads) << c.name;
    }
}

// A zero for heads or sectors per track would become a divisor in the CHS conversions. One zero
// discards both values: the pair 255 and 0 gives 16 heads, not 255. With the fallback, sector 64
// lies at 64 % 63 + 1 = 2.
TEST(DiskGeometryRead, ZeroHeadsOrSectorsFallBack) {
    for (auto [heads, spt] : {std::pair{0u, 63u}, std::pair{255u, 0u}, std::pair{0u, 0u}}) {
        const Ref<RecordingDevice> dev = makeRef<RecordingDevice>(memoryDisk(65536));
        dev->answerIdentify(100, heads, spt);
        const Ref<Disk> disk = Disk::create(dev, str("IDE0"));
        ASSERT_TRUE(disk);
        EXPECT_EQ(disk->geometry().heads, 16u);
        EXPECT_EQ(disk->geometry().sectorsPerTrack, 63u);
        // Every conversion stays defined.
        EXPECT_EQ(disk->lbaToSector(64), 2u);
    }
}

TEST(DiskGeometryRead, LargeSectorsAndSizeComeFromTheDevice) {
    const Ref<MemoryBlockDev> mem = MemoryBlockDev::create(2048, 4096);
    setIdeIdentity(*mem);
    const Ref<Disk> disk = Disk::create(mem, str("IDE0"));
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->sectorSize(), 4096u);
    EXPECT_EQ(disk->sectorCount(), 2048u);
    // 255 and not the fallback 16 shows that the identity is also read from a device with
    // 4096-byte sectors.
    EXPECT_EQ(disk->geometry().heads, 255u);
}

TEST(DiskCreation, NullRules) {
    EXPECT_FALSE(Disk::create(nullptr, str("IDE0")));
    // The inner device has 100 sectors but reports 0, and a disk without sectors is refused when
    // not hosted.
    EXPECT_FALSE(Disk::create(makeRef<RecordingDevice>(memoryDisk(100), 0), str("IDE0")));
    EXPECT_FALSE(Disk::createByName(str("NOSUCHDEVICE")));
    ASSERT_TRUE(BlockDev::publish("AHCI9", memoryDisk(1000)));
    const Ref<Disk> disk = Disk::createByName(str("AHCI9"));
    // Withdrawn before the checks: the disk made from the name goes on working after the name is
    // gone.
    EXPECT_TRUE(BlockDev::withdraw("AHCI9"));
    ASSERT_TRUE(disk);
    EXPECT_EQ(sv(disk->deviceName()), "AHCI9");
    EXPECT_EQ(disk->busType(), Disk::kBusAhci);
    EXPECT_EQ(disk->sectorCount(), 1000u);
}

TEST(DiskBlockDev, ForwardsTransfersAndIdentity) {
    const Ref<MemoryBlockDev> mem = memoryDisk(1000);
    BlockDevIdentity id;
    id.model = str("Model");
    id.serial = str("Serial");
    id.revision = str("Rev");
    id.controller = str("Ctrl");
    mem->setIdentity(id);
    const Ref<CountingBlockDev> counter = CountingBlockDev::create(mem);
    const Ref<Disk> disk = Disk::create(counter, str("SCSI0"));
    EXPECT_EQ(disk->blockDev(), Ref<BlockDev>(counter));
    EXPECT_EQ(sv(disk->model()), "Model");
    EXPECT_EQ(sv(disk->serial()), "Serial");
    EXPECT_EQ(sv(disk->revision()), "Rev");
    EXPECT_EQ(sv(disk->controllerText()), "Ctrl");
    EXPECT_EQ(disk->auxFlag(), 0u);
    // Drops the requests made while the disk was being created, so the zero expected below is
    // about the two empty transfers alone.
    counter->reset();
    std::vector<u8> buf(4 * 512, 0x11);
    EXPECT_EQ(disk->read(5, 0, buf.data()), 0u);
    EXPECT_EQ(disk->write(5, 0, buf.data()), 0u);
    EXPECT_EQ(counter->reads().requests + counter->writes().requests, 0u);
    EXPECT_EQ(disk->write(5, 4, buf.data()), 4u);
    // Sectors 998 to 1001 are asked for and the device ends at 999, so 2 are moved.
    EXPECT_EQ(disk->read(998, 4, buf.data()), 2u);
    const Ref<PMem> pmem = PMem::create(8 * 512);
    EXPECT_TRUE(disk->setBuffer(pmem));
    // The offset is in bytes: sectors 5 to 8, filled with 0x11 above, land at bytes 512 to 2559 of
    // the buffer.
    EXPECT_EQ(disk->readToBuffer(5, 4, 512), 4u);
    EXPECT_EQ(pmem->address()[512], 0x11);
}

TEST(DiskOptions, WriteLockAndHostRequests) {
    const Ref<RecordingDevice> dev = makeRef<RecordingDevice>(memoryDisk(100));
    const Ref<Disk> disk = Disk::create(dev, str("SCSI0"));
    EXPECT_FALSE(disk->isWriteLocked());
    disk->lockWrite();
    EXPECT_TRUE(disk->isWriteLocked());
    disk->lockWrite();  // already locked: no request
    disk->unlockWrite();
    disk->unlockWrite();  // already unlocked: no request
    disk->updateHostDisk();
    disk->dismountHostVolume();
    // Six calls leave four requests. The device has taken 0x4000000 as its options when the last
    // call comes, yet that call asks for 0x8000000 alone: host requests are not added to the
    // options in force.
    EXPECT_EQ(dev->requests, (std::vector<u32>{0x2000000, 0, 0x4000000, 0x8000000}));
}

TEST(ChsArithmetic, ConversionsForAGeometry) {
    const DiskGeometry g{63, 1024, 255};
    struct Case {
        u64 lba;
        u32 cylinder, head, sector;
    };
    // Sectors count from 1, heads and cylinders from 0. Sector 255 * 63 - 1 = 16064 is the last of
    // cylinder 0 (head 254, sector 63), and 16065 opens cylinder 1. The last case gives cylinder
    // 267349, so the conversion does not stop at the 1023 that a packed address can hold.
    for (const Case& c : {Case{0, 0, 0, 1}, Case{62, 0, 0, 63}, Case{63, 0, 1, 1}, Case{255 * 63 - 1, 0, 254, 63},
                          Case{255 * 63, 1, 0, 1}, Case{0xFFFFFFFFull, 0xFFFFFFFFu / (255 * 63), 0, 0}}) {
        EXPECT_EQ(g.lbaToCylinder(c.lba), c.cylinder) << c.lba;
        // The zeros in the last case only fill the fields; its head and sector are not checked.
        if (c.lba != 0xFFFFFFFFull) {
            EXPECT_EQ(g.lbaToHead(c.lba), c.head) << c.lba;
            EXPECT_EQ(g.lbaToSector(c.lba), c.sector) << c.lba;
        }
    }
    // Past 32 bits the LBA counts as 0xFFFFFFFF.
    EXPECT_EQ(g.lbaToCylinder(u64(1) << 40), g.lbaToCylinder(0xFFFFFFFFull));
    u8 packed[3];
    // Cylinder 1023 needs ten bits: the low eight fill the third byte, and the top two share the
    // second byte with the sector, 0xC0 | 0x3F = 0xFF. The head 0xFE comes first, so the bytes FE
    // FF FF read as 0xFFFFFE, lowest byte first.
    Chs::pack(packed, 1023, 254, 63);
    EXPECT_EQ(Chs::packedValue(packed), 0xFFFFFEu);
    EXPECT_EQ(Chs::cylinder(packed), 1023u);
    EXPECT_EQ(Chs::head(packed), 254u);
    EXPECT_EQ(Chs::sector(packed), 63u);
}

TEST(RangeBlockDevice, WindowIsClippedToTheInnerDevice) {
    const Ref<MemoryBlockDev> mem = memoryDisk(1000);
    struct Case {
        u64 first, last;
        u64 count;
    };
    for (const Case& c : {Case{100, 5000, 900}, Case{1000, 2000, 0}, Case{10, 9, 0}, Case{0, 999, 1000}, Case{999, 999, 1}}) {
        EXPECT_EQ(RangeBlockDev::create(mem, c.first, c.last)->sectorCount(), c.count) << c.first << ".." << c.last;
    }
    const Ref<CountingBlockDev> counter = CountingBlockDev::create(mem);
    const Ref<RangeBlockDev> window = RangeBlockDev::create(counter, 100, 5000);
    EXPECT_EQ(window->last(), 999u);
    EXPECT_EQ(window->auxFlag(), 1u);
    EXPECT_EQ(window->sectorSize(), 512u);
    std::vector<u8> pattern(512, 0xA7), buf(16 * 512);
    // Written below the counter, so that it does not show up in the counts.
    EXPECT_EQ(mem->write(999, 1, pattern.data()), 1u);
    counter->reset();
    // Sector 899 of the window is device sector 999, the last one, so a request for 16 is cut to
    // 1.
    EXPECT_EQ(window->read(899, 16, buf.data()), 1u);
    EXPECT_EQ(std::vector<u8>(buf.begin(), buf.begin() + 512), pattern);
    EXPECT_EQ(counter->reads().sectors, 1u);
    EXPECT_EQ(window->read(900, 1, buf.data()), 0u);
    EXPECT_EQ(window->write(900, 1, buf.data()), 0u);
    const Ref<RangeBlockDev> empty = RangeBlockDev::create(counter, 10, 9);
    EXPECT_EQ(empty->read(0, 1, buf.data()), 0u);
    // Still the single read made at 899: the requests at 900 and on the empty window never reached
    // the device.
    EXPECT_EQ(counter->reads().requests, 1u);
}

// A read-ahead hint reaches the device below as the sectors it names there, cut at the
// end of the window it was given to; nothing outside the window is ever named.
TEST(ReadAheadHints, KeepToTheirWindowAndNameTheSectorsBelow) {
    // The partition covers device sectors 100 to 299, the same sectors as the range window built
    // below, so both must pass on the same hints.
    const Ref<MemoryBlockDev> mem = memoryDisk(1000);
    TableBuilder().entry(0, 0x83, 100, 200).writeTo(*mem, 0);
    const Ref<RecordingDevice> rec = makeRef<RecordingDevice>(mem);
    const Ref<Disk> disk = Disk::create(rec, str("SCSI0"));
    ASSERT_GE(disk->partitionCount(), 1u);
    ASSERT_EQ(disk->partition(0)->start(), 100u);
    using Hints = std::vector<std::pair<u64, u32>>;
    // A hint at 195 for 10 keeps 5 sectors, 295 to 299. The large count at 199 would wrap a 32-bit
    // sum, and the start near 2^64 would wrap a 64-bit one and seem to end inside the window, so
    // clipping must not rest on lba + count.
    struct Case {
        u64 lba;
        u32 count;
        Hints below;
    } cases[] = {
        {0, 8, {{100, 8}}}, {195, 10, {{295, 5}}}, {199, 0xFFFFFFFFu, {{299, 1}}},
        {200, 1, {}},       {~u64(0) - 1, 4, {}},  {5, 0, {}},
    };
    const Ref<BlockDev> windows[] = {disk->partition(0), RangeBlockDev::create(rec, 100, 299)};
    for (const Ref<BlockDev>& w : windows) {
        for (const Case& c : cases) {
            rec->hints.clear();
            w->readAhead(c.lba, c.count);
            EXPECT_EQ(rec->hints, c.below) << "hint at " << c.lba << " for " << c.count;
        }
    }
    rec->hints.clear();
    // The disk clips as well: 990 for 20 ends at its 1000 sectors, leaving 10.
    disk->readAhead(990, 20);
    EXPECT_EQ(rec->hints, (Hints{{990, 10}}));
}

TEST(MediumKinds, WholeDevicePartitionOrWindow) {
    const Ref<MemoryBlockDev> mem = memoryDisk(1000);
    const Ref<Medium> whole = Medium::create(Disk::create(mem, str("SCSI0")), Medium::kWholeDevice, str("disk"));
    EXPECT_TRUE(whole->isWholeDevice());
    EXPECT_FALSE(whole->isWindow());
    EXPECT_EQ(whole->firstSector(), 0u);
    // The start is kept as given, although 2048 lies past the 1000 sectors of this device.
    const Ref<Medium> part = Medium::create(mem, 2048);
    EXPECT_TRUE(part->isPartitionOfDevice());
    EXPECT_EQ(part->firstSector(), 2048u);
    // A medium built without create has no device or name and counts as a window.
    const Ref<Medium> fresh = makeRef<Medium>();
    EXPECT_EQ(fresh->device, nullptr);
    EXPECT_EQ(fresh->name, nullptr);
    EXPECT_TRUE(fresh->isWindow());
}

TEST(MediumKinds, AWindowsBootSectorIsNeverReadAsATable) {
    ImageFile image(65536, "label: dos\nstart=2048, size=40960, type=6\n");
    testkit::FatOptions o;
    o.offset = 2048 * 512;
    o.size = 40960 * 512;
    ASSERT_TRUE(testkit::makeFat(image.path(), o));
    // Boot code bytes that happen to look like a partition entry.
    PartitionTableEntry bogus{};
    bogus.type = 0x83;
    bogus.startLba = 1;
    bogus.sectorCount = 100;
    std::vector<u8> bytes(sizeof bogus);
    Mem::copy(bytes.data(), &bogus, sizeof bogus);
    // Byte 446 is where the first table entry of a sector begins, so the volume's boot sector now
    // seems to list 100 sectors from sector 1. The 16 bytes end at 462, inside the one sector that
    // patch rewrites.
    image.patch(2048 * 512 + 446, bytes);

    const Ref<Disk> disk = image.disk();
    const Ref<Partition> partition = disk->partition(0);
    ASSERT_EQ(partition->start(), 2048u);
    // The volume's own sector 0 carries the signature, so a scan would take the bytes.
    EXPECT_EQ(Disk::create(partition, str("IDE0"))->partitionCount() > 0, true);

    // The last sector is inclusive: 2048 + 40960 - 1 = 43007. Starting sector 0 makes the medium a
    // window, and its disk lists no partitions, although the same bytes gave some through the
    // plain Disk::create above.
    const Ref<Medium> window = Medium::create(RangeBlockDev::create(image.device(), 2048, 2048 + 40960 - 1), 0);
    const Ref<Disk> windowDisk = Disk::createForMedium(window);
    ASSERT_TRUE(windowDisk);
    EXPECT_EQ(windowDisk->partitionCount(), 0u);
    EXPECT_EQ(windowDisk->sectorCount(), 40960u);

    // With a nonzero start the medium is a partition of the device. Its disk spans the whole
    // device, so the real table in sector 0 is read and the partition is found at 2048.
    const Ref<Medium> onDisk = Medium::create(image.device(), 2048);
    const Ref<Disk> fullDisk = Disk::createForMedium(onDisk);
    ASSERT_TRUE(fullDisk);
    ASSERT_GE(fullDisk->partitionCount(), 1u);
    EXPECT_EQ(fullDisk->partition(0)->start(), 2048u);
}

}  // namespace
