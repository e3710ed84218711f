// Hosted on Windows, on the host stand-in: the volume check's conversion of host volumes
// into partitions of their physical disks, the locking thread (target and source locks,
// shadow copies, the failures it reports) and the release of the host disks at the
// report, each checked against the stand-in's journal.
#include <gtest/gtest.h>

#include <fstream>

#include "app/DriveRegistry.h"
#include "app/HostVolumeCheck.h"
#include "app/tests/HostStandInEnvironment.h"
#include "app/wizard/tests/CopyRunFixture.h"
#include "runtime/core/Sys.h"
#include "runtime/io/StdIO.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"
#include "runtime/winhost/W32Host.h"

using namespace wizardtest;

namespace {

constexpr u64 kMiB = 1 << 20;
constexpr u64 kWhole = Medium::kWholeDevice;
// An upper bound in milliseconds, one minute, for each wait on the locking thread, so a thread
// that hangs fails a test instead of blocking the whole run.
constexpr u64 kThreadWaitMs = 60000;
// Size of C in sectors, 34 MiB. It must agree with C's piece in the description and with disk 1's
// table. With one sector per cluster, two FATs of about 544 sectors each still leave more than the
// 65525 clusters a FAT32 needs.
constexpr u64 kSystemSectors = 69632;

// Disk 0 holds E (its lock fails) and F; disk 1 the host's FAT32 system volume C; disk 2
// the target G. H lies on a disk with a dynamic partition, I on two disks, J is all of
// disk 6 (its lock fails) and K's first sector holds a GPT's protective entry.
const char* const kDescription = R"(
[host]
system = C
[disk]
number = 0
path = disk0.img
model = Zero
[disk]
number = 1
path = disk1.img
model = One
[disk]
number = 2
path = disk2.img
model = Two
[disk]
number = 3
path = disk3.img
[disk]
number = 4
path = disk4.img
[disk]
number = 5
path = disk5.img
[disk]
number = 6
path = disk6.img
[disk]
number = 7
path = disk7.img
[volume]
letter = C
pieces = 1:2048:69632
fs = FAT32
[volume]
letter = E
pieces = 0:2048:8192
fs = NTFS
lockFails = 1
[volume]
letter = F
pieces = 0:10240:8192
fs = FAT16
[volume]
letter = G
pieces = 2:2048:8192
fs = FAT16
[volume]
letter = H
pieces = 3:2048:4096
[volume]
letter = I
pieces = 4:2048:2048 5:2048:2048
[volume]
letter = J
pieces = 6:0:8192
fs = FAT16
lockFails = 1
[volume]
letter = K
pieces = 7:2048:8192
)";

// The registry as the program reads it; the detection was started by the fixture.
class HostRegistry : public WizardDrives {
public:
    bool isReady() override { return DriveRegistry::isReady(); }
    // The empty overrides keep the wizard from starting a scan or clearing the registry, so the
    // indices a test has looked up stay valid while it runs.
    void startDetection() override {}
    void requestRescan() override {}
    void reset() override {}
    u32 count() override { return DriveRegistry::count(); }
    // A negative index means that no drive is chosen and gives null. Without the test, the cast
    // would turn -1 into a huge unsigned index.
    Ref<Disk> get(s32 i) override { return i >= 0 ? DriveRegistry::at(static_cast<u32>(i)) : nullptr; }
};

class HostedCopyTest : public CopyRunTest {
public:
    // The order matters: images and tables come first, then the host that opens them, then the
    // detection that asks the host, and last the wizard, which reads the finished registry.
    void SetUp() override {
        StdIO::stdOut(log_);
        // Kept so that TearDown can put the process-wide value back for tests of other fixtures.
        savedHosted_ = Sys::info(40);
        Sys::setInfo(40, 1);
        // The position in this array is the disk number, and the starts and sizes repeat the
        // pieces in the description. Disk 0, for example, has E at 2048 and F at 10240, which is
        // 2048 + 8192.
        const char* const tables[] = {
            "label: dos\nstart=2048, size=8192, type=7\nstart=10240, size=8192, type=6\n",
            "label: dos\nstart=2048, size=69632, type=c\n",
            "label: dos\nstart=2048, size=8192, type=6\n",
            "label: dos\nstart=2048, size=4096, type=42\n",
            "label: dos\nstart=2048, size=2048, type=42\n",
            "label: dos\nstart=2048, size=2048, type=42\n",
            "",
            "label: dos\nstart=2048, size=8192, type=7\n",
        };
        for (u32 i = 0; i < 8; ++i) {
            // The file names have to match the path entries of the description, which lies in the
            // same directory as the images.
            const std::string path = dir_.file("disk" + std::to_string(i) + ".img");
            // The system volume is a FAT32 of enough clusters; its disk and the target are larger.
            ASSERT_TRUE(testkit::makeSparseFile(path, (i == 1 || i == 2 ? 64 : 16) * kMiB));
            // Disk 6 has an empty entry and gets no partition table, because J covers that disk
            // from sector 0.
            if (*tables[i]) {
                ASSERT_TRUE(testkit::sfdiskApply(path, tables[i]));
            }
        }
        testkit::FatOptions fat;
        fat.fatBits = 32;
        fat.clusterSectors = 1;
        // The FAT options take bytes while the tables count sectors: sector 2048 becomes offset
        // 1048576.
        fat.offset = 2048 * 512;
        fat.size = kSystemSectors * 512;
        ASSERT_TRUE(testkit::makeFat(dir_.file("disk1.img"), fat));
        const std::string note = dir_.file("note.txt");
        std::ofstream(note) << "the system volume's note\n";
        ASSERT_TRUE(testkit::fatCopyIn(dir_.file("disk1.img"), fat.offset, note, "::/NOTE.TXT"));
        // The options are reused for G on disk 2. The offset and the one-sector clusters carry
        // over, since G also starts at sector 2048; the size shrinks to 8192 sectors, 4 MiB.
        fat.fatBits = 0;
        fat.size = 8192 * 512;
        ASSERT_TRUE(testkit::makeFat(dir_.file("disk2.img"), fat));
        // Goes into K's first sector, not the disk's: the real table in sector 0 stays, so K still
        // looks like an ordinary partition from outside.
        writeProtectiveMbr(dir_.file("disk7.img"), 2048);
        std::ofstream(dir_.file("host.ini")) << kDescription;
        host_ = W32Host::fromFile(dir_.file("host.ini"));
        ASSERT_TRUE(host_);
        // The host must be installed before the detection starts, since the scan finds its disks
        // and volumes through it.
        W32Host::install(host_);
        DriveRegistry::startDetection(makeRef<HostStandInEnvironment>());
        DriveRegistry::requestRescan();
        // Eight physical disks and eight volumes (C and E to K). The tests rely on this layout,
        // with the disks at indices 0 to 7.
        ASSERT_EQ(DriveRegistry::count(), 16u);
        CopyRunTest::SetUp();
        // The hosted flag and the registry are set between the base setup and begin(), so that the
        // wizard already starts with them.
        platform->hosted = true;
        registry = makeRef<HostRegistry>();
        begin();
        // Detection and startup leave entries of their own; clearing both records lets the tests
        // compare whole journals.
        host_->clearJournal();
        log_->clear();
    }
    void TearDown() override {
        StdIO::stdOut(nullptr);
        // The run is absent when an assertion stopped SetUp early, as TearDown is called even
        // then. Otherwise the locking thread has to end before the objects it uses are taken down.
        if (run) {
            EXPECT_TRUE(run->waitForLocking(kThreadWaitMs));
        }
        CopyRunTest::TearDown();
        DriveRegistry::stopDetection();
        DriveRegistry::reset();
        // The host goes last, after the detection that uses it has stopped and the registry has
        // let go of its drives.
        W32Host::install(nullptr);
        Sys::setInfo(40, savedHosted_);
    }

    // A sector whose only partition entry has the type 0xEE, at sector lba of the image.
    static void writeProtectiveMbr(const std::string& path, u64 lba) {
        u8 sector[512] = {};
        // The first of the four 16-byte entries begins at byte 446. Within it, byte 4 is the type,
        // bytes 8 to 11 the start and 12 to 15 the length, little-endian: here sector 1 and 255
        // sectors.
        sector[446 + 4] = 0xEE;
        sector[446 + 8] = 1;
        sector[446 + 12] = 0xFF;
        sector[510] = 0x55;
        sector[511] = 0xAA;
        // Opening for both reading and writing keeps the image's contents; opening for output
        // alone would cut the file to nothing.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(lba * 512));
        f.write(reinterpret_cast<const char*>(sector), sizeof sector);
    }
    // Translates between three numberings: the letter, the position among the volumes and the
    // index in the whole registry, which is what choices hold. A volume's number counts from A, so
    // C is 2 and G is 6. The walk ends at the first null volume, and an unknown letter gives -1.
    static s32 indexOfVolume(char letter) {
        for (u32 i = 0; const Ref<Disk> v = DriveRegistry::volume(i); ++i) {
            if (v->number() == letter - 'A') return DriveRegistry::indexOf(v);
        }
        return -1;
    }
    // Chooses the source and targets by registry index.
    void chooseHosted(u32 sk, s32 source, s32 sourcePartition, u32 tk, std::vector<u32> targets,
                      std::vector<s32> partitions) {
        choose(sk, tk, std::move(targets), std::move(partitions), sourcePartition);
        // Set after choose(), which is not given the source drive.
        app->choice().sourceDrive = source;
    }
    // The confirmation's start answer, then the end of the locking thread.
    void startLocked(bool lockSource = true, bool lockTarget = true) {
        {
            // The lock is confined to this block because the locking run needs it to complete.
            // Waiting while still holding it would last until the timeout.
            AppLock lock;
            app->startConfirmed(lockSource, lockTarget);
        }
        // A failed assertion here leaves just this helper, not the calling test, which goes on to
        // its own checks.
        ASSERT_TRUE(run->waitForLocking(kThreadWaitMs));
    }
    std::string logText() const { return log_->text(); }
    // The newline pins the end of the line, so "partition = 1" is not found in "partition = 10".
    // The start is not pinned: the text may be the tail of a longer line.
    bool logged(const std::string& line) const { return logText().find(line + "\n") != std::string::npos; }
    // Returns the journal entries that begin with the prefix, in their order. As the match is at
    // the start, "lock" picks up "lock E failed" but not "unlock C".
    std::vector<std::string> hostLines(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& l : host_->journal())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    bool hostHas(const std::string& line) const {
        const auto j = host_->journal();
        return std::find(j.begin(), j.end(), line) != j.end();
    }

    // Declared before host_, so it is destroyed after it: the fixture's reference to the host is
    // dropped before the directory goes.
    testkit::TempDir dir_;
    u64 savedHosted_ = 0;
    Ref<W32Host> host_;
    Ref<CaptureStrm> log_ = CaptureStrm::create();
};

TEST_F(HostedCopyTest, VolumeThatIsOnePartitionBecomesThatPartitionOfItsDisk) {
    const s32 c = indexOfVolume('C'), f = indexOfVolume('F');
    // Partition -1 on both sides chooses the volume itself. The check has to replace it by a
    // physical disk and a partition index, counted from 0: C becomes partition 0 of disk 1, F
    // partition 1 of disk 0.
    chooseHosted(CopyKind::Partition, c, -1, CopyKind::Partition, {static_cast<u32>(f)}, {-1});
    run->checkVolumes();
    const WizardChoice& ch = app->choice();
    EXPECT_TRUE(logged("src volume convertable, old letter = 2")) << logText();
    EXPECT_TRUE(logged("src partition, drive = 1, partition = 0"));
    EXPECT_TRUE(logged("dst volume convertable, old letter = 5"));
    EXPECT_TRUE(logged("dst partition, drive = 0, partition = 1"));
    // The letter survives the conversion as a number, 2 for C, because the chosen drive no longer
    // tells which volume it came from.
    EXPECT_EQ(ch.sourceVolumeLetter, 2);
    EXPECT_EQ(ch.sourceDrive, 1);
    EXPECT_EQ(ch.sourcePartition, 0);
    EXPECT_EQ(ch.sourceStart, 2048u);
    EXPECT_EQ(ch.sourceDisk, DriveRegistry::physical(1));
    EXPECT_EQ(ch.targetVolumeLetters, std::vector<s32>{5});
    EXPECT_EQ(ch.targetDrives, std::vector<u32>{0});
    EXPECT_EQ(ch.targetPartitions, std::vector<s32>{1});
    EXPECT_EQ(ch.targetDrive, 0);
    EXPECT_EQ(ch.targetPartition, 1);
    EXPECT_EQ(ch.targetStarts, std::vector<u64>{10240});

    // The confirmation's check finds partitions chosen and keeps them, without letters.
    log_->clear();
    run->checkVolumes();
    EXPECT_TRUE(logged("src findVolume not found")) << logText();
    EXPECT_TRUE(logged("dst findVolume not found"));
    // The letters describe the latest check alone: now that physical partitions are chosen they
    // fall back to -1, while disk, partition and start stay.
    EXPECT_EQ(ch.sourceVolumeLetter, -1);
    EXPECT_EQ(ch.sourceDrive, 1);
    EXPECT_EQ(ch.sourcePartition, 0);
    EXPECT_EQ(ch.sourceStart, 2048u);
    EXPECT_EQ(ch.targetVolumeLetters, std::vector<s32>{-1});
    EXPECT_EQ(ch.targetStarts, std::vector<u64>{10240});
}

TEST_F(HostedCopyTest, VolumesThatAreNoSinglePartitionStayVolumes) {
    const struct {
        char letter;
        const char* why;
        // The source start expected after the check: J counts as a whole device, the others stay
        // at 0.
        u64 start;
    } cases[] = {
        {'H', "on a disk with a dynamic partition", 0},
        {'I', "on two disks (several pieces)", 0},
        {'J', "the whole disk (a piece at sector 0)", kWhole},
        {'K', "with a GPT's protective entry", 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        const s32 volume = indexOfVolume(k.letter);
        ASSERT_GE(volume, 0);
        // A value no conversion would produce, which shows that a refused conversion leaves the
        // caller's drive untouched.
        s32 drive = -7, partition = -7;
        EXPECT_FALSE(hostVolumeToPartition(static_cast<u32>(volume), -1, &drive, &partition));
        EXPECT_EQ(drive, -7);
        log_->clear();
        chooseHosted(CopyKind::Partition, volume, -1, CopyKind::Disk, {2}, {});
        run->checkVolumes();
        EXPECT_TRUE(logged("src volume not convertable")) << logText();
        EXPECT_EQ(app->choice().sourceDrive, volume);
        EXPECT_EQ(app->choice().sourcePartition, -1);
        EXPECT_EQ(app->choice().sourceVolumeLetter, -1);
        EXPECT_EQ(app->choice().sourceStart, k.start);
    }
    // Confirms that K was refused because of the entry written into its first sector, as its table
    // and piece are otherwise ordinary.
    EXPECT_TRUE(hasGptProtectiveEntry(DriveRegistry::at(static_cast<u32>(indexOfVolume('K')))));
    // A partition chosen on a physical disk is no volume: nothing to convert.
    s32 drive = -1, partition = -1;
    EXPECT_FALSE(hostVolumeToPartition(1, 0, &drive, &partition));
    EXPECT_FALSE(hostVolumeToPartition(1, -1, &drive, &partition));
}

TEST_F(HostedCopyTest, FailedTargetLockCollectsTheLetterAndSkipsTheSource) {
    // The fallback is on, so the missing snapshot below shows that a failed target ends the run
    // before the source is considered.
    option(WizardOption::ShadowFallback, 1);
    chooseHosted(CopyKind::Disk, 1, -1, CopyKind::Disk, {0}, {});
    run->checkVolumes();
    startLocked();
    EXPECT_EQ(run->lockResult().failedTargetLetters, "E");
    EXPECT_FALSE(run->lockResult().locksOk);
    // F is still tried after E has failed, so one run can report all the letters that are in use
    // on the target.
    EXPECT_EQ(hostLines("lock"), (std::vector<std::string>{"lock E failed", "lock F"}));
    EXPECT_TRUE(hostLines("snapshot").empty());
    // The log gives the letter as its character code: 69 is E.
    EXPECT_TRUE(logged("Lock Volume = 69"));
    EXPECT_TRUE(logged("Write Lock failed"));
    EXPECT_FALSE(logged("make read lock for source drives"));
    expectInOrderLines(*journal, {"lockWait", "lockWait.close", "targetLockFailed E"});
    EXPECT_FALSE(engine->task);
}

TEST_F(HostedCopyTest, FailedSourceLockFallsBackToTheShadowCopyOrReportsTheLetter) {
    const s32 j = indexOfVolume('J');
    // Option 7 on: the volume is read through its shadow copy and verification must go.
    option(WizardOption::ShadowFallback, 1);
    option(WizardOption::Verify, 1);
    chooseHosted(CopyKind::Partition, j, -1, CopyKind::Disk, {2}, {});
    run->checkVolumes();
    startLocked();
    const VolumeLockResult& r = run->lockResult();
    EXPECT_TRUE(r.locksOk);
    EXPECT_TRUE(r.verifyConflict);
    EXPECT_TRUE(r.failedSourceLetters.empty());
    EXPECT_TRUE(hostHas("lock J failed"));
    EXPECT_EQ(hostLines("snapshot"), std::vector<std::string>{"snapshot J:\\ 1"});
    const Ref<Disk> forwarding = app->choice().sourceDisk;
    ASSERT_TRUE(forwarding);
    // The source is now another disk object that stands for the volume. It must keep J's size of
    // 8192 sectors, as the copy takes its length from there.
    EXPECT_NE(forwarding, DriveRegistry::at(static_cast<u32>(j)));
    EXPECT_EQ(forwarding->sectorCount(), 8192u);
    EXPECT_TRUE(app->run().verifyConflict);
    // The setup asks to go on without verification; its answer starts the copy.
    EXPECT_TRUE(journal->has("setupNotice 1"));
    // The conflict holds the copy back although the locks are in order; the engine gets its task
    // from setupCopy() below.
    EXPECT_FALSE(engine->task);
    EXPECT_EQ(pages().isOptionSet(WizardOption::Verify), 0u);
    {
        AppLock lock;
        app->setupCopy();
    }
    ASSERT_TRUE(engine->task);
    EXPECT_EQ(journal->starting("copy dev(8192)@whole").size(), 1u) << journal->starting("copy").front();

    // Option 7 off: the letter is reported and no shadow copy is made.
    journal->clear();
    host_->clearJournal();
    // Drops the first half's task, so that the last check speaks of the second run alone.
    engine->task = nullptr;
    option(WizardOption::ShadowFallback, 0);
    run->checkVolumes();
    startLocked();
    EXPECT_EQ(run->lockResult().failedSourceLetters, "J");
    EXPECT_FALSE(run->lockResult().locksOk);
    EXPECT_FALSE(run->lockResult().verifyConflict);
    EXPECT_TRUE(hostLines("snapshot").empty());
    EXPECT_TRUE(journal->has("sourceLockFailed J usedBlocks=0 2 1"));
    // The choice is back to the registry's own volume, not the forwarding disk that the first half
    // left there.
    EXPECT_EQ(app->choice().sourceDisk, DriveRegistry::at(static_cast<u32>(j)));
    EXPECT_FALSE(engine->task);
}

TEST_F(HostedCopyTest, DiskSourceWhoseVolumeCannotBeLockedIsReadThroughItsSnapshots) {
    option(WizardOption::ShadowFallback, 1);
    chooseHosted(CopyKind::Disk, 0, -1, CopyKind::Disk, {2}, {});
    run->checkVolumes();
    // The target is not to be locked, so the lock lines below all belong to disk 0's volumes, E
    // and F.
    startLocked(true, false);
    EXPECT_TRUE(run->lockResult().locksOk);
    // A source counts as locked when each of its volumes is either locked or read through a
    // snapshot: F has its lock, and the one snapshot makes up for E's failure.
    EXPECT_TRUE(run->lockResult().sourcesLocked);
    EXPECT_TRUE(run->lockResult().verifyConflict);
    EXPECT_EQ(hostLines("lock"), (std::vector<std::string>{"lock E failed", "lock F"}));
    EXPECT_EQ(hostLines("snapshot").size(), 1u);
    EXPECT_TRUE(logged("dep Volume letter = E"));
    EXPECT_TRUE(logged("dep Volume locked = false"));
    EXPECT_TRUE(logged("dep Volume locked = true"));
    EXPECT_NE(app->choice().sourceDisk, DriveRegistry::physical(0));
    EXPECT_TRUE(run->sourcesLocked());
}

TEST_F(HostedCopyTest, Fat32SystemVolumeTriesTheShadowCopyFirst) {
    const struct {
        u32 fallback;
        std::vector<std::string> locks;
        size_t snapshots;
    } cases[] = {
        {1, {}, 1},            // option 7 on: the snapshot, no lock at all
        {0, {"lock C"}, 0},    // without the fallback the lock is all there is
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.fallback);
        host_->clearJournal();
        option(WizardOption::ShadowFallback, k.fallback);
        // Kept off so that the snapshot taken first in the first case comes from C being the FAT32
        // system volume, not from this option.
        option(WizardOption::ShadowFirst, 0);
        chooseHosted(CopyKind::Disk, 1, -1, CopyKind::Disk, {2}, {});
        run->checkVolumes();
        startLocked(true, false);
        EXPECT_TRUE(run->lockResult().locksOk);
        EXPECT_EQ(hostLines("lock"), k.locks);
        EXPECT_EQ(hostLines("snapshot").size(), k.snapshots);
        // Reading through a snapshot rules out verification, so the conflict is expected exactly
        // in the case that makes one.
        EXPECT_EQ(run->lockResult().verifyConflict, k.snapshots == 1);
        {
            AppLock lock;
            // Hands back what this case holds, so that the next one can lock C afresh.
            app->updateHostDisks();
        }
    }
}

TEST_F(HostedCopyTest, ImagesAreNeverLocked) {
    const struct {
        u32 sk, tk;
        s32 source;
        std::vector<u32> targets;
        std::vector<s32> partitions;
        std::vector<std::string> dismounts;
    } cases[] = {
        // A backup of G's disk into F: only the source is locked; no target is handed back.
        {CopyKind::Disk, CopyKind::Image, 2, {0}, {1}, {}},
        // A restore from F's disk onto G's: only the target is locked.
        {CopyKind::Image, CopyKind::Disk, 0, {2}, {}, {"dismount G"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sk);
        host_->clearJournal();
        // An image source lies on partition 1 of disk 0, which is F; a disk source is chosen whole
        // with -1.
        chooseHosted(k.sk, k.source, k.sk == CopyKind::Image ? 1 : -1, k.tk, k.targets, k.partitions);
        run->checkVolumes();
        // Both locks are asked for, so F's absence from the journal comes from its side being an
        // image, not from the flags.
        startLocked();
        EXPECT_TRUE(run->lockResult().locksOk);
        EXPECT_EQ(hostLines("lock"), std::vector<std::string>{"lock G"});
        {
            AppLock lock;
            app->updateHostDisks();
        }
        EXPECT_EQ(hostLines("unlock"), std::vector<std::string>{"unlock G"});
        // Both cases lock and unlock G; the dismount tells them apart, as it belongs to a target
        // whose contents were replaced.
        EXPECT_EQ(hostLines("dismount"), k.dismounts);
    }
}

TEST_F(HostedCopyTest, ReportHandsTheDisksBackAndReleasesTheLocksInOrder) {
    // With the fallback on, the FAT32 system volume C would be read through a snapshot and never
    // appear among the locks.
    option(WizardOption::ShadowFallback, 0);
    chooseHosted(CopyKind::Disk, 1, -1, CopyKind::Disk, {2}, {});
    run->checkVolumes();
    startLocked();
    ASSERT_TRUE(run->lockResult().locksOk);
    ASSERT_TRUE(engine->task) << "the copy starts once everything is locked";
    // The target is locked before the source, and the host is told of the target disk once both
    // are held.
    EXPECT_EQ(host_->journal(), (std::vector<std::string>{"lock G", "lock C", "update W32_PHYS_BD2"}));
    host_->clearJournal();
    {
        AppLock lock;
        app->updateHostDisks();
    }
    // The dismount comes while G is still locked, so the host drops its old view of the volume
    // before others can use it. The locks then go in the reverse of the order they were taken,
    // between two updates of the disk.
    EXPECT_EQ(host_->journal(), (std::vector<std::string>{"update W32_PHYS_BD2", "dismount G", "unlock C", "unlock G",
                                                          "update W32_PHYS_BD2"}));
    // The log counts volumes from A, so the unlocked drives 2 and 6 are C and G, while "win drive
    // 2" is the physical disk.
    for (const char* line : {"Disk Update for win drive 2", "DISMOUNT for win log drive 6",
                             "UNLOCK for win log drive 2", "UNLOCK for win log drive 6", "UPDATE for win log drive 2"})
        EXPECT_TRUE(logged(line)) << line << "\n" << logText();
}

TEST_F(HostedCopyTest, LockedCopyOnTheEngineReachesTheHostAtTheReport) {
    Clock::useReal();
    {
        AppLock lock;
        // The wizard that SetUp began has to be shut down before begin() creates another one with
        // the real engine.
        app->shutdown();
    }
    begin({}, CopyEngine::real());
    host_->clearJournal();
    option(WizardOption::ShadowFallback, 0);
    option(WizardOption::CopyAll, 1);
    option(WizardOption::UsedBlocks, 1);
    chooseHosted(CopyKind::Disk, 1, -1, CopyKind::Disk, {2}, {});
    run->checkVolumes();
    startLocked();
    ASSERT_TRUE(run->lockResult().locksOk);
    EXPECT_TRUE(run->usedBlocks()) << "the locked source is read by used blocks";
    pollToEnd();
    EXPECT_TRUE(run->outcome()->copyCompleted);
    EXPECT_EQ(run->outcome()->readErrors + run->outcome()->writeErrors, 0u);
    const std::string source = dir_.file("disk1.img"), target = dir_.file("disk2.img");
    // Until the report the target's sector 0 is held back: the host sees no table there.
    EXPECT_EQ(tableOf(target), "");
    {
        AppLock lock;
        app->updateHostDisks();
    }
    // Guards the next comparison, which two empty tables would also pass.
    EXPECT_NE(tableOf(source), "");
    EXPECT_EQ(tableOf(target), tableOf(source));
    // Checked with the source's size: G had 8192 sectors before the copy, so a file system of
    // 69632 sectors at the same offset must have come from disk 1.
    const testkit::CommandResult fsck = testkit::checkFat(target, 2048 * 512, kSystemSectors * 512);
    EXPECT_TRUE(fsck.ok()) << fsck.describe();
    EXPECT_NE(testkit::fatRead(target, 2048 * 512, "::/NOTE.TXT").out.find("system volume's note"), std::string::npos);
    const std::vector<std::string> journal = host_->journal();
    // Compares the last five entries, those of the report; the locks taken at the start stand
    // before them.
    const std::vector<std::string> tail(journal.end() - 5, journal.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"update W32_PHYS_BD2", "dismount G", "unlock C", "unlock G",
                                               "update W32_PHYS_BD2"}));
}

TEST_F(HostedCopyTest, PageSetRequestsWaitForTheLockingToEnd) {
    chooseHosted(CopyKind::Disk, 1, -1, CopyKind::Disk, {2}, {});
    run->checkVolumes();
    {
        // The completion needs the application lock, which the test holds: the locking
        // run cannot end while the requests arrive.
        AppLock lock;
        app->startConfirmed(true, true);
        ASSERT_TRUE(run->isLocking());
        // Removes what the start itself recorded, so that any line found afterwards comes from the
        // requests.
        journal->clear();
        app->nextRequested();
        app->backRequested();
        app->startRequested();
        app->closeRequested();
        EXPECT_TRUE(journal->lines.empty()) << journal->lines.front();
        // A second start answer while the thread runs starts no second run.
        app->startConfirmed(true, true);
        EXPECT_TRUE(journal->lines.empty());
    }
    ASSERT_TRUE(run->waitForLocking(kThreadWaitMs));
    EXPECT_FALSE(run->isLocking());
    // One run locks G and C; a second one would have left more lines.
    EXPECT_EQ(hostLines("lock").size(), 2u);
    journal->clear();
    {
        AppLock lock;
        // The same request now has an effect, which shows that the silence above was due to the
        // locking.
        app->closeRequested();
    }
    EXPECT_FALSE(journal->lines.empty());
}

}  // namespace
