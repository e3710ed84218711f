// Copies of partitioned disk images made with the real tools, checked with the real
// tools; the copy list that preparation builds for such disks; the area analysis.
#include "engine/copy/tests/CopyTestKit.h"
#include "engine/copy/tests/DiskImageKit.h"

#include <regex>

#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/io/RuntimeConfig.h"
#include "runtime/testkit/GateBlockDev.h"

using namespace copytest;
using L = copytest::DiskLayout;

namespace {

// The source image is built once and shared by all tests of the suite, which open it read-only.
// They also share one directory, so each test needs its own prefix for its target files.
class DiskCopyTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir;
        image_ = new std::string(dir_->file("disk.img"));
        // The outcome is kept rather than asserted here, so that SetUp can fail each test with a
        // clear message.
        built_ = buildDiskImage(*dir_, *image_);
    }
    static void TearDownTestSuite() {
        delete image_;
        delete dir_;
    }
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs against a
    // half-built image.
    void SetUp() override { ASSERT_TRUE(built_) << "the disk image could not be built"; }

    // Each call opens the image anew, so a task, an area analysis and a later comparison do not
    // share one device object.
    static Ref<FileBlockDev> openSource() {
        FileBlockDev::Settings ro;
        ro.readOnly = true;
        return FileBlockDev::open(*image_, ro);
    }
    // n zeroed target files of the source's size.
    static std::vector<std::string> makeTargets(const std::string& prefix, u32 n, u64 sectors = L::kSectors) {
        std::vector<std::string> paths;
        for (u32 i = 0; i < n; ++i) {
            paths.push_back(dir_->file(prefix + std::to_string(i) + ".img"));
            EXPECT_TRUE(testkit::makeSparseFile(paths.back(), L::bytes(sectors)));
        }
        return paths;
    }
    static std::vector<Ref<BlockDev>> openAll(const std::vector<std::string>& paths) {
        std::vector<Ref<BlockDev>> devs;
        for (const std::string& p : paths) devs.push_back(FileBlockDev::open(p));
        return devs;
    }
    static std::string fileOf(const std::string& name) { return dir_->file(name); }

    static testkit::TempDir* dir_;
    static std::string* image_;
    static bool built_;
};
testkit::TempDir* DiskCopyTest::dir_ = nullptr;
std::string* DiskCopyTest::image_ = nullptr;
bool DiskCopyTest::built_ = false;

// The copy list with adjacent ranges joined.
std::set<std::pair<u64, u64>> rangesOf(const CopyRangeSet& set) {
    std::set<std::pair<u64, u64>> out;
    std::pair<u64, u64> run{1, 0};
    for (const CopyRange& r : set) {
        if (run.first <= run.second && r.first == run.second + 1) {
            run.second = r.last;
            continue;
        }
        if (run.first <= run.second) out.insert(run);
        run = {r.first, r.last};
    }
    if (run.first <= run.second) out.insert(run);
    return out;
}

// The entries of sfdisk's dump, without the image's name.
std::string tableOf(const std::string& image) {
    std::string dump = testkit::sfdiskDump(image).out;
    // Each entry of the dump starts with the image's path, which would make equal tables of two
    // files differ. Every pass removes one occurrence, so the loop ends when none is left.
    for (size_t at; (at = dump.find(image)) != std::string::npos;) dump.erase(at, image.size());
    // The header ends at the first blank line; what is compared starts there, so header fields
    // such as the label-id play no part.
    const size_t body = dump.find("\n\n");
    return body == std::string::npos ? dump : dump.substr(body);
}

TEST_F(DiskCopyTest, CopyingEverythingToThreeTargetsGivesThreeIdenticalDisks) {
    // Snapshot taken before the copy, so the last check can show that the source file kept its
    // contents.
    const std::string before = readFile(*image_);
    const std::vector<std::string> paths = makeTargets("all", 3);
    // The two flags before the final 0 ask for a sector-by-sector copy and for the whole disk with
    // its free space. Both are needed for cmp to find the targets identical to the image, since
    // either kind of skipped sector would stay zero.
    Ref<CopyTask> task = MultiSievraTask::create(whole(openSource()), media(openAll(paths)), 0x80000, false, true,
                                                 true, nullptr, true, true, 0);
    ASSERT_TRUE(task);
    ASSERT_TRUE(runToEnd(task));
    EXPECT_TRUE(task->copyCompleted() && task->verifyCompleted());
    EXPECT_EQ(task->resultCode(), 0u);
    EXPECT_EQ(task->verifyErrors() + task->writeErrors() + task->readErrors(), 0u);
    for (const std::string& p : paths) {
        testkit::CommandResult r = testkit::runTool({"cmp", *image_, p});
        EXPECT_TRUE(r.ok()) << r.describe();
    }
    EXPECT_EQ(readFile(*image_), before) << "the source is only read";
}

TEST_F(DiskCopyTest, UsedBlocksCopyOntoZeroedTargetsLeavesSoundFileSystems) {
    const std::vector<std::string> paths = makeTargets("used", 2);
    // With both flags false, free space is left out and stays zero on the targets. The targets
    // therefore need not equal the image byte for byte, and the file systems are judged by their
    // own checkers and by the files they hold.
    Ref<CopyTask> task = MultiSievraTask::create(whole(openSource()), media(openAll(paths)), 0x80000, true, true, true,
                                                 nullptr, false, false, 0);
    ASSERT_TRUE(runToEnd(task));
    EXPECT_TRUE(task->copyCompleted() && task->verifyCompleted());
    EXPECT_EQ(task->verifyErrors(), 0u);
    // The count must be more than 12000 sectors, about 6 MB, below the disk size; a copy that
    // ignored the file system's allocation data would exceed it.
    EXPECT_LT(task->sectorsWritten(0), L::kSectors - 12000) << "the FAT volume's free space is skipped";
    for (const std::string& p : paths) {
        SCOPED_TRACE(p);
        testkit::CommandResult fat = testkit::checkFat(p, L::bytes(L::kFatStart), L::bytes(L::kFatSize));
        EXPECT_TRUE(fat.ok()) << fat.describe();
        EXPECT_EQ(testkit::fatRead(p, L::bytes(L::kFatStart), "::/FAT1.BIN").out, readFile(fileOf("fat1.bin")));
        EXPECT_EQ(testkit::fatRead(p, L::bytes(L::kFatStart), "::/FAT2.BIN").out, readFile(fileOf("fat2.bin")));
        testkit::CommandResult ext = testkit::checkExt(p, L::bytes(L::kExtStart), L::bytes(L::kExtSize));
        EXPECT_TRUE(ext.ok()) << ext.describe();
        testkit::CommandResult ntfs = testkit::checkNtfs(p, L::bytes(L::kNtfsStart), L::bytes(L::kNtfsSize));
        EXPECT_TRUE(ntfs.ok()) << ntfs.describe();

        // debugfs and ntfscat are given a file that holds just the volume, so each partition is
        // first cut out of the disk image.
        const std::string extVol = fileOf("ext.vol"), ntfsVol = fileOf("ntfs.out");
        ASSERT_TRUE(testkit::extractRegion(p, L::bytes(L::kExtStart), L::bytes(L::kExtSize), extVol));
        EXPECT_EQ(testkit::runTool({"debugfs", "-R", "cat /ext.bin", extVol}).out, readFile(fileOf("ext/ext.bin")));
        ASSERT_TRUE(testkit::extractRegion(p, L::bytes(L::kNtfsStart), L::bytes(L::kNtfsSize), ntfsVol));
        EXPECT_EQ(testkit::runTool({"ntfscat", ntfsVol, "/ntfs.bin"}).out, readFile(fileOf("ntfs.bin")));
        // The partition table and the extended boot record came along.
        EXPECT_EQ(tableOf(p), tableOf(*image_));
    }
}

// Lets the gated source's transfers through one at a time until one is held while
// the task is in the given state; false when the task ended first.
bool holdReadIn(testkit::GateBlockDev& gate, CopyTask& task, u32 state) {
    gate.shut();
    for (;;) {
        // Sampled before a transfer is released, so the wait at the end of the loop can tell that
        // a new one has arrived. Without that wait, the next round could see the transfer just
        // released and take it for a new one.
        const u64 arrived = gate.arrived();
        if (!eventually([&] { return gate.held() > 0 || task.finished(); })) return false;
        if (task.finished()) return false;
        // Checked while a transfer is held, so the state belongs to a task that is in the middle
        // of reading.
        if (task.state() == state) return true;
        gate.letThrough(1);
        if (!eventually([&] { return gate.arrived() > arrived || task.finished(); })) return false;
    }
}

// A used-blocks copy paused while it reads the source's file systems, or while it
// verifies, parks, and once resumed runs to its end with what an unpaused copy writes;
// the counters the copy screen polls reach the whole copy.
TEST_F(DiskCopyTest, AUsedBlocksCopyPausedWhilePreparingOrVerifyingCompletesOnResume) {
    // Target 0 takes the unpaused reference copy, targets 1 and 2 the copies paused in each of the
    // two states.
    const std::vector<std::string> paths = makeTargets("pause", 3);
    auto create = [&](Ref<BlockDev> source, const std::string& target) {
        return MultiSievraTask::create(whole(std::move(source)), media({FileBlockDev::open(target)}), 0x80000, false,
                                       true, true, nullptr, false, false, 0);
    };
    // The reference run supplies the expected sector counts and the target contents that the
    // paused runs are compared with.
    Ref<CopyTask> reference = create(openSource(), paths[0]);
    ASSERT_TRUE(runToEnd(reference));
    ASSERT_TRUE(reference->copyCompleted() && reference->verifyCompleted());

    const u32 states[] = {kTaskStatePreparing, kTaskStateVerifying};
    for (u32 i = 0; i < 2; ++i) {
        SCOPED_TRACE(states[i] == kTaskStatePreparing ? "paused while preparing" : "paused while verifying");
        Ref<testkit::GateBlockDev> gate = testkit::GateBlockDev::create(openSource());
        Ref<CopyTask> task = create(gate, paths[i + 1]);
        // The test needs waitingForResume to know that the task has really stopped, and it reaches
        // it through the implementation class.
        auto* impl = dynamic_cast<MultiSievraTaskImpl*>(task.get());
        ASSERT_TRUE(impl);
        // Shut before the start, so that even the first read of preparation is caught and the task
        // cannot run past the wanted state.
        gate->shut();
        task->start();
        ASSERT_TRUE(holdReadIn(*gate, *task, states[i]));
        // The pause is requested while a read is held, and then the gate opens. That read can
        // finish, and the task has to notice the request by itself afterwards.
        task->pause();
        gate->open();
        ASSERT_TRUE(eventually([&] { return impl->waitingForResume() > 0; })) << "the paused copy parks";
        // Parking must not change the reported state, nor count as the end of the task.
        EXPECT_EQ(task->state(), states[i]);
        EXPECT_FALSE(task->finished());
        const u64 readsWhilePaused = gate->arrived();
        // With the gate shut again, a transfer started by the paused task would be held and show
        // up in the count. The gate has to be opened before resume, or the task would block on its
        // next read.
        gate->shut();
        EXPECT_EQ(gate->held(), 0u) << "no transfer runs while paused";
        gate->open();
        task->resume();
        ASSERT_TRUE(enginetest::waitForEnd(task));
        EXPECT_GT(gate->arrived(), readsWhilePaused) << "the resumed copy reads on";
        EXPECT_TRUE(task->copyCompleted() && task->verifyCompleted());
        EXPECT_EQ(task->resultCode(), 0u);
        EXPECT_EQ(task->verifyErrors() + task->verifyReadErrors() + task->writeErrors() + task->readErrors(), 0u);
        EXPECT_EQ(task->sectorsToCopy(), reference->sectorsToCopy());
        EXPECT_EQ(task->sectorsCopied(), task->sectorsToCopy()) << "the polled count reaches the whole copy";
        EXPECT_EQ(task->sectorsWritten(0), reference->sectorsWritten(0));
        // Whole files can be compared here because both targets began as zeros and the same
        // sectors were skipped on each.
        testkit::CommandResult same = testkit::runTool({"cmp", paths[0], paths[i + 1]});
        EXPECT_TRUE(same.ok()) << same.describe();
    }
}

TEST_F(DiskCopyTest, PreparationListsTheVolumesBootRecordsAndOnWholeDisksTheFreeSpace) {
    for (bool wholeDisk : {false, true}) {
        SCOPED_TRACE(wholeDisk ? "whole disk" : "partitions only");
        Ref<MemoryBlockDev> target = MemoryBlockDev::create(L::kSectors);
        ListTask::Options o;
        // With usedOnly off, a volume is listed as a whole, so the expected ranges follow from the
        // partition layout alone and not from what the files occupy. No extents are passed, so the
        // task probes the real file systems.
        o.usedOnly = false;
        o.wholeDisk = wholeDisk;
        o.verify = false;
        Ref<ListTask> task = ListTask::create(whole(openSource()), media({target}), o);
        ASSERT_TRUE(runToEnd(task));
        // Joining makes the result independent of how preparation splits a range. Sectors 0 to the
        // end of the FAT volume become one range because the boot area ends right where that
        // volume starts.
        const auto ranges = rangesOf(task->copyList());
        // Joined: boot area and FAT volume; NTFS volume; extended boot record and ext volume.
        const std::set<std::pair<u64, u64>> expected =
            wholeDisk ? std::set<std::pair<u64, u64>>{{0, L::kSectors - 1}}
                      : std::set<std::pair<u64, u64>>{{0, L::kFatStart + L::kFatSize - 1},
                                                      {L::kNtfsStart, L::kNtfsStart + L::kNtfsSize - 1},
                                                      {L::kExtendedStart, L::kExtStart + L::kExtSize - 1}};
        EXPECT_EQ(ranges, expected);
    }
}

TEST_F(DiskCopyTest, AreaAnalysisDescribesBootAreaVolumesGapsAndTrailingSectors) {
    Ref<AreaList> areas = MultiSievraTask::analyzeAreas(whole(openSource()));
    // A null name or fs means that the value is not checked for that row.
    struct Want {
        const char* name;
        u32 kind;
        u64 start, size;
        const char* fs;
        u32 flags;
    };
    // The rows follow the disk from sector 0 to its end, each starting where the one before stops.
    // The extended boot record lies within the gap before the ext volume and gets no row of its
    // own.
    const Want want[] = {
        {"Boot Area", AreaInfo::kBootArea, 0, L::kFatStart, "", 0},
        {"COPYFAT", AreaInfo::kVolume, L::kFatStart, L::kFatSize, "FAT16", AreaInfo::kBootable},
        {"Gap", AreaInfo::kGap, L::kFatStart + L::kFatSize, L::kNtfsStart - L::kFatStart - L::kFatSize, "", 0},
        {nullptr, AreaInfo::kVolume, L::kNtfsStart, L::kNtfsSize, nullptr, 0},
        {"Gap", AreaInfo::kGap, L::kNtfsStart + L::kNtfsSize, L::kExtStart - L::kNtfsStart - L::kNtfsSize, "", 0},
        {nullptr, AreaInfo::kVolume, L::kExtStart, L::kExtSize, nullptr, 0},
        {"Trailing sectors", AreaInfo::kGap, L::kExtStart + L::kExtSize, L::kSectors - L::kExtStart - L::kExtSize, "", 0},
    };
    // Fatal on purpose: the loop below indexes both lists with the same i.
    ASSERT_EQ(areas->size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        const AreaInfo& a = (*areas)[i];
        if (want[i].name) {
            EXPECT_EQ(sv(a.name), want[i].name);
        }
        if (want[i].fs) {
            EXPECT_EQ(sv(a.fileSystemName), want[i].fs);
        }
        EXPECT_EQ(a.kind, want[i].kind);
        EXPECT_EQ(a.startSector, want[i].start);
        EXPECT_EQ(a.flags, want[i].flags);
        // Analysis asks for no resizing; a caller who wants it fills in targetSizes, as grownAreas
        // does.
        EXPECT_TRUE(a.targetSizes.empty());
        // A volume reports kUnchanged as its new size, while the boot area and the gaps carry
        // their real size there.
        if (a.kind == AreaInfo::kVolume) {
            EXPECT_EQ(a.newSize, AreaInfo::kUnchanged);
            EXPECT_EQ(a.minimumSize, a.currentSize);
        } else {
            EXPECT_EQ(a.currentSize, want[i].size);
            EXPECT_EQ(a.newSize, want[i].size);
            EXPECT_TRUE(a.volumeId.empty());
        }
    }
    // Entry 1 is the FAT volume, right after the boot area; its serial number is a 32-bit value,
    // hence 4 bytes.
    EXPECT_EQ((*areas)[1].volumeId.size(), 4u) << "the FAT serial number";
}

TEST_F(DiskCopyTest, MediaOpenAsTheirPartitionOrFromTheirStart) {
    Ref<FileBlockDev> dev = openSource();
    struct Case {
        const char* name;
        u64 start;
        u64 expectedFirst, expectedCount;
    };
    // A start that matches a partition gives a window of that partition's size. A start that
    // matches none gives everything from there to the end of the device: 100 leaves kSectors - 100
    // sectors.
    const Case cases[] = {
        {"whole device", Medium::kWholeDevice, 0, L::kSectors},
        {"a partition found by its start", L::kNtfsStart, L::kNtfsStart, L::kNtfsSize},
        {"a logical partition", L::kExtStart, L::kExtStart, L::kExtSize},
        {"a start that no partition has", 100, 100, L::kSectors - 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<BlockDev> w = MultiSievraTask::openMedium(Medium::create(dev, c.start, str("m")), false);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->sectorCount(), c.expectedCount);
        // Sector 0 of the opened medium must be the expected first sector of the device, so a
        // window with the right size but the wrong place fails here.
        EXPECT_TRUE(sameSectors(w, 0, dev, c.expectedFirst, 8));
        std::vector<u8> zero(512, 0);
        EXPECT_EQ(w->write(0, 1, zero.data()), 0u) << "opened read-only";
    }
    // A medium without a device opens as a null reference, which callers have to check for.
    EXPECT_FALSE(MultiSievraTask::openMedium(Medium::create(nullptr, 0, str("none")), true));
}

TEST_F(DiskCopyTest, APartitionMediumIsCopiedAsOneVolume) {
    // The target is just as large as the partition and has no table, so sector 0 of the target
    // corresponds to sector kFatStart of the source.
    Ref<MemoryBlockDev> target = MemoryBlockDev::create(L::kFatSize);
    Ref<MediumList> targets = MediumList::create();
    targets->append(Medium::create(target, 0, str("window")));
    Ref<CopyTask> task = MultiSievraTask::create(Medium::create(openSource(), L::kFatStart, str("fat")), targets, 0x80000,
                                                 false, true, true, nullptr, false, false, 0);
    ASSERT_TRUE(runToEnd(task));
    EXPECT_EQ(task->verifyErrors(), 0u);
    Ref<BlockDev> source = openSource();
    EXPECT_TRUE(sameSectors(source, L::kFatStart, target, 0, 64)) << "boot sector and FATs";
    // The FAT tools work on files, so the memory target is written out to one before it is
    // checked.
    const std::string vol = fileOf("fatpart.img");
    ASSERT_TRUE(testkit::makeSparseFile(vol, L::bytes(L::kFatSize)));
    Ref<FileBlockDev> out = FileBlockDev::open(vol);
    std::vector<u8> buf(512 * 256);
    // Each step moves a full 256 sectors and asserts it, so kFatSize has to be a multiple of 256.
    for (u64 lba = 0; lba < L::kFatSize; lba += 256) {
        ASSERT_EQ(target->read(lba, 256, buf.data()), 256u);
        ASSERT_EQ(out->write(lba, 256, buf.data()), 256u);
    }
    // The device is still open when the tools read the file, so what was written has to be flushed
    // first.
    EXPECT_TRUE(out->flush());
    testkit::CommandResult fat = testkit::checkFat(vol);
    EXPECT_TRUE(fat.ok()) << fat.describe();
    EXPECT_EQ(testkit::fatRead(vol, 0, "::/FAT2.BIN").out, readFile(fileOf("fat2.bin")));
}

TEST(VolumeCopyTest, UsedBlocksCopyOfAFat32VolumeWithoutTableIsSound) {
    testkit::TempDir dir;
    const std::string vol = dir.file("fat32.img"), out = dir.file("out.img");
    constexpr u64 kBytes = 40ull << 20;
    ASSERT_TRUE(testkit::makeSparseFile(vol, kBytes) && testkit::makeSparseFile(out, kBytes));
    testkit::FatOptions fat;
    fat.fatBits = 32;
    // FAT32 needs at least 65525 clusters. 40 MiB are 81920 sectors, so one sector per cluster
    // stays above that, while two sectors per cluster would give at most 40960.
    fat.clusterSectors = 1;
    ASSERT_TRUE(testkit::makeFat(vol, fat));
    writeRandomFile(dir.file("a.bin"), 2000000, 7);
    ASSERT_TRUE(testkit::fatMkdir(vol, 0, "::/DIR") && testkit::fatCopyIn(vol, 0, dir.file("a.bin"), "::/DIR/A.BIN"));
    FileBlockDev::Settings ro;
    ro.readOnly = true;
    Ref<CopyTask> task = MultiSievraTask::create(whole(FileBlockDev::open(vol, ro)), media({FileBlockDev::open(out)}),
                                                 0x80000, false, true, false, nullptr, false, false, 0);
    ASSERT_TRUE(runToEnd(task));
    EXPECT_TRUE(task->copyCompleted() && task->verifyCompleted());
    EXPECT_EQ(task->verifyErrors(), 0u);
    // The limit is 81920 / 4 = 20480 sectors. The file of 2000000 bytes takes 3907 of them, which
    // leaves room for the FATs and reserved sectors but not for a copy of the whole volume.
    EXPECT_LT(task->sectorsWritten(0), kBytes / 512 / 4) << "only the used clusters and the file system's own areas";
    testkit::CommandResult check = testkit::checkFat(out);
    EXPECT_TRUE(check.ok()) << check.describe();
    EXPECT_EQ(testkit::fatRead(out, 0, "::/DIR/A.BIN").out, readFile(dir.file("a.bin")));
}

}  // namespace

// Growing every volume into a target of twice the size: the table gets the new sizes and
// each file system fills its partition, still sound and holding the same files.
TEST_F(DiskCopyTest, UsedBlocksCopyToALargerTargetGrowsEveryVolume) {
    const u64 targetSectors = 2 * L::kSectors;
    const std::vector<std::string> paths = makeTargets("grow", 1, targetSectors);
    Ref<AreaList> areas = MultiSievraTask::analyzeAreas(whole(openSource()));
    ASSERT_TRUE(areas);
    for (size_t i = 0; i < areas->size(); ++i) {
        AreaInfo& a = (*areas)[i];
        // targetSizes has one entry per target, and there is one target here. Gaps and the boot
        // area are left as analysed.
        if (a.kind == AreaInfo::kVolume) a.targetSizes = {2 * a.currentSize};
    }
    // The outside ext resizer opens the target by the name of its block device.
    const std::string root = fileOf("root");
    const std::string ini = "[runtime]\nroot = " + root + "\n[blockdev]\nname = GROW0\npath = " + paths[0] + "\n";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before anything reads it.
    std::ofstream(fileOf("grow.ini")) << ini;
    // The environment variable is inherited by processes started from here, while install gives
    // this process the same settings.
    setenv("QUENDA_CONFIG", fileOf("grow.ini").c_str(), 1);
    RuntimeConfig::install(RuntimeConfig::fromText(ini, dir_->path(), [](const char* n) { return getenv(n); }));
    Ref<MediumList> targets = MediumList::create();
    // The medium's name has to match the name entry in the settings text, which maps it to the
    // target file's path.
    targets->append(Medium::create(FileBlockDev::open(paths[0]), Medium::kWholeDevice, str("GROW0")));
    Ref<CopyTask> task =
        MultiSievraTask::create(whole(openSource()), targets, 0x80000, false, true, true, areas, false, false, 0);
    ASSERT_TRUE(task);
    ASSERT_TRUE(runToEnd(task, 60000));
    // Cleared so that processes started by later tests do not pick up this test's settings.
    unsetenv("QUENDA_CONFIG");
    EXPECT_TRUE(task->copyCompleted() && task->verifyCompleted());
    EXPECT_EQ(task->resultCode(), 0u);
    EXPECT_FALSE(task->targetFailed(0));
    EXPECT_EQ(task->verifyErrors() + task->writeErrors() + task->readErrors(), 0u);

    const std::string& p = paths[0];
    testkit::CommandResult dump = testkit::sfdiskDump(p);
    ASSERT_TRUE(dump.ok()) << dump.describe();
    // Each grown partition by its type, with its new start and size from the table.
    struct Part {
        u64 start = 0, size = 0;
    };
    // Returns the first entry whose type matches in full, or a start and size of 0, which then
    // fails the size checks below.
    auto partOfType = [&](const std::string& type) {
        static const std::regex line(R"(start=\s*(\d+), size=\s*(\d+), type=(\w+))");
        for (std::sregex_iterator it(dump.out.begin(), dump.out.end(), line), end; it != end; ++it)
            if ((*it)[3] == type) return Part{std::stoull((*it)[1]), std::stoull((*it)[2])};
        return Part{};
    };
    // The types are sfdisk's hexadecimal MBR ids: 6 is FAT16, 7 is NTFS and 83 is Linux. The
    // starts are taken from the new table because a volume that doubles can push the later ones to
    // other places.
    const Part fat = partOfType("6"), ntfs = partOfType("7"), ext = partOfType("83");
    EXPECT_EQ(fat.size, 2 * L::kFatSize) << dump.out;
    EXPECT_EQ(ntfs.size, 2 * L::kNtfsSize) << dump.out;
    EXPECT_EQ(ext.size, 2 * L::kExtSize) << dump.out;

    testkit::CommandResult fatCheck = testkit::checkFat(p, L::bytes(fat.start), L::bytes(fat.size));
    EXPECT_TRUE(fatCheck.ok()) << fatCheck.describe() << fatCheck.out;
    // Comparing inside EXPECT_TRUE keeps the binary contents of both files out of the failure
    // message, which EXPECT_EQ would print.
    EXPECT_TRUE(testkit::fatRead(p, L::bytes(fat.start), "::/FAT1.BIN").out == readFile(fileOf("fat1.bin"))) << "FAT1.BIN";
    EXPECT_TRUE(testkit::fatRead(p, L::bytes(fat.start), "::/FAT2.BIN").out == readFile(fileOf("fat2.bin"))) << "FAT2.BIN";
    testkit::CommandResult info = testkit::runTool({"minfo", "-i", p + "@@" + std::to_string(L::bytes(fat.start)), "::"});
    // A FAT boot sector has a 16-bit and a 32-bit field for the sector count, and minfo shows them
    // as small and big size. Either one may hold the new size, so a match in one is enough.
    const bool fatFills = info.out.find("big size: " + std::to_string(fat.size) + " sectors") != std::string::npos ||
                          info.out.find("small size: " + std::to_string(fat.size) + " sectors") != std::string::npos;
    EXPECT_TRUE(fatFills) << info.out;

    testkit::CommandResult ntfsCheck = testkit::checkNtfs(p, L::bytes(ntfs.start), L::bytes(ntfs.size));
    EXPECT_TRUE(ntfsCheck.ok()) << ntfsCheck.describe();
    const std::string ntfsVol = fileOf("grown-ntfs.vol");
    ASSERT_TRUE(testkit::extractRegion(p, L::bytes(ntfs.start), L::bytes(ntfs.size), ntfsVol));
    EXPECT_TRUE(testkit::runTool({"ntfscat", ntfsVol, "/ntfs.bin"}).out == readFile(fileOf("ntfs.bin"))) << "ntfs.bin";

    testkit::CommandResult extCheck = testkit::checkExt(p, L::bytes(ext.start), L::bytes(ext.size));
    EXPECT_TRUE(extCheck.ok()) << extCheck.describe();
    testkit::CommandResult extHead =
        testkit::runTool({"dumpe2fs", "-h", p + "?offset=" + std::to_string(L::bytes(ext.start))});
    // The block count is half the sector count because the volume uses 1024-byte blocks, two
    // sectors each. The run of spaces in the text follows dumpe2fs's column layout and must match
    // it exactly.
    EXPECT_NE(extHead.out.find("Block count:              " + std::to_string(ext.size / 2)), std::string::npos)
        << extHead.out;
    const std::string extVol = fileOf("grown-ext.vol");
    ASSERT_TRUE(testkit::extractRegion(p, L::bytes(ext.start), L::bytes(ext.size), extVol));
    EXPECT_TRUE(testkit::runTool({"debugfs", "-R", "cat /ext.bin", extVol}).out == readFile(fileOf("ext/ext.bin"))) << "ext.bin";
}

namespace {

// Every volume of the area list asked to take factor times its size on target 0.
Ref<AreaList> grownAreas(const Ref<Medium>& source, u64 factor) {
    Ref<AreaList> areas = MultiSievraTask::analyzeAreas(source);
    for (size_t i = 0; areas && i < areas->size(); ++i) {
        AreaInfo& a = (*areas)[i];
        if (a.kind == AreaInfo::kVolume) a.targetSizes = {factor * a.currentSize};
    }
    return areas;
}

// By default this is a used-blocks copy with verification. A null area list asks for no resizing.
Ref<CopyTask> copyTask(const Ref<Medium>& source, const std::vector<Ref<BlockDev>>& targets, Ref<AreaList> areas,
                       bool copyAll = false, bool wholeDisk = false) {
    return MultiSievraTask::create(source, media(targets), 0x80000, false, true, true, std::move(areas), copyAll,
                                   wholeDisk, 0);
}

}  // namespace

// A resize that fails after the copy leaves the target's file system smaller than its
// partition (here: the ext resizer cannot open a target without a published name), and
// a target that failed its verification is not resized at all: either way the target
// has failed, and the task says so.
TEST_F(DiskCopyTest, ATargetLeftUnresizedAfterTheCopyHasFailed) {
    struct Case {
        const char* name;
        bool altered;
        const char* why;
    };
    // The two cases differ in where the run goes wrong: with a good copy the resizer itself fails,
    // with the altered device the resize is not attempted. The logged reason tells them apart,
    // since the result code is the same.
    for (const Case& c : {Case{"resize fails", false, "its file system could not be resized"},
                          Case{"verification fails", true, "it failed its verification, so it was not resized"}}) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> paths = makeTargets(std::string("unresized") + (c.altered ? "1" : "0"), 1,
                                                           2 * L::kSectors);
        Ref<BlockDev> target = FileBlockDev::open(paths[0]);
        // Writes pass through unchanged and just the read-back differs, so verification finds a
        // mismatch in the FAT volume's second sector.
        if (c.altered) target = makeRef<AlteringReadDev>(target, L::kFatStart + 1);
        // Created before the task, so that messages logged from its creation on are captured.
        LogCapture log;
        Ref<CopyTask> task = copyTask(whole(openSource()), {target}, grownAreas(whole(openSource()), 2));
        ASSERT_TRUE(runToEnd(task, 60000));
        // Both passes ran to their end, even where verification found a mismatch. These two flags
        // therefore say nothing about success; the result code and targetFailed do.
        EXPECT_TRUE(task->copyCompleted() && task->verifyCompleted());
        EXPECT_EQ(task->resultCode(), u32(kResultTargetFailed));
        EXPECT_TRUE(task->targetFailed(0));
        EXPECT_TRUE(log.contains(std::string("Target 0 given up: ") + c.why)) << log.text();
    }
}

// Targets too small for the source's partitions are dropped with a reason, with or
// without an area list, and never receive a cut copy: one of 0.8 times the source, and
// one that ends with the last logical partition but not with its extended partition. A
// target that holds every entry is copied even when the free space after the last
// partition does not fit.
TEST_F(DiskCopyTest, TargetsTooSmallForThePartitionsAreDroppedWithoutAnAreaList) {
    // The extended partition's end counts, not that of the logical partition inside it, because
    // the table entry describes the whole extended partition.
    const u64 partitionsEnd = L::kExtendedStart + L::kExtendedSize;
    // Multiplied before dividing, so the integer result is not rounded down to 0.
    const std::vector<std::string> small = makeTargets("small", 1, L::kSectors * 8 / 10);
    const std::vector<std::string> logicalEnd = makeTargets("logicalEnd", 1, L::kExtStart + L::kExtSize);
    const std::vector<std::string> fits = makeTargets("fits", 1, partitionsEnd);
    // The same files serve both rounds, so the sector-by-sector round writes over what the
    // used-blocks round left on the fitting target.
    for (bool copyAll : {false, true}) {
        SCOPED_TRACE(copyAll ? "sector by sector" : "used blocks");
        Ref<CopyTask> task = copyTask(whole(openSource()), openAll({small[0], logicalEnd[0], fits[0]}), nullptr, copyAll,
                                      /*wholeDisk=*/copyAll);
        ASSERT_TRUE(runToEnd(task));
        // The dropped targets decide the result code, although the third target receives a
        // complete copy; per-target success has to be read from targetFailed.
        EXPECT_EQ(task->resultCode(), u32(kResultNoSpace));
        for (u32 t : {0u, 1u}) {
            EXPECT_TRUE(task->targetFailed(t)) << t;
            EXPECT_EQ(task->sectorsWritten(t), 0u) << t;
        }
        EXPECT_FALSE(task->targetFailed(2));
        EXPECT_EQ(task->verifyErrors(), 0u);
        EXPECT_EQ(tableOf(fits[0]), tableOf(*image_));
        testkit::CommandResult ntfs = testkit::checkNtfs(fits[0], L::bytes(L::kNtfsStart), L::bytes(L::kNtfsSize));
        EXPECT_TRUE(ntfs.ok()) << ntfs.describe();
    }
}

// A volume without a partition table, copied with resizing onto a larger device, is
// grown in place over the whole device: the data moved for the new layout is met by
// the resize.
TEST(VolumeCopyTest, AVolumeWithoutTableGrowsInPlaceOnALargerDevice) {
    testkit::TempDir dir;
    writeRandomFile(dir.file("a.bin"), 1500000, 9);
    // make formats the source volume and puts the file into it; check receives the grown size in
    // sectors and inspects the target with that file system's own tools.
    struct Case {
        const char* name;
        std::function<bool(const std::string& vol)> make;
        std::function<void(const std::string& out, u64 sectors)> check;
    };
    const std::vector<Case> cases{
        {"FAT32",
         [&](const std::string& vol) {
             testkit::FatOptions fat;
             fat.fatBits = 32;
             fat.clusterSectors = 1;
             return testkit::makeFat(vol, fat) && testkit::fatMkdir(vol, 0, "::/DIR") &&
                    testkit::fatCopyIn(vol, 0, dir.file("a.bin"), "::/DIR/A.BIN");
         },
         [&](const std::string& out, u64 sectors) {
             testkit::CommandResult check = testkit::checkFat(out);
             EXPECT_TRUE(check.ok()) << check.describe() << check.out;
             EXPECT_TRUE(testkit::fatRead(out, 0, "::/DIR/A.BIN").out == readFile(dir.file("a.bin")));
             const std::string info = testkit::runTool({"minfo", "-i", out, "::"}).out;
             // The grown volume has 163840 sectors, more than a 16-bit count can hold, so just the
             // big size field is looked at.
             EXPECT_NE(info.find("big size: " + std::to_string(sectors) + " sectors"), std::string::npos) << info;
         }},
        {"NTFS",
         [&](const std::string& vol) {
             return testkit::makeNtfs(vol) && testkit::runTool({"ntfscp", "-f", vol, dir.file("a.bin"), "/a.bin"}).ok();
         },
         [&](const std::string& out, u64 sectors) {
             testkit::CommandResult check = testkit::checkNtfs(out);
             EXPECT_TRUE(check.ok()) << check.describe() << check.out;
             EXPECT_TRUE(testkit::runTool({"ntfscat", out, "/a.bin"}).out == readFile(dir.file("a.bin")));
             const std::string info = testkit::runTool({"ntfsinfo", "-m", out}).out;
             // One sector at the end is set aside for the backup boot sector, and a cluster has 8
             // sectors: (163840 - 1) / 8 gives 20479 clusters, not 20480.
             EXPECT_NE(info.find("Volume Size in Clusters: " + std::to_string((sectors - 1) / 8)), std::string::npos)
                 << info;
         }},
    };
    constexpr u64 kBytes = 40ull << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string vol = dir.file(std::string(c.name) + ".img"), out = dir.file(std::string(c.name) + "-out.img");
        ASSERT_TRUE(testkit::makeSparseFile(vol, kBytes) && testkit::makeSparseFile(out, 2 * kBytes));
        ASSERT_TRUE(c.make(vol));
        FileBlockDev::Settings ro;
        ro.readOnly = true;
        Ref<Medium> source = whole(FileBlockDev::open(vol, ro));
        // The factor of 2 matches the target file, made twice as large as the volume, so the
        // volume has to fill the whole device.
        Ref<CopyTask> task = copyTask(source, {FileBlockDev::open(out)}, grownAreas(source, 2));
        ASSERT_TRUE(runToEnd(task, 60000));
        EXPECT_EQ(task->resultCode(), 0u);
        EXPECT_FALSE(task->targetFailed(0));
        c.check(out, 2 * kBytes / 512);
    }
}

// A disk with a GUID partition table is copied whole, at its own places, even when a
// resizing used-blocks copy was asked for: both tables and every partition arrive as
// they are.
TEST(GptCopyTest, AGptDiskIsCopiedWholeAtItsOwnPlacesAndNeverResized) {
    testkit::TempDir dir;
    const std::string src = dir.file("gpt.img"), out = dir.file("out.img");
    constexpr u64 kSectors = 65536;
    const std::string shortOut = dir.file("short.img");
    // The first target has twice the source's size, so there would be room to grow; the second has
    // 65535 sectors, one fewer than the source.
    ASSERT_TRUE(testkit::makeSparseFile(src, kSectors * 512) && testkit::makeSparseFile(out, 2 * kSectors * 512) &&
                testkit::makeSparseFile(shortOut, (kSectors - 1) * 512));
    ASSERT_TRUE(testkit::sfdiskApply(src, "label: gpt\nstart=2048, size=20480, type=L\nstart=24576, size=20480, type=L\n"));
    testkit::FatOptions fat;
    fat.fatBits = 16;
    // Offset and size are in bytes and match the first partition entry, sectors 2048 to 22527. The
    // second partition gets no file system.
    fat.offset = 2048 * 512;
    fat.size = 20480 * 512;
    ASSERT_TRUE(testkit::makeFat(src, fat));
    writeRandomFile(dir.file("a.bin"), 500000, 5);
    ASSERT_TRUE(testkit::fatCopyIn(src, fat.offset, dir.file("a.bin"), "::/A.BIN"));
    FileBlockDev::Settings ro;
    ro.readOnly = true;
    Ref<Medium> source = whole(FileBlockDev::open(src, ro));
    LogCapture log;
    // A target one sector short would lose the backup table: it is dropped.
    Ref<CopyTask> task = copyTask(source, {FileBlockDev::open(out), FileBlockDev::open(shortOut)}, grownAreas(source, 2));
    ASSERT_TRUE(runToEnd(task, 60000));
    // The short target sets the result code, while the first target is still copied in full.
    EXPECT_EQ(task->resultCode(), u32(kResultNoSpace));
    EXPECT_FALSE(task->targetFailed(0));
    EXPECT_TRUE(task->targetFailed(1));
    EXPECT_EQ(task->sectorsWritten(1), 0u);
    EXPECT_TRUE(log.contains("GUID partition table: the disk is copied whole")) << log.text();
    // All 65536 source sectors are compared, including unused ones and the backup table at the
    // end, although copyTask was called with its used-blocks default.
    EXPECT_TRUE(sameSectors(FileBlockDev::open(src, ro), 0, FileBlockDev::open(out, ro), 0, kSectors));
    // The primary table reads as the source's; the backup stays at the source's end.
    testkit::CommandResult dump = testkit::sfdiskDump(out);
    EXPECT_NE(dump.out.find("label: gpt"), std::string::npos) << dump.describe();
    // The size is still 20480 sectors and not the 40960 that the area list asked for, which shows
    // that the request to grow was set aside.
    EXPECT_NE(dump.out.find("start=        2048, size=       20480"), std::string::npos) << dump.out;
    EXPECT_TRUE(testkit::fatRead(out, fat.offset, "::/A.BIN").out == readFile(dir.file("a.bin")));
}
