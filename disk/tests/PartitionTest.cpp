// A partition as a block device, its description and its boot-sector patches.
#include "disk/PartitionBootSector.h"
#include "disk/VolumeProbe.h"
#include "disk/tests/DiskFixture.h"
#include "runtime/blockdev/CountingBlockDev.h"
#include "runtime/blockdev/FaultBlockDev.h"

#if !DISK_ENGINE_BUILD
#include "app/Resources.h"
#endif

using namespace disktest;

namespace {

#if !DISK_ENGINE_BUILD
// Texts "<n>" for every number, installed for one test.
class NumberedTexts : public TextSource {
public:
    // An expected string such as "<94>" thus shows which text number the code asked for, whatever
    // the real wording is.
    Ref<String> get(u32 number) const override { return str("<" + std::to_string(number) + ">"); }
};

// The texts are shared by the whole process, so TearDown takes them out again for the tests that
// follow. The engine build uses the plain test class under the same name, which lets the TEST_F
// cases compile in both builds.
class WithTexts : public ::testing::Test {
protected:
    void SetUp() override { Resources::setTexts(makeRef<NumberedTexts>()); }
    void TearDown() override { Resources::setTexts(nullptr); }
};
#else
using WithTexts = ::testing::Test;
#endif

// One partition on a disk in memory, with a counter between the two. Tests go through mem to look
// at or change sectors without being counted. Member order matters: initializers run in
// declaration order, and the counter needs mem.
struct OnePartition {
    Ref<MemoryBlockDev> mem = memoryDisk(10000);
    Ref<CountingBlockDev> counter = CountingBlockDev::create(mem);
    Ref<Disk> disk;
    Ref<Partition> part;
    explicit OnePartition(u32 start = 1000, u32 count = 100, u8 type = 0x83) {
        // The table has to be in place before Disk::create, since the partition is taken from the
        // new disk without another scan.
        TableBuilder().entry(0, type, start, count).writeTo(*mem, 0);
        disk = Disk::create(counter, str("SCSI0"));
        part = disk->partition(0);
        // Drops the transfers made while the disk was set up, so a test counts only its own.
        counter->reset();
    }
};

TEST(PartitionBlockDev, TransfersAreBoundedToThePartition) {
    OnePartition f;
    ASSERT_TRUE(f.part);
    std::vector<u8> buf(8 * 512, 0xEE);
    std::vector<u8> pattern(512, 0x5A);
    ASSERT_EQ(f.mem->write(1000 + 99, 1, pattern.data()), 1u);
    struct Case {
        u64 lba;
        u32 count;
        u32 moved;
    };
    // The partition has sectors 0 to 99. A request at 99 is cut to one sector and one at 100 moves
    // nothing. The largest u64 guards against wrapping: added to the start 1000 it would come out
    // as 999, just before the partition.
    for (const Case& c : {Case{99, 8, 1}, Case{100, 1, 0}, Case{~u64(0), 1, 0}, Case{0, 0, 0}, Case{98, 2, 2}}) {
        f.counter->reset();
        EXPECT_EQ(f.part->read(c.lba, c.count, buf.data()), c.moved) << c.lba;
        // The count below the partition must match as well, so the cut happens before the request
        // reaches the disk and not only in the returned number.
        EXPECT_EQ(f.counter->reads().sectors, c.moved) << c.lba;
        // Writes back what was just read, so the cases do not change the contents for each other.
        EXPECT_EQ(f.part->write(c.lba, c.count, buf.data()), c.moved) << c.lba;
    }
    // The last sector of the partition is disk sector start + size - 1.
    std::vector<u8> one(512);
    ASSERT_EQ(f.mem->write(1099, 1, pattern.data()), 1u);
    // Eight sectors are requested but the buffer holds one; this read relies on being cut at the
    // partition's end.
    ASSERT_EQ(f.part->read(99, 8, one.data()), 1u);
    EXPECT_EQ(one, pattern);
    // Nothing past the partition was touched.
    std::vector<u8> after(512);
    // Disk sector 1100 is the first one after the partition (1000 + 100) and must still hold
    // zeros.
    EXPECT_EQ(f.mem->read(1100, 1, after.data()), 1u);
    EXPECT_EQ(after, std::vector<u8>(512, 0));
}

TEST(PartitionBlockDev, AnswersNothingOnceTheDiskIsGone) {
    Ref<Partition> part;
    {
        // The fixture's references to the disk go away at the end of this block while the
        // partition lives on. It therefore must not keep the disk alive, and has to answer with
        // zero, false or null from then on.
        OnePartition f;
        part = f.part;
    }
    std::vector<u8> buf(512);
    EXPECT_EQ(part->read(0, 1, buf.data()), 0u);
    EXPECT_EQ(part->sectorSize(), 0u);
    EXPECT_FALSE(part->writeHiddenSectors(0, 0, false));
    EXPECT_EQ(part->deviceName(), nullptr);
    for (const Ref<String>& text : {part->controllerText(), part->channelText(), part->serial(), part->revision()})
        EXPECT_EQ(text, nullptr);
    EXPECT_EQ(part->options(), 0u);
    EXPECT_EQ(part->setOptions(BlockDev::kOptWriteLock), 0u);
}

TEST(PartitionBlockDev, IdentityIsTheDisksButForTheModel) {
    OnePartition f;
    ASSERT_TRUE(f.part);
    BlockDevIdentity id;
    id.model = str("Model");
    id.serial = str("Serial");
    id.revision = str("Rev");
    id.controller = str("Ctrl");
    id.channel = str("Primary");
    id.supportedOptions = BlockDev::kOptWriteLock;
    id.auxFlag = 7;
    // Set only after the disk and its partition exist, and on the device at the bottom, so the
    // partition has to ask down the chain at each call instead of keeping an earlier copy.
    f.mem->setIdentity(id);
    EXPECT_EQ(sv(f.part->serial()), "Serial");
    EXPECT_EQ(sv(f.part->revision()), "Rev");
    EXPECT_EQ(sv(f.part->controllerText()), "Ctrl");
    EXPECT_EQ(sv(f.part->channelText()), "Primary");
    EXPECT_EQ(sv(f.part->model()), sv(f.part->description()));
    EXPECT_NE(sv(f.part->model()), "Model");
    // The device's flag is 7, but the partition does not pass it on.
    EXPECT_EQ(f.part->auxFlag(), 0u);
    EXPECT_EQ(f.part->supportedOptions(), BlockDev::kOptWriteLock);
    (void)f.part->setOptions(BlockDev::kOptWriteLock);
    EXPECT_NE(f.mem->options() & BlockDev::kOptWriteLock, 0u) << "options are the device's own";
    EXPECT_EQ(f.part->options(), f.mem->options());
}

TEST(PartitionKinds, PrimaryLogicalAndExtended) {
    const Ref<MemoryBlockDev> mem = memoryDisk(20000);
    // The extended partition starts at 4096, and the next line puts its record there. The logical
    // entry's start of 63 counts from that record, which makes it disk sector 4159.
    TableBuilder().entry(0, 0x83, 2048, 2048).entry(1, 0x05, 4096, 15000).writeTo(*mem, 0);
    TableBuilder().entry(0, 0x07, 63, 2000).writeTo(*mem, 4096);
    const Ref<Disk> disk = Disk::create(mem, str("SCSI0"));
    disk->scanPartitions(true);
    u32 seen = 0;
    for (u32 i = 0; i < disk->partitionCount(); ++i) {
        const Ref<Partition> p = disk->partition(i);
        if (p->isExtended()) {
            EXPECT_FALSE(p->isLogical());
            EXPECT_FALSE(p->isPrimary());
        } else if (p->number() == 4) {
            EXPECT_TRUE(p->isLogical());
            EXPECT_FALSE(p->isPrimary());
            EXPECT_EQ(p->base(), 4096u);
            EXPECT_EQ(p->tableLba(), 4096u);
        } else {
            EXPECT_TRUE(p->isPrimary());
        }
        ++seen;
    }
    // Without this count the test would pass on an empty list, as all checks sit inside the loop.
    EXPECT_EQ(seen, 3u);
}

TEST(PartitionOverlap, OnlyPartitionsOfTheSameDiskOverlap) {
    OnePartition a, b;
    // The same device as a's disk under another name. It does not count as the same disk, while b,
    // on a device of its own with an equal name, does: the name decides.
    const Ref<Disk> other = Disk::create(a.mem, str("SCSI1"));
    EXPECT_TRUE(a.part->overlaps(b.part));  // equal names
    EXPECT_FALSE(a.part->overlaps(other->partition(0)));
    // The first partition covers sectors 1000 to 1099. A start at 1100 just clears it, while 1099
    // shares a single sector.
    OnePartition near(1100, 50);
    EXPECT_FALSE(a.part->overlaps(near.part));
    OnePartition touching(1099, 50);
    EXPECT_TRUE(a.part->overlaps(touching.part));
}

struct ChsCase {
    const char* name;
    const char* busName;
    u32 heads;
    bool mismatch;
};

TEST(PartitionChsCheck, RunsOnIdeDisksOnly) {
    // sfdisk writes CHS for 255 heads and 63 sectors per track.
    for (const ChsCase& c : {ChsCase{"MatchingIde", "IDE0", 255, false}, ChsCase{"TranslatedIde", "IDE0", 16, false},
                             ChsCase{"OtherGeometryIde", "IDE0", 64, true}, ChsCase{"OtherGeometryUsb", "USB0", 64, false}}) {
        ImageFile image(65536, "label: dos\nstart=2048, size=20480, type=83\n");
        Ref<FileBlockDev> dev = FileBlockDev::open(image.path());
        // 64 heads go with 32 sectors per track. Sector 2048 is then cylinder 1, head 0, sector 1,
        // whereas sfdisk's geometry gives cylinder 0, head 32, sector 33, so the two disagree.
        setIdeIdentity(*dev, c.heads, c.heads == 64 ? 32 : 63);
        const Ref<Disk> disk = Disk::create(dev, str(c.busName));
        ASSERT_TRUE(disk);
        const Ref<Partition> p = disk->partition(0);
        // The disk with 16 heads must pass although its own geometry differs from the 255 heads
        // used by sfdisk; the check has to allow for a translated geometry.
        EXPECT_EQ(p->chsMismatch(), c.mismatch) << c.name;
        if (kDiskEngineBuild) {
            // The engine build shows a mismatch to the user as a leading exclamation mark in the
            // description.
            EXPECT_EQ(p->description()->at(0) == '!', c.mismatch) << c.name;
        }
    }
}

TEST(PartitionChsCheck, LbaMarkersAreNotTested) {
    // TableBuilder writes FF FF FF on both sides.
    const Ref<MemoryBlockDev> mem = memoryDisk(10000);
    TableBuilder().entry(0, 0x83, 1000, 100).writeTo(*mem, 0);
    // The IDE name makes the check apply, so the result here comes from the markers and not from
    // the kind of bus.
    EXPECT_FALSE(Disk::create(mem, str("IDE0"))->partition(0)->chsMismatch());
}

struct DescriptionCase {
    u8 type;
    u32 number;  // 0: primary; the engine's texts are English
    const char* app;
    const char* engine;
};

TEST_F(WithTexts, DescriptionsAndTypeNames) {
    // In the app column, text 94 follows a primary partition and 93 a logical one. Text 92 comes
    // before the type in hex when the type has no name.
    const std::vector<DescriptionCase> cases = {
        {0x07, 0, "HPFS/NTFS <94>", "HPFS/NTFS primary partition"},
        {0x4D, 0, "<92> 4Dh <94>", "Partition type: 4Dh primary partition"},
        {0x01, 0, "FAT12 <94>", "FAT12 primary partition"},
        {0xFF, 0, "<92> FFh <94>", "Partition type: FFh primary partition"},
        {0x0C, 4, "FAT32 LBA <93>", "FAT32 LBA logcial partition"},
    };
    for (const DescriptionCase& c : cases) {
        const Ref<MemoryBlockDev> mem = memoryDisk(20000);
        // The number only decides where the entry is written: straight into the MBR, or into a
        // record inside an extended partition.
        if (c.number == 0) {
            TableBuilder().entry(0, c.type, 2048, 100).writeTo(*mem, 0);
        } else {
            TableBuilder().entry(0, 0x05, 4096, 10000).writeTo(*mem, 0);
            TableBuilder().entry(0, c.type, 63, 100).writeTo(*mem, 4096);
        }
        const Ref<Disk> disk = Disk::create(mem, str("SCSI0"));
        Ref<Partition> p;
        // Searched by type, since the list can also hold other entries, such as one for free
        // space. Without a match p stays null and the assertion below stops the test.
        for (u32 i = 0; i < disk->partitionCount(); ++i) {
            if (disk->partition(i)->entry().type == c.type) p = disk->partition(i);
        }
        ASSERT_TRUE(p) << std::hex << u32(c.type);
        EXPECT_EQ(sv(p->description()), kDiskEngineBuild ? c.engine : c.app);
        EXPECT_EQ(sv(p->model()), sv(p->description()));
    }
#if !DISK_ENGINE_BUILD
    EXPECT_EQ(sv(Partition::typeName(0x07)), "HPFS/NTFS");
    // The umlaut is the single byte FC, as in Latin-1, not a UTF-8 sequence.
    EXPECT_EQ(sv(Partition::typeName(0x35)), "JFS f\xFCr OS/2, eCS");
    // A type without a name yields "unknown" here, while description() shows its number in hex
    // instead, as in the cases above.
    EXPECT_EQ(sv(Partition::typeName(0xFF)), "unknown");
    EXPECT_EQ(sv(Partition::typeName(0x4D)), "unknown");
    // Texts 90 and 91 are also what the free-space entry and the entry of a blank disk show in the
    // next test.
    EXPECT_EQ(sv(Partition::typeName(0x30)), "<90>");
    EXPECT_EQ(sv(Partition::typeName(0x31)), "<91>");
    EXPECT_EQ(sv(Partition::typeName(0x32)), "<SuperFloppy>");
#endif
}

#if !DISK_ENGINE_BUILD
TEST_F(WithTexts, PseudoEntriesDescribeThemselves) {
    const Ref<MemoryBlockDev> mem = memoryDisk(2000000);
    TableBuilder().entry(0, 0x83, 63, 1000000).writeTo(*mem, 0);
    const Ref<Disk> disk = Disk::create(mem, str("SCSI0"));
    // The partition ends at sector 1000063 of 2000000, and the large rest becomes a free-space
    // entry of its own. The blank disk below gets a single entry for the whole device.
    ASSERT_EQ(disk->partitionCount(), 2u);
    EXPECT_EQ(sv(disk->partition(1)->description()), "<90>");
    const Ref<Disk> blank = Disk::create(memoryDisk(8192), str("SCSI0"));
    ASSERT_EQ(blank->partitionCount(), 1u);
    EXPECT_EQ(sv(blank->partition(0)->description()), "<91>");
}

// A probe that knows every volume except the whole-disk and free-space entries.
bool testProbe(const Ref<BlockDev>& device, VolumeFacts& facts) {
    facts.label = str("DATA");
    facts.fileSystemName = str("FAT16");
    facts.writeStatus = 0;
    facts.readStatus = 1;
    // Taken from the device handed in, so the test can tell that the probe got the partition
    // (1000000 sectors) and not the disk (2000000).
    facts.freeBytes = device->sectorCount() * 512;
    facts.dirty = true;
    return true;
}

TEST(PartitionVolume, TakesWhatTheProbeKnowsAndKeepsPresetsOtherwise) {
    const Ref<MemoryBlockDev> mem = memoryDisk(2000000);
    TableBuilder().entry(0, 0x83, 63, 1000000).writeTo(*mem, 0);
    const Ref<Disk> unprobed = Disk::create(mem, str("SCSI0"));
    // Without a probe the label is null, both statuses read as not supported, and the free bytes
    // and dirty flag are zero and false.
    const Ref<Partition> plain = unprobed->partition(0);
    EXPECT_EQ(plain->label(), nullptr);
    EXPECT_EQ(plain->writeStatus(), Partition::kStatusNotSupported);
    EXPECT_EQ(plain->readStatus(), Partition::kStatusNotSupported);
    EXPECT_EQ(plain->freeBytes(), 0u);
    EXPECT_FALSE(plain->isDirty());

    // The probe is installed only while the disk is created. The values checked afterwards must
    // therefore have been gathered and stored during creation. Removing it again also keeps it out
    // of other tests.
    VolumeProbe::install(&testProbe);
    const Ref<Disk> disk = Disk::create(mem, str("SCSI0"));
    VolumeProbe::install(nullptr);
    const Ref<Partition> p = disk->partition(0);
    EXPECT_EQ(sv(p->label()), "DATA");
    EXPECT_EQ(sv(p->fileSystemName()), "FAT16");
    EXPECT_EQ(p->writeStatus(), 0u);
    EXPECT_EQ(p->readStatus(), 1u);
    EXPECT_EQ(p->freeBytes(), 1000000u * 512);
    EXPECT_TRUE(p->isDirty());
    // Free space is never probed.
    EXPECT_EQ(disk->partition(1)->label(), nullptr);
}
#endif

// Boot-sector patches on real volumes.
class BootSectorWrites : public ::testing::Test {
protected:
    static constexpr u64 kStart = 2048;
    static constexpr u64 kSize = 40960;
    // A failing ASSERT leaves only this function, not the test that called it, so disk and part
    // can still be null afterwards.
    void make(bool fat) {
        ASSERT_TRUE(image.partition("label: dos\nstart=2048, size=40960, type=" + std::string(fat ? "6" : "7") + "\n"));
        if (fat) {
            testkit::FatOptions o;
            // The volume maker takes bytes: 2048 x 512 = 1048576, which puts the volume's first
            // sector on the partition's first sector.
            o.offset = kStart * 512;
            o.size = 20000 * 512;  // smaller than the partition, so the size fields change
            ASSERT_TRUE(testkit::makeFat(image.path(), o));
        } else {
            testkit::NtfsOptions o;
            o.offset = kStart * 512;
            o.size = kSize * 512;
            ASSERT_TRUE(testkit::makeNtfs(image.path(), o));
        }
        disk = image.disk();
        ASSERT_TRUE(disk);
        part = disk->partition(0);
        ASSERT_TRUE(part);
    }
    // Reads the image again at each call, so the checks see what reached the file and not a copy
    // held by the partition.
    PartitionBootSector boot() const {
        PartitionBootSector b;
        const std::vector<u8> s = image.readSector(kStart);
        Mem::copy(&b, s.data(), sizeof b);
        return b;
    }
    // Plants known bytes at offset D9h of the boot sector, which boot() shows as geometryJump, so
    // a test can tell whether the patch replaced them.
    void putJump() {
        image.patch(kStart * 512 + 0xD9, {0x0F, 0x82, 0x3A, 0x00});
    }
    // Declared first and so destroyed last, after the disk and partition that work on it.
    ImageFile image{65536};
    Ref<Disk> disk;
    Ref<Partition> part;
};

TEST_F(BootSectorWrites, HiddenSectorsAndTheBootCodePatch) {
    make(true);
    // Clears the hidden-sectors field at offset 28, so the value 2048 found later can only come
    // from the write.
    image.patch(kStart * 512 + 28, {0, 0, 0, 0});
    putJump();
    const auto jump = [this] {
        const PartitionBootSector b = boot();
        return std::vector<u8>(b.geometryJump, b.geometryJump + sizeof b.geometryJump);
    };
    ASSERT_TRUE(part->writeHiddenSectors(0, 0, false));
    EXPECT_EQ(u32{boot().fat.bpb.hiddenSectors}, kStart);
    EXPECT_EQ(jump(), (std::vector<u8>{0x0F, 0x82, 0x3A, 0x00}));
    // Only the last argument differs from the first call: with false the boot code stays as it is,
    // with true the four bytes are replaced.
    ASSERT_TRUE(part->writeHiddenSectors(0, 0, true));
    EXPECT_EQ(jump(), (std::vector<u8>{0x90, 0x90, 0x90, 0x90}));
}

TEST_F(BootSectorWrites, GeometryOnFatSetsTheSizeFields) {
    make(true);
    ASSERT_TRUE(part->writeBootSectorGeometry(0, 0, false));
    const PartitionBootSector b = boot();
    // Copies: the packed fields are not aligned for the references the checks take.
    const u32 hidden = b.fat.bpb.hiddenSectors;
    const u16 total16 = b.fat.bpb.totalSectors16;
    const u32 total32 = b.fat.bpb.totalSectors32;
    EXPECT_EQ(hidden, kStart);
    // 40960 still fits into 16 bits, and the test expects the size in both fields. The volume was
    // made with 20000 sectors, so neither value can be left over from formatting.
    EXPECT_EQ(total16, kSize);
    EXPECT_EQ(total32, kSize);
}

TEST_F(BootSectorWrites, GeometryLeavesNtfsAlone) {
    make(false);
    const std::vector<u8> before = image.readSector(kStart);
    // Refused even with the boot code patch requested. The sector must stay the same byte for
    // byte, and the volume must still pass its own check.
    EXPECT_FALSE(part->writeBootSectorGeometry(0, 0, true));
    EXPECT_EQ(image.readSector(kStart), before);
    const testkit::CommandResult check = testkit::checkNtfs(image.path(), kStart * 512, kSize * 512);
    EXPECT_TRUE(check.ok()) << check.describe();
}

TEST_F(BootSectorWrites, UnreadableBootSectorIsNotWritten) {
    ASSERT_TRUE(image.partition("label: dos\nstart=2048, size=40960, type=6\n"));
    Ref<FileBlockDev> file = image.device();
    const Ref<FaultBlockDev> faults = FaultBlockDev::create(file);
    // The counter sits above the fault layer, so it would also see a write attempt that the layer
    // below turns down.
    const Ref<CountingBlockDev> counter = CountingBlockDev::create(faults);
    const Ref<Disk> d = Disk::create(counter, str("IDE0"));
    ASSERT_EQ(d->partition(0)->start(), kStart);
    // Added only after the disk was set up, so the partition is known and just its boot sector
    // fails to read. Both patches change parts of that sector and need its old contents; without
    // them nothing may be written.
    faults->addUnreadable(kStart);
    counter->reset();
    EXPECT_FALSE(d->partition(0)->writeHiddenSectors(0, 0, true));
    EXPECT_FALSE(d->partition(0)->writeBootSectorGeometry(0, 0, true));
    EXPECT_EQ(counter->writes().requests, 0u);
}

TEST(PartitionEntryChs, RecomputedForAGeometryWithMarkersPastCylinder1023) {
    const Ref<MemoryBlockDev> mem = memoryDisk(20000000);
    TableBuilder().entry(0, 0x83, 2048, 100).entry(1, 0x07, 16450560, 1000).writeTo(*mem, 0);
    const Ref<Disk> disk = Disk::create(mem, str("SCSI0"));
    const Ref<Partition> low = disk->partition(0);
    // With 63 sectors per track, 2048 = 32 x 63 + 32 is head 32, sector 33, as sectors count from
    // 1. The last sector, 2147 = 34 x 63 + 5, is head 34, sector 6.
    low->setEntryChs(0, 255, 63, 0);
    const PartitionTableEntry e = low->entry();
    EXPECT_EQ(Chs::cylinder(e.startChs), 0u);
    EXPECT_EQ(Chs::head(e.startChs), 32u);
    EXPECT_EQ(Chs::sector(e.startChs), 33u);
    EXPECT_EQ(Chs::cylinder(e.endChs), 0u);
    EXPECT_EQ(Chs::head(e.endChs), 34u);
    EXPECT_EQ(Chs::sector(e.endChs), 6u);
    // Cylinder 1024 (255 x 63 x 1024 = 16450560) and later: FF FF FF.
    const Ref<Partition> high = disk->partition(1);
    high->setEntryChs(0, 255, 63, 0);
    EXPECT_EQ(Chs::packedValue(high->entry().startChs), 0xFFFFFFu);
    EXPECT_EQ(Chs::packedValue(high->entry().endChs), 0xFFFFFFu);
    // A zero geometry falls back to 16 heads and 63 sectors instead of dividing by 0.
    low->setEntryChs(0, 0, 0, 0);
    const DiskGeometry fallback{63, 0, 16};
    // With the fallback, 2048 is two cylinders of 1008 sectors plus 32, so the head becomes 0. The
    // 32 left from the first call would fail here.
    EXPECT_EQ(Chs::head(low->entry().startChs), fallback.lbaToHead(2048));
}

}  // namespace
