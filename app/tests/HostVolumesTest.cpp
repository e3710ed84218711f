// Hosted on Windows: the registry over the host stand-in's disks and volumes, shadow
// copies, the snapshot and forwarding devices, and the dump of the physical drives.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "app/DriveRegistry.h"
#include "app/HostVolumes.h"
#include "app/HwDiscovery.h"
#include "app/tests/HostStandInEnvironment.h"
#include "engine/copy/MultiSievraTask.h"
#include "engine/tests/TaskWait.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/core/Clock.h"
#include "runtime/core/Sys.h"
#include "runtime/core/Thread.h"
#include "runtime/io/StdIO.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"
#include "runtime/winhost/W32Binary.h"
#include "runtime/winhost/W32Host.h"

namespace {

// The images are sized in MiB, while partitions and pieces are given in sectors: 16 MiB are 32768
// sectors.
constexpr u64 kMiB = 1 << 20;
constexpr u32 kSector = 512;

// A piece is disk:first sector:sector count. E is 0:10240:20480 followed by 1:2048:8192, which
// makes 28672 sectors. The pieces must match the sfdisk tables in SetUp. The three "Fails"
// switches make C and F refuse operations, which ShadowOperationsThatCannotSucceed depends on.
const char* const kDescription = R"(
[host]
system = C
windowServer = 1
[disk]
number = 0
path = disk0.img
model = Host Disk Zero
serial = S0
vendor = VZ
revision = 1.0
controller = SCSI/1/0/2/0/8086/2922
channel = 1
device = 2
unit = 3
[disk]
number = 1
path = disk1.img
model = Host Disk One
controller = USB/2/0/1d/7/8086/293c
[disk]
number = 2
path = disk2.img
model = Host Disk Two
controller = USB/3/0/1d/7/8086/293c
[volume]
letter = C
pieces = 0:2048:8192
label = SYSTEM
fs = FAT32
type = 3
freeMB = 3
totalMB = 4
mountFails = 1
lockFails = 1
[volume]
letter = E
pieces = 0:10240:20480 1:2048:8192
label = SPAN
fs = NTFS
[volume]
letter = F
pieces = 1:10240:8192
fs = ext2
snapshotFails = 1
[volume]
letter = D
pieces = 2:2048:8192
label = DATA
fs = FAT16
type = 2
freeMB = 2
totalMB = 4
)";

// Three host disks made by sfdisk and the file-system tools: C and part of the spanned E
// on disk 0, the rest of E and F on disk 1, D alone on disk 2.
class HostedDrives : public ::testing::Test {
protected:
    // Builds the images first, then installs the host that describes them, and only then starts
    // detection, which reads the drives through that host.
    void SetUp() override {
        // This setting outlives the test, so the old value is kept for TearDown to put back.
        savedHosted_ = Sys::info(40);
        Sys::setInfo(40, 1);
        const std::string d0 = dir_.file("disk0.img"), d1 = dir_.file("disk1.img"), d2 = dir_.file("disk2.img");
        ASSERT_TRUE(testkit::makeSparseFile(d0, 16 * kMiB));
        ASSERT_TRUE(testkit::makeSparseFile(d1, 16 * kMiB));
        ASSERT_TRUE(testkit::makeSparseFile(d2, 8 * kMiB));
        // The partitions are the pieces of C and E: the first ends at 2048 + 8192 = 10240, where
        // the second starts, and that one ends at 30720, inside the disk's 32768 sectors.
        ASSERT_TRUE(testkit::sfdiskApply(d0, "label: dos\nstart=2048, size=8192, type=c\nstart=10240, size=20480, type=7\n"));
        ASSERT_TRUE(testkit::sfdiskApply(d1, "label: dos\nstart=2048, size=8192, type=7\nstart=10240, size=8192, type=83\n"));
        ASSERT_TRUE(testkit::sfdiskApply(d2, "label: dos\nstart=2048, size=8192, type=6\n"));
        testkit::FatOptions fat;
        // The image tools take bytes, not sectors: 2048 * 512 = 1048576.
        fat.offset = 2048 * kSector;
        fat.size = 8192 * kSector;
        fat.fatBits = 32;
        ASSERT_TRUE(testkit::makeFat(d0, fat));
        // Offset and size are reused, because D on disk 2 has the same start and length as C on
        // disk 0. E gets no file system; NTFS is only what the description says of it.
        fat.fatBits = 0;
        ASSERT_TRUE(testkit::makeFat(d2, fat));
        testkit::ExtOptions ext;
        ext.offset = 10240ull * kSector;
        ext.size = 8192 * kSector;
        ASSERT_TRUE(testkit::makeExt(d1, ext));
        // The temporary stream is closed at the end of this statement, so the description is
        // complete before the host reads it.
        std::ofstream(dir_.file("host.ini")) << kDescription;
        host_ = W32Host::fromFile(dir_.file("host.ini"));
        ASSERT_TRUE(host_);
        W32Host::install(host_);
        env_ = makeRef<HostStandInEnvironment>();
        DriveRegistry::startDetection(env_);
        DriveRegistry::requestRescan();
        // Three physical disks and four volumes. The tests address them by position, so a wrong
        // count ends the setup.
        ASSERT_EQ(DriveRegistry::count(), 7u);
        // Detection may leave entries of its own. Clearing last lets a test compare the journal
        // with exactly what it caused.
        host_->clearJournal();
    }
    // The registry is reset while the host is still installed, because the reset stops the
    // administration and releases a snapshot set through that host.
    void TearDown() override {
        DriveRegistry::stopDetection();
        DriveRegistry::reset();
        W32Host::install(nullptr);
        Sys::setInfo(40, savedHosted_);
    }

    // A volume's number is its letter counted from A, so D is 3. The loop ends at the null
    // reference the registry returns past its last volume, and an unknown letter gives null.
    Ref<Disk> volume(char letter) {
        for (u32 i = 0; const Ref<Disk> v = DriveRegistry::volume(i); ++i) {
            if (v->number() == letter - 'A') return v;
        }
        return nullptr;
    }
    // Sectors count from the start of the given device: sector 0 of a volume is the start of its
    // first piece, not of the disk. A short read is reported, and the unread part of the buffer
    // stays zero.
    std::vector<u8> readAll(BlockDev& dev, u64 lba, u32 count) {
        std::vector<u8> out(size_t(count) * kSector);
        EXPECT_EQ(dev.read(lba, count, out.data()), count);
        return out;
    }
    // Compares whole lines, for entries whose text is fully known, such as "lock D".
    bool journalHas(const std::string& line) {
        const auto j = host_->journal();
        return std::find(j.begin(), j.end(), line) != j.end();
    }
    // Looks for a part of a line, for entries with a varying remainder, and for showing that a
    // kind of request was not made.
    bool journalMentions(const std::string& word) {
        for (const std::string& line : host_->journal()) {
            if (line.find(word) != std::string::npos) return true;
        }
        return false;
    }

    // Declared first and therefore destroyed last, so the image files outlast the host and the
    // environment.
    testkit::TempDir dir_;
    u64 savedHosted_ = 0;
    Ref<W32Host> host_;
    Ref<HostStandInEnvironment> env_;
};

TEST_F(HostedDrives, RegistryListsDrivesAndVolumesWithTheHostLines) {
    // The environment records sleeps instead of waiting, so the last entry shows that the rescan
    // asked for the host's refresh time.
    EXPECT_EQ(env_->slept.back(), HwEnvironment::kHostRefreshMs);
    ASSERT_EQ(DriveRegistry::physicalCount(), 3u);
    ASSERT_EQ(DriveRegistry::volumeCount(), 4u);

    const Ref<Disk> d0 = DriveRegistry::physical(0);
    EXPECT_FALSE(d0->isLogical());
    EXPECT_EQ(d0->number(), 0);
    EXPECT_EQ(sv(d0->model()), "Host Disk Zero");
    EXPECT_EQ(sv(d0->revision()), "1.0");
    EXPECT_EQ(sv(d0->controllerText()), "SCSI");
    // The description gives no size for a disk; the 16 MB come from the image.
    EXPECT_EQ(d0->hostSizeMB(), 16u);
    // The controller line SCSI/1/0/2/0/8086/2922 holds slot, bus, device, function, vendor id and
    // device id after the type. The numbers are hexadecimal, as disk 1's 1d shows.
    EXPECT_EQ(d0->hostPciSlot(), 1u);
    EXPECT_EQ(d0->hostPciDevice(), 2u);
    EXPECT_EQ(d0->hostPciVendorId(), 0x8086u);
    EXPECT_EQ(d0->hostPciDeviceId(), 0x2922u);
    // The description names C as the system volume, and C lies on disk 0.
    EXPECT_TRUE(d0->hasSystemVolume());
    EXPECT_EQ(d0->partitionCount() >= 2, true);
    EXPECT_EQ(DriveRegistry::physical(2)->busType(), Disk::kBusUsb);

    // Letters in registry order: C, D, E, F (the host's letter index order).
    const char order[] = {'C', 'D', 'E', 'F'};
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(DriveRegistry::volume(i)->number(), order[i] - 'A');

    const Ref<Disk> c = volume('C');
    EXPECT_TRUE(c->isLogical());
    EXPECT_TRUE(c->isSystemVolume());
    EXPECT_EQ(sv(c->hostLabel()), "SYSTEM");
    EXPECT_EQ(sv(c->hostText()), "FAT32");
    EXPECT_EQ(c->hostFreeMB(), 3u);
    EXPECT_EQ(c->hostSizeMB(), 4u);
    EXPECT_EQ(c->hostDriveType(), 3u);
    // The size in sectors follows from the piece 0:2048:8192 and agrees with the 4 MB of the
    // description.
    EXPECT_EQ(c->sectorCount(), 8192u);
    // The suffix comes from the dynamic mark, which C carries because it shares disk 0 with the
    // spanned E. D, alone on disk 2, has none.
    EXPECT_EQ(sv(c->model()), "SYSTEM (C:) - DYN");
    EXPECT_TRUE(c->sameDisk(d0));

    const Ref<Disk> d = volume('D');
    EXPECT_FALSE(d->isSystemVolume());
    EXPECT_EQ(d->hostDriveType(), 2u);
    EXPECT_EQ(d->busType(), Disk::kBusUsb);  // from its disk
    EXPECT_EQ(sv(d->model()), "DATA (D:)");
    // The volume reads its piece of disk 2: the FAT boot sector at disk LBA 2048.
    EXPECT_EQ(readAll(*d, 0, 1), readAll(*DriveRegistry::physical(2), 2048, 1));

    const Ref<Disk> e = volume('E');
    ASSERT_EQ(e->volumeDiskCount(), 2u);
    EXPECT_EQ(e->volumeDisk(0), 0);
    EXPECT_EQ(e->volumeDisk(1), 1);
    EXPECT_EQ(e->sectorCount(), 20480u + 8192u);
    // The join: the volume's sector 20480 is disk 1's sector 2048.
    std::vector<u8> join = readAll(*d0, 30719, 1);
    const std::vector<u8> tail = readAll(*DriveRegistry::physical(1), 2048, 1);
    join.insert(join.end(), tail.begin(), tail.end());
    // Sector 20479 is the last of E's first piece, 10240 + 20479 = 30719 on disk 0. Reading two
    // sectors from there has to be split between two disks.
    EXPECT_EQ(readAll(*e, 20479, 2), join);
}

// The mark spreads from E to disks 0 and 1, and from those to C and F, which do not span anything
// themselves. D stays unmarked because disk 2 holds no part of E.
TEST_F(HostedDrives, MarkSpannedMarksTheSpanningVolumeItsDisksAndTheirVolumes) {
    EXPECT_TRUE(DriveRegistry::physical(0)->isDynamic());
    EXPECT_TRUE(DriveRegistry::physical(1)->isDynamic());
    EXPECT_FALSE(DriveRegistry::physical(2)->isDynamic());
    const struct {
        char letter;
        bool dynamic;
    } cases[] = {{'C', true}, {'D', false}, {'E', true}, {'F', true}};
    for (const auto& k : cases) {
        EXPECT_EQ(volume(k.letter)->isDynamic(), k.dynamic) << k.letter;
        // A marked volume reports the host-volume bus in place of the bus of its disk.
        EXPECT_EQ(volume(k.letter)->busType(), k.dynamic ? Disk::kBusHostVolume : Disk::kBusUsb) << k.letter;
    }
    // Under the mark, a spanned volume keeps the bus of the later of its disks (disk 1, USB).
    const Ref<Disk> e = volume('E');
    // Clearing the mark uncovers the bus found during detection. The registry is rebuilt for the
    // next test, so the change does not carry over.
    e->setDynamic(false);
    EXPECT_EQ(e->busType(), Disk::kBusUsb);
    volume('C')->setDynamic(false);
    EXPECT_EQ(volume('C')->busType(), Disk::kBusScsi);
}

TEST_F(HostedDrives, SnapshotStaysFrozenWhileTheLiveVolumeIsWritten) {
    const Ref<Disk> disk2 = DriveRegistry::physical(2);
    const Ref<Disk> d = volume('D');
    // 16384 sectors are the whole 8 MiB disk, kept as the reference for what the snapshot must
    // still show.
    const std::vector<u8> before = readAll(*disk2, 0, 16384);

    const Ref<Disk> snap = createSnapshotBlockDev(disk2, -1);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->sectorCount(), disk2->sectorCount());
    EXPECT_TRUE(journalMentions("snapshot D:\\ "));
    EXPECT_TRUE(journalMentions("HarddiskVolumeShadowCopy"));
    EXPECT_TRUE(journalMentions(" VSSD:\\"));

    // Wreck the live volume's boot sector and FAT, and two sectors just before it.
    const std::vector<u8> junk(64 * kSector, 0xA5);
    ASSERT_EQ(d->write(0, 64, junk.data()), 64u);
    // Sectors 2046 and 2047 lie before the partition and belong to no volume, so the snapshot
    // device has to read them live.
    ASSERT_EQ(disk2->write(2046, 2, junk.data()), 2u);
    // Shows that the junk really reached the live volume; without this, an unchanged snapshot
    // would prove nothing.
    EXPECT_EQ(readAll(*d, 0, 1), std::vector<u8>(junk.begin(), junk.begin() + kSector));

    // A read crossing the volume's start: live disk up to it, the shadow copy from there.
    const std::vector<u8> crossing = readAll(*snap, 2046, 4);
    EXPECT_EQ(std::vector<u8>(crossing.begin(), crossing.begin() + 2 * kSector),
              std::vector<u8>(junk.begin(), junk.begin() + 2 * kSector));
    // The read covers disk sectors 2046 to 2049. Its last two are the first two of D and must show
    // the contents from before the write.
    EXPECT_EQ(std::vector<u8>(crossing.begin() + 2 * kSector, crossing.end()),
              std::vector<u8>(before.begin() + 2048 * kSector, before.begin() + 2050 * kSector));

    // The whole volume as frozen: byte for byte the old contents, and a clean FAT volume.
    const std::vector<u8> frozen = readAll(*snap, 2048, 8192);
    EXPECT_TRUE(std::equal(frozen.begin(), frozen.end(), before.begin() + 2048 * kSector));
    // The frozen volume becomes an image of its own, starting at offset 0, so that the FAT checker
    // can judge it without the disk around it.
    const std::string shadowImage = dir_.file("shadow.img");
    std::ofstream(shadowImage, std::ios::binary).write(reinterpret_cast<const char*>(frozen.data()), frozen.size());
    EXPECT_TRUE(testkit::checkFat(shadowImage).ok());
    // The live volume must fail the same check, which shows that the checker notices the damage.
    EXPECT_FALSE(testkit::checkFat(dir_.file("disk2.img"), 2048 * kSector, 8192 * kSector).ok());

    // Writes to the snapshot disk are refused; dropping the set releases the copy.
    EXPECT_EQ(snap->write(4000, 1, junk.data()), 0u);
    dropSnapshotSet();
    EXPECT_TRUE(journalMentions("release "));
    std::vector<u8> sector(kSector);
    // The device object is still held, but its shadow copy is gone. The read gives no sectors and
    // does not fall back to the live volume.
    EXPECT_EQ(snap->read(2048, 1, sector.data()), 0u);
}

TEST_F(HostedDrives, DiskCopiedFromItsSnapshotWhileTheVolumeIsWritten) {
    const Ref<Disk> disk2 = DriveRegistry::physical(2);
    const std::string image = dir_.file("disk2.img"), copy = dir_.file("copy.img");
    // Taken before the copy, as the partition table the target has to end up with.
    const testkit::CommandResult table = testkit::sfdiskDump(image);
    const Ref<Disk> snap = createSnapshotBlockDev(disk2, -1);
    ASSERT_TRUE(snap);
    const std::vector<u8> junk(64 * kSector, 0x5A);
    // The live FAT is spoiled before the task starts, so a clean FAT on the target can only come
    // from the shadow copy.
    ASSERT_EQ(volume('D')->write(0, 64, junk.data()), 64u);

    ASSERT_TRUE(testkit::makeSparseFile(copy, 8 << 20));
    const Ref<FileBlockDev> target = FileBlockDev::open(copy);
    ASSERT_TRUE(target);
    auto targets = TList<Ref<Medium>>::create();
    targets->append(Medium::create(target, Medium::kWholeDevice, str("COPY")));
    const Ref<CopyTask> task = MultiSievraTask::create(Medium::create(snap, Medium::kWholeDevice, str("W32_PHYS_BD2")),
                                                       targets, 0x80000, false, true, true, nullptr, false, true, 0);
    ASSERT_TRUE(task);
    task->start();
    // The result code and the completion flags are read only after the task has ended.
    ASSERT_TRUE(enginetest::waitForEnd(task));
    EXPECT_EQ(task->resultCode(), 0u);
    EXPECT_TRUE(task->copyCompleted() && task->verifyCompleted());
    // sfdisk and the FAT checker open the image file themselves, so pending writes must reach it
    // first.
    ASSERT_TRUE(target->flush());

    // The copy holds the volume as it was frozen: the same table and a clean FAT.
    const auto body = [](std::string dump, const std::string& path) {
        // sfdisk puts the image path before the partition number. Removing it turns the line for
        // copy.img1 into one starting with "1", so the two dumps can be compared.
        for (size_t at; (at = dump.find(path)) != std::string::npos;) dump.erase(at, path.size());
        // Drops the header, which ends at the first blank line, and keeps the partition lines.
        return dump.substr(dump.find("\n\n"));
    };
    const std::string want = body(table.out, image), got = body(testkit::sfdiskDump(copy).out, copy);
    EXPECT_EQ(got, want);
    const testkit::CommandResult fsck = testkit::checkFat(copy, 2048 * kSector, 8192 * kSector);
    EXPECT_TRUE(fsck.ok()) << fsck.describe();
}

// A write-locked volume needs no frozen copy: the snapshot device passes its sectors through from
// the live disk.
TEST_F(HostedDrives, WriteLockedVolumeIsReadLive) {
    const Ref<Disk> disk2 = DriveRegistry::physical(2);
    const Ref<Disk> d = volume('D');
    d->lockWrite();
    ASSERT_TRUE(d->isWriteLocked());
    EXPECT_TRUE(journalHas("lock D"));
    const Ref<Disk> snap = createSnapshotBlockDev(disk2, -1);
    ASSERT_TRUE(snap);
    EXPECT_FALSE(journalMentions("snapshot"));
    const std::vector<u8> junk(kSector, 0x3C);
    // Volume sector 10 is disk sector 2048 + 10 = 2058, where the snapshot device must show the
    // new data at once.
    ASSERT_EQ(d->write(10, 1, junk.data()), 1u);
    EXPECT_EQ(readAll(*snap, 2058, 1), junk);
    d->unlockWrite();
    EXPECT_TRUE(journalHas("unlock D"));
}

TEST_F(HostedDrives, ShadowOperationsThatCannotSucceed) {
    // A disk holding a spanned volume has no snapshot device.
    EXPECT_EQ(createSnapshotBlockDev(DriveRegistry::physical(0), -1), nullptr);
    // E has a piece on disk 0 and one on disk 1, so both are refused.
    EXPECT_EQ(createSnapshotBlockDev(DriveRegistry::physical(1), -1), nullptr);
    // A host volume is no source for the snapshot device, nor a disk for forwarding.
    EXPECT_EQ(createSnapshotBlockDev(volume('D'), -1), nullptr);
    // Forwarding works the other way round from the snapshot device: it takes a volume and refuses
    // a disk.
    EXPECT_EQ(createForwardingBlockDev(DriveRegistry::physical(2)), nullptr);

    // A successful shadow operation adds an entry to the registry, so an unchanged size shows that
    // a failed one left nothing behind.
    const u32 size = DriveRegistry::size();
    EXPECT_EQ(w32volumeShadow(0), -1);  // a physical disk
    EXPECT_EQ(w32volumeShadow(size + 5), -1);
    EXPECT_EQ(DriveRegistry::size(), size);
    // The calls so far were turned down before a snapshot request reached the host.
    EXPECT_FALSE(journalMentions("snapshot"));

    // The host's fault switches: F's snapshot and C's mount fail; C cannot be locked.
    EXPECT_EQ(w32volumeShadow(DriveRegistry::indexOf(volume('F'))), -1);
    EXPECT_TRUE(journalHas("snapshot F:\\ failed"));
    // A failed snapshot must not leave a current set.
    EXPECT_EQ(currentSnapshotSet(), nullptr);
    EXPECT_EQ(w32volumeShadow(DriveRegistry::indexOf(volume('C'))), -1);
    // C gets further than F: the failure comes when its shadow copy is mounted under the VSS name.
    EXPECT_TRUE(journalMentions("VSSC:\\ failed"));
    EXPECT_EQ(DriveRegistry::size(), size);
    // The call itself gives no result here; the failure shows in isWriteLocked and in the journal.
    volume('C')->lockWrite();
    EXPECT_FALSE(volume('C')->isWriteLocked());
    EXPECT_TRUE(journalHas("lock C failed"));
}

TEST_F(HostedDrives, VolumeShadowAndForwardingDeviceReadTheFrozenVolume) {
    const Ref<Disk> d = volume('D');
    const std::vector<u8> before = readAll(*d, 0, 8);
    const Ref<Disk> forward = createForwardingBlockDev(d);
    ASSERT_TRUE(forward);
    EXPECT_EQ(forward->sectorCount(), d->sectorCount());
    EXPECT_EQ(sv(forward->model()), "DATA (D:)");
    // The shadow volume is appended to the registry, so it is the last entry.
    const s32 shadowIndex = static_cast<s32>(DriveRegistry::size()) - 1;
    EXPECT_EQ(DriveRegistry::at(static_cast<u32>(shadowIndex))->sectorCount(), d->sectorCount());

    const std::vector<u8> junk(8 * kSector, 0x77);
    ASSERT_EQ(d->write(0, 8, junk.data()), 8u);
    // The forwarding device looks like D in size and model but reads its shadow copy, so the junk
    // written to D does not show.
    EXPECT_EQ(readAll(*forward, 0, 8), before);
    EXPECT_EQ(forward->write(1, 1, junk.data()), 0u);

    // A second shadow operation replaces the set: the first copy is released.
    ASSERT_GE(w32volumeShadow(DriveRegistry::indexOf(d)), 0);
    std::vector<u8> sector(kSector);
    // The forwarding device still refers to the first copy and does not move over to the new one,
    // so it reads no sectors.
    EXPECT_EQ(forward->read(0, 1, sector.data()), 0u);

    // Resetting the registry stops the administration and releases the set.
    ASSERT_TRUE(currentSnapshotSet());
    DriveRegistry::reset();
    EXPECT_EQ(currentSnapshotSet(), nullptr);
    const auto j = host_->journal();
    // Fatal, because the next check indexes the entry before the last.
    ASSERT_GE(j.size(), 2u);
    EXPECT_EQ(j[j.size() - 2], "stop");
    // The order matters: "stop" comes first and the release last. Searching backwards from
    // position 0 makes this a test of the line's beginning, since the rest of it varies.
    EXPECT_EQ(j.back().rfind("release ", 0), 0u);
    EXPECT_EQ(BlockDev::create("VSSD:\\"), nullptr);
}

TEST_F(HostedDrives, HostRequestsGoToTheJournal) {
    const Ref<Disk> disk0 = DriveRegistry::physical(0);
    const Ref<Disk> d = volume('D');
    d->lockWrite();
    disk0->updateHostDisk();
    d->dismountHostVolume();
    EXPECT_TRUE(d->isWriteLocked());  // the requests leave the lock as it was
    // The full journal is compared, which checks the order and also that nothing else was
    // requested.
    EXPECT_EQ(host_->journal(), (std::vector<std::string>{"lock D", "update W32_PHYS_BD0", "dismount D"}));

    EXPECT_TRUE(W32Binary::isWindowServer());
    // The answer stays 0 until the host is asked to close, and is 1 from then on.
    EXPECT_EQ(Sys::command(W32Host::kCloseRequestCommand), 0u);
    host_->requestClose();
    EXPECT_EQ(Sys::command(W32Host::kCloseRequestCommand), 1u);
    Sys::command(W32Host::kEndCommand);
    EXPECT_EQ(host_->journal().back(), "end");

    stopW32BlockDevAdmin();
    EXPECT_EQ(host_->journal().back(), "stop");
    // Once the administration is stopped, the device names of the host no longer open anything.
    EXPECT_EQ(BlockDev::create("W32_PHYS_BD0"), nullptr);
    EXPECT_EQ(BlockDev::create("W32_VOL_BD3"), nullptr);
}

TEST_F(HostedDrives, DumpWritesEveryPhysicalDrive) {
    const Ref<CaptureStrm> capture = CaptureStrm::create();
    StdIO::stdOut(capture);
    dumpWin32Drives();
    // The capture is taken off before the checks, so it holds nothing but the dump.
    StdIO::stdOut(nullptr);
    const std::string out = capture->text();
    // The dump prints the PCI numbers in decimal: 0x2922 becomes 10530, 0x8086 becomes 32902 and
    // 0x1d becomes 29. The first fragment runs on into drive 1 and the last one ends with the END
    // line, so the order of the drives is checked as well.
    const char* const lines[] = {
        "Dump all Win32 Physical Drives START\n-DriveNr = 0\n-Name = Host Disk Zero\n-Firmware = 1.0\n"
        "-Vendor = VZ\n-Device = 2\n-Channel = 1\n-Serial = S0\n-LUN = 3\n-PciDeviceID = 10530\n"
        "-PciVendorID = 32902\n-PciSlot     = 1\n-PciBus      = 0\n-PciDevice   = 2\n-PciFunction = 0\n"
        "-controller = <SCSI>\n-DriveNr = 1\n",
        "-DriveNr = 2\n-Name = Host Disk Two\n",
        "-PciDevice   = 29\n-PciFunction = 7\n-controller = <USB>\nDump all Win32 Physical Drives END\n",
    };
    for (const char* l : lines) EXPECT_NE(out.find(l), std::string::npos) << l << "\nin:\n" << out;
}

}  // namespace
