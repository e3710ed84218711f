// The hosted journeys on the Windows host stand-in: a copy of the live FAT32 volume E
// onto the backup disk's volume G through the wizard, read from E's shadow copy while
// the host goes on writing E, with the host calls (locks, snapshot, mount, dismount,
// unlocks) in their order; the shadow copy that turns verification off, the one that
// cannot be made, and the program started as the host's window server.
#include <atomic>
#include <fstream>
#include <mutex>

#include "app/journeys/tests/JourneyKit.h"
#include "runtime/gui/Keyboard.h"
#include "runtime/testkit/GateBlockDev.h"

namespace journey {
namespace {

constexpr const char* kShadow1 = "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1";

// A source volume of the journeys: its letter, registry row, live device, place on
// the source disk, the folder of its demo files and its file system.
struct LiveVolume {
    char letter;
    u32 drive;
    const char* device;
    Partition region;
    const char* files;
    bool ntfs;
    std::string path() const { return std::string(1, letter) + ":\\"; }
};
const LiveVolume kVolumeE{'E', HostDrive::VolumeE, "W32_VOL_BD4", kFat, "fat", false};
const LiveVolume kVolumeF{'F', HostDrive::VolumeF, "W32_VOL_BD5", kNtfs, "ntfs", true};

// What the user chooses besides the volumes: options 7 (a shadow copy when a source
// volume cannot be locked) and 8 (the shadow copy first), the used-blocks mode and
// verification.
struct CopyChoice {
    const LiveVolume* source = &kVolumeE;
    bool shadowFallback = true, shadowFirst = false, usedBlocks = false, verify = false;
};

// Sectors of a volume as the host writes them: each differs from the volume before.
struct SectorWrite {
    u64 lba;
    std::string bytes;
};

// Shuts the gate behind it at the first read of a sector, so that read and every later
// one wait there.
class Tripwire : public ForwardingBlockDev {
public:
    Tripwire(Ref<testkit::GateBlockDev> gate, u64 lba) : ForwardingBlockDev(gate), gate_(std::move(gate)), lba_(lba) {}
    u32 read(u64 lba, u32 count, void* dst) override {
        trip(lba, count);
        return ForwardingBlockDev::read(lba, count, dst);
    }
    u32 readToBuffer(u64 lba, u32 count, u32 offset) override {
        trip(lba, count);
        return ForwardingBlockDev::readToBuffer(lba, count, offset);
    }

private:
    void trip(u64 lba, u32 count) {
        if (lba != kIdentifyLba && lba <= lba_ && lba_ - lba < count && !tripped_.exchange(true)) gate_->shut();
    }
    const Ref<testkit::GateBlockDev> gate_;
    const u64 lba_;
    std::atomic<bool> tripped_{false};
};

class HostedJourney : public Journey {
protected:
    void TearDown() override {
        // A failed step must not leave the copy held at the gate.
        if (const Ref<testkit::GateBlockDev> g = gate()) g->open();
        Journey::TearDown();
    }

    // The hosted start with these lines in volume E's description.
    void beginWithVolumeE(const std::string& lines) {
        HostedSetup setup;
        setup.volumeE = lines;
        ASSERT_NO_FATAL_FAILURE(beginHosted(setup));
    }
    // What the host writes to the volume while the copy runs, made with the real tools
    // on a copy of it: a new file and changed bytes all over DATA.BIN.
    void prepareLiveWrites(const LiveVolume& v) {
        const std::string before = file("live-before.img"), after = file("live-after.img");
        ASSERT_TRUE(testkit::extractRegion(file("source.img"), v.region.offset(), v.region.bytes(), before));
        ASSERT_TRUE(testkit::extractRegion(file("source.img"), v.region.offset(), v.region.bytes(), after));
        const std::string data = hostFile(demoFile(v, "DATA.BIN"));
        liveData_ = data;
        for (size_t at = 100; at < liveData_.size(); at += 4096) liveData_[at] = static_cast<char>(~liveData_[at]);
        std::ofstream(file("DATA.BIN"), std::ios::binary) << liveData_;
        std::ofstream(file("LIVE.TXT")) << liveText_;
        for (const char* name : {"DATA.BIN", "LIVE.TXT"}) ASSERT_NO_FATAL_FAILURE(copyIn(v, after, name));
        const std::string old = hostFile(before), now = hostFile(after);
        ASSERT_EQ(old.size(), now.size());
        for (u64 lba = 0; lba * 512 < now.size(); ++lba) {
            if (old.compare(lba * 512, 512, now, lba * 512, 512) != 0) liveWrites_.push_back({lba, now.substr(lba * 512, 512)});
        }
        ASSERT_FALSE(liveWrites_.empty());
        // DATA.BIN's last sector: only the copy reads it (a probe of the volume reads
        // its start and its own structures, never a file's data).
        const size_t first = old.find(data.substr(0, 512));
        ASSERT_NE(first, std::string::npos);
        ASSERT_EQ(old.compare(first, data.size(), data), 0) << "DATA.BIN is not in one piece";
        dataEndLba_ = (first + data.size()) / 512 - 1;
    }
    std::string demoFile(const LiveVolume& v, const std::string& name) { return file("files/") + v.files + "/" + name; }
    // The file of this folder put into the volume image with the file system's tool.
    void copyIn(const LiveVolume& v, const std::string& image, const std::string& name) {
        if (!v.ntfs) {
            ASSERT_TRUE(testkit::fatCopyIn(image, 0, file(name), "::/" + name));
            return;
        }
        const testkit::CommandResult r = testkit::runTool({"ntfscp", "-q", "-f", image, file(name), name});
        ASSERT_TRUE(r.ok()) << r.describe();
    }
    // The host writes the volume through its live volume device, as any program on it would.
    void writeLiveVolume(const LiveVolume& v) {
        const Ref<BlockDev> live = BlockDev::create(v.device);
        ASSERT_TRUE(live);
        for (const SectorWrite& w : liveWrites_) ASSERT_EQ(live->write(w.lba, 1, w.bytes.data()), 1u) << w.lba;
    }
    // A volume of kind v at region p of an image: the checker's verdict, a file read
    // back, the root folder's listing.
    static testkit::CommandResult check(const LiveVolume& v, const std::string& image, const Partition& p) {
        return v.ntfs ? testkit::checkNtfs(image, p.offset(), p.bytes()) : testkit::checkFat(image, p.offset(), p.bytes());
    }
    static std::string readBack(const LiveVolume& v, const std::string& image, const Partition& p, const std::string& name) {
        return v.ntfs ? ntfsFile(image, p, name) : fatFile(image, p, name);
    }
    static std::string rootListing(const LiveVolume& v, const std::string& image, const Partition& p) {
        if (!v.ntfs) return testkit::fatList(image, p.offset(), "::/").out;
        testkit::TempDir scratch;
        const std::string part = scratch.file("volume.img");
        EXPECT_TRUE(testkit::extractRegion(image, p.offset(), p.bytes(), part));
        const testkit::CommandResult r = testkit::runTool({"ntfsls", part});
        EXPECT_TRUE(r.ok()) << r.describe();
        return r.out;
    }

    // Every shadow copy the host mounts from now on is read through a gate that holds
    // the first read of sector lba of the volume, and every later one.
    void gateShadowCopies(u64 lba) {
        host()->wrapMounts([this, lba](Ref<BlockDev> shadow) -> Ref<BlockDev> {
            const Ref<testkit::GateBlockDev> g = testkit::GateBlockDev::create(std::move(shadow));
            std::lock_guard lock(gateMutex_);
            gate_ = g;
            return makeRef<Tripwire>(g, lba);
        });
    }
    Ref<testkit::GateBlockDev> gate() {
        std::lock_guard lock(gateMutex_);
        return gate_;
    }

    // Up to the ready page: a partition copy of the chosen volume into volume G with these
    // choices (options 7 and 8 in the advanced options).
    void chooseVolumeCopy(const CopyChoice& choice) {
        ASSERT_NO_FATAL_FAILURE(passCopyType(2, 2));
        {
            AppLock lock;
            pages().partitionPage(false)->selectPartition(static_cast<s32>(choice.source->drive), -1);
        }
        ui()->waitIdle();
        shot("source-volume");
        ASSERT_TRUE(clickNext());
        {
            AppLock lock;
            pages().partitionPage(true)->selectPartition(HostDrive::VolumeG, -1);
        }
        ui()->waitIdle();
        shot("target-volume");
        ASSERT_TRUE(clickNext());
        if (choice.verify) {
            ASSERT_TRUE(clickText("Verify"));
        }
        if (choice.usedBlocks) {
            Ref<Comp> sievra;
            {
                AppLock lock;
                sievra = pages().optionsPage()->usedBlocksButton();
            }
            ASSERT_TRUE(ui()->click(sievra));
            AppLock lock;
            ASSERT_EQ(pages().isOptionSet(WizardOption::UsedBlocks), 1u);
        }
        Ref<Comp> advanced;
        {
            AppLock lock;
            advanced = pages().optionsPage()->advancedButton();
        }
        ASSERT_TRUE(ui()->click(advanced));
        for (const auto& [id, wanted] : {std::pair{WizardOption::ShadowFallback, choice.shadowFallback},
                                         std::pair{WizardOption::ShadowFirst, choice.shadowFirst}}) {
            Ref<Comp> box;
            bool now = false;
            {
                AppLock lock;
                box = pages().optionsPage()->advanced()->box(id);
                ASSERT_TRUE(box);
                now = pages().isOptionSet(id) != 0;
            }
            if (now != wanted) {
                ASSERT_TRUE(ui()->click(box));
            }
            AppLock lock;
            ASSERT_EQ(pages().isOptionSet(id) != 0, wanted) << "option " << id;
        }
        shot("advanced-options");
        ASSERT_TRUE(ui()->pressCode(KeyCode::Escape));
        ASSERT_TRUE(clickNext());
        shot("ready");
        ASSERT_TRUE(clickAction());
        if (topWindowText().find("Resize partitions") != std::string::npos) {
            ASSERT_TRUE(press("Copy without resizing"));
        }
    }
    // From the copy's end: the MBR question skipped, up to the report.
    void toReport() {
        ASSERT_TRUE(waitFor([this] { return app()->run().copyTask && app()->run().copyTask->finished(); }));
        ASSERT_TRUE(waitFor([this] { return ui()->app()->windows().size() > 1; }));
        if (topWindowText().find("MBR update") != std::string::npos) {
            ASSERT_TRUE(press("Skip"));
        }
        ASSERT_TRUE(waitFor([this] { return topWindowText().find("Copy report") != std::string::npos; }));
        shot("report");
    }

    // The program's log holds these lines in this order (others between them).
    void expectLogInOrder(const std::vector<std::string>& lines) {
        const std::string log = hostFile(file("root/logs/vantora.log"));
        size_t at = 0;
        for (const std::string& l : lines) {
            const size_t found = log.find(l + "\n", at);
            ASSERT_NE(found, std::string::npos) << "log line missing or out of order: " << l << "\n" << log;
            at = found + l.size();
        }
    }
    // The journal's lines from `from` on, as the host recorded them.
    std::vector<std::string> journalFrom(size_t from) {
        const std::vector<std::string> j = host()->journal();
        return {j.begin() + static_cast<std::ptrdiff_t>(std::min(from, j.size())), j.end()};
    }
    // Where the copy lies on the backup disk: at G's start, as large as the source
    // volume (copied without resizing; an NTFS keeps its spare boot sector at its end).
    Partition copyOnTarget(const LiveVolume& v) {
        return {partitionsOf(file("backup.img")).at(0).start, v.region.sectors};
    }
    // Volume G of the backup disk: checker clean, holding the source volume's demo files.
    void expectTargetHoldsTheDemoVolume(const LiveVolume& v = kVolumeE) {
        const Partition g = copyOnTarget(v);
        const testkit::CommandResult fsck = check(v, file("backup.img"), g);
        EXPECT_TRUE(fsck.ok()) << fsck.describe();
        std::vector<std::string> names = {"README.TXT", "DATA.BIN"};
        if (!v.ntfs) names.push_back("DOCS/NOTE.TXT");
        for (const std::string& name : names)
            EXPECT_EQ(readBack(v, file("backup.img"), g, name), hostFile(demoFile(v, name))) << name;
    }

    void copyWhileTheHostWrites(const LiveVolume& v, bool usedBlocks);

    std::vector<SectorWrite> liveWrites_;
    u64 dataEndLba_ = 0;
    std::string liveData_;
    const std::string liveText_ = "written on the live volume while it was copied\n";
    std::mutex gateMutex_;
    Ref<testkit::GateBlockDev> gate_;
};

// A copy of the in-use volume v onto G, every sector or its used blocks, held at the
// gate while the host writes v.
void HostedJourney::copyWhileTheHostWrites(const LiveVolume& v, bool usedBlocks) {
    // v is in use: the host refuses its lock.
    HostedSetup setup;
    (v.ntfs ? setup.volumeF : setup.volumeE) = "lockFails = 1\n";
    ASSERT_NO_FATAL_FAILURE(beginHosted(setup));
    ASSERT_NO_FATAL_FAILURE(prepareLiveWrites(v));
    CopyChoice choice;
    choice.source = &v;
    choice.usedBlocks = usedBlocks;
    ASSERT_NO_FATAL_FAILURE(chooseVolumeCopy(choice));
    // The copy is held where it reads DATA.BIN's end: what it read before is copied,
    // that end and everything after it are not.
    gateShadowCopies(dataEndLba_);
    host()->clearJournal();
    shot("confirm");
    ASSERT_TRUE(press("Start copy")) << screenText();
    ASSERT_TRUE(waitFor([this] { return gate() && gate()->held() > 0; })) << "the copy never read the shadow copy";
    {
        AppLock lock;
        ASSERT_TRUE(app()->run().copyTask && !app()->run().copyTask->finished()) << "held before the copy ran";
        EXPECT_TRUE(app()->run().verifyConflict);
    }
    shot("copying");
    ASSERT_NO_FATAL_FAILURE(writeLiveVolume(v));
    gate()->open();
    ASSERT_NO_FATAL_FAILURE(toReport());
    const std::string report = topWindowText();
    for (const char* line : {"The copy was completed without errors.", "#1 Demo Source (66 MB)", "#3 Demo Backup (100 MB)"})
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    // The shadow copy counts as a locked source: the used-blocks mode is kept.
    EXPECT_NE(screenText().find(usedBlocks ? "Sievra=on" : "Sievra=off"), std::string::npos) << screenText();

    // The target volumes locked first; every volume of the source disk tried, the
    // refusal met with the in-use volume's shadow copy (the other one, locked, stays
    // out of the set); at the report the target disk updated, its volume dismounted,
    // the locks released, the disk updated again.
    const std::string other = v.ntfs ? "E" : "F";
    const std::vector<std::string> atReport = host()->journal();
    EXPECT_EQ(atReport, (std::vector<std::string>{"lock G", v.ntfs ? "lock E" : "lock E failed",
                                                  v.ntfs ? "lock F failed" : "lock F", "snapshot " + v.path() + " 1",
                                                  std::string("mount ") + kShadow1 + " VSS" + v.path(),
                                                  "update W32_PHYS_BD2", "dismount G", "unlock " + other, "unlock G",
                                                  "update W32_PHYS_BD2"}));
    // Each volume of the source disk: locked or not, then in the snapshot set or not.
    const auto locked = [&](char letter) { return letter == v.letter ? "false" : "true"; };
    const auto inSet = [&](char letter) {
        return letter == v.letter ? "Volume added to snapshot set" : "Volume locked = true";
    };
    expectLogInOrder({"make write lock for destination drives", "Lock Volume = 71", "make read lock for source drives",
                      "dep Volume letter = E", std::string("dep Volume locked = ") + locked('E'),
                      "dep Volume letter = F", std::string("dep Volume locked = ") + locked('F'), "Make VSS DISK",
                      "Volumes overlaps = E", inSet('E'), "Volumes overlaps = F", inSet('F'),
                      "w32volumeShadow: w32Path = " + v.path(),
                      std::string("w32volumeShadow: w32VssPath = ") + kShadow1, "w32volumeShadow: mounted",
                      "Disk Update for win drive 2", "DISMOUNT for win log drive 6", "UNLOCK for win log drive 4",
                      "UNLOCK for win log drive 5", "UNLOCK for win log drive 6", "UPDATE for win log drive 2"});

    // G holds v as the snapshot froze it: clean, the demo files, none of the later writes.
    ASSERT_NO_FATAL_FAILURE(expectTargetHoldsTheDemoVolume(v));
    const std::string listed = rootListing(v, file("backup.img"), copyOnTarget(v));
    EXPECT_NE(listed.find("DATA"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("LIVE"), std::string::npos) << listed;
    // v has the host's writes.
    const testkit::CommandResult fsckLive = check(v, file("source.img"), v.region);
    EXPECT_TRUE(fsckLive.ok()) << fsckLive.describe();
    EXPECT_EQ(readBack(v, file("source.img"), v.region, "DATA.BIN"), liveData_);
    EXPECT_EQ(readBack(v, file("source.img"), v.region, "LIVE.TXT"), liveText_);

    // Quitting stops the host's drive administration, which ends the shadow copy, and
    // tells the host the program has ended.
    ASSERT_TRUE(press("Quit"));
    EXPECT_EQ(journalFrom(atReport.size()), (std::vector<std::string>{"stop", "release 1", "end"}));
}

TEST_F(HostedJourney, Fat32VolumeInUseIsCopiedSectorBySectorFromItsShadowCopyWhileTheHostWritesIt) {
    copyWhileTheHostWrites(kVolumeE, false);
}

TEST_F(HostedJourney, Fat32VolumeInUseIsCopiedByUsedBlocksFromItsShadowCopyWhileTheHostWritesIt) {
    copyWhileTheHostWrites(kVolumeE, true);
}

TEST_F(HostedJourney, NtfsVolumeInUseIsCopiedByUsedBlocksFromItsShadowCopyWhileTheHostWritesIt) {
    copyWhileTheHostWrites(kVolumeF, true);
}

TEST_F(HostedJourney, ShadowCopyTurnsVerificationOffAndSaysSo) {
    ASSERT_NO_FATAL_FAILURE(beginWithVolumeE("lockFails = 1\n"));
    CopyChoice choice;
    choice.verify = true;
    ASSERT_NO_FATAL_FAILURE(chooseVolumeCopy(choice));
    {
        AppLock lock;
        ASSERT_EQ(pages().isOptionSet(WizardOption::Verify), 1u);
    }
    ASSERT_TRUE(press("Start copy")) << screenText();
    ASSERT_TRUE(waitFor([this] { return topWindowText().find("Verification switched off") != std::string::npos; }));
    shot("verification-off");
    EXPECT_NE(topWindowText().find("The source is read through a shadow copy."), std::string::npos) << topWindowText();
    {
        AppLock lock;
        EXPECT_FALSE(app()->run().copyTask) << "the copy started before the notice was answered";
        EXPECT_EQ(pages().isOptionSet(WizardOption::Verify), 0u);
    }
    ASSERT_TRUE(press("Continue"));
    ASSERT_NO_FATAL_FAILURE(toReport());
    const std::string report = topWindowText();
    EXPECT_NE(report.find("The copy was completed without errors."), std::string::npos) << report;
    EXPECT_NE(report.find("The target was not verified."), std::string::npos) << report;
    // The selection summary says what was done.
    EXPECT_NE(screenText().find("Verify=off"), std::string::npos) << screenText();
    expectTargetHoldsTheDemoVolume();
}

TEST_F(HostedJourney, ShadowCopyTriedFirstThatCannotBeMadeGivesWayToTheLocks) {
    ASSERT_NO_FATAL_FAILURE(beginWithVolumeE("snapshotFails = 1\n"));
    CopyChoice choice;
    choice.shadowFirst = true;
    ASSERT_NO_FATAL_FAILURE(chooseVolumeCopy(choice));
    host()->clearJournal();
    ASSERT_TRUE(press("Start copy")) << screenText();
    ASSERT_NO_FATAL_FAILURE(toReport());
    EXPECT_NE(topWindowText().find("The copy was completed without errors."), std::string::npos) << topWindowText();
    {
        AppLock lock;
        EXPECT_FALSE(app()->run().verifyConflict);
    }
    // One set for both volumes of the source disk, refused at E; then both locked.
    EXPECT_EQ(host()->journal(), (std::vector<std::string>{"lock G", "snapshot E:\\ failed", "lock E", "lock F",
                                                           "update W32_PHYS_BD2", "dismount G", "unlock E", "unlock F",
                                                           "unlock G", "update W32_PHYS_BD2"}));
    expectLogInOrder({"Make VSS DISK", "Volume added to snapshot set", "dep Volume letter = E", "dep Volume locked = true",
                      "dep Volume letter = F", "dep Volume locked = true"});
    expectTargetHoldsTheDemoVolume();
}

TEST_F(HostedJourney, VolumeInUseWithoutAShadowCopyAsksBeforeCopyingUnlocked) {
    ASSERT_NO_FATAL_FAILURE(beginWithVolumeE("lockFails = 1\nsnapshotFails = 1\n"));
    const std::string targetBefore = hostFile(file("backup.img"));
    ASSERT_NO_FATAL_FAILURE(chooseVolumeCopy({}));
    host()->clearJournal();
    ASSERT_TRUE(press("Start copy")) << screenText();
    ASSERT_TRUE(waitFor([this] { return topWindowText().find("Volumes in use") != std::string::npos; }));
    shot("in-use");
    const std::string question = topWindowText();
    for (const char* line : {"Volume E: is in use and cannot be locked.", "Close every program that uses these volumes,",
                             "Try again", "Continue without lock", "Cancel"})
        EXPECT_NE(question.find(line), std::string::npos) << line << "\n" << question;
    EXPECT_EQ(host()->journal(),
              (std::vector<std::string>{"lock G", "lock E failed", "lock F", "snapshot E:\\ failed"}));
    {
        AppLock lock;
        EXPECT_FALSE(app()->run().copyTask) << "a copy started with its source unprotected";
    }

    // Cancel: nothing is copied.
    ASSERT_TRUE(press("Cancel"));
    ui()->waitIdle();
    EXPECT_TRUE(hostFile(file("backup.img")) == targetBefore) << "the target was written";

    // Once more, and on without the lock: the copy reads the live disk.
    ASSERT_TRUE(clickAction());
    if (topWindowText().find("Resize partitions") != std::string::npos) {
        ASSERT_TRUE(press("Copy without resizing"));
    }
    ASSERT_TRUE(press("Start copy")) << screenText();
    ASSERT_TRUE(waitFor([this] { return topWindowText().find("Volumes in use") != std::string::npos; }));
    ASSERT_TRUE(press("Continue without lock"));
    ASSERT_NO_FATAL_FAILURE(toReport());
    EXPECT_NE(topWindowText().find("The copy was completed without errors."), std::string::npos) << topWindowText();
    expectLogInOrder({"dep Volume letter = E", "dep Volume locked = false", "Make VSS DISK",
                      "w32volumeShadow: w32Path = E:\\", "Disk Update for win drive 2"});
    expectTargetHoldsTheDemoVolume();
}

TEST_F(HostedJourney, RunAsTheHostsWindowServerTheProgramOnlySaysItCannotAndEnds) {
    HostedSetup setup;
    setup.host = "windowServer = 1\n";
    ASSERT_NO_FATAL_FAILURE(beginHosted(setup));
    ui()->waitIdle();
    shot("window-server");
    const std::string notice = topWindowText();
    EXPECT_NE(notice.find("This program cannot run as the Windows desktop."), std::string::npos) << notice;
    EXPECT_EQ(screenText().find("OK\n"), std::string::npos) << "the start-up notice is shown too";
    const size_t before = host()->journal().size();
    ASSERT_TRUE(press("Quit"));
    EXPECT_NE(screenText().find("The program has ended"), std::string::npos) << screenText();
    const std::vector<std::string> after = journalFrom(before);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front(), "stop");
    EXPECT_EQ(after.back(), "end");
}

}  // namespace
}  // namespace journey
