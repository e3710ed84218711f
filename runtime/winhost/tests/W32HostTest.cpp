// The host stand-in: its description, published devices and host lines, the
// copy-on-write snapshots, mounts, options and commands.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "runtime/blockdev/DeviceNames.h"
#include "runtime/core/Sys.h"
#include "runtime/testkit/TempDir.h"
#include "runtime/winhost/VolumeSnapshotSet.h"
#include "runtime/winhost/W32Binary.h"
#include "runtime/winhost/W32BlockDevAdmin2.h"
#include "runtime/winhost/W32Host.h"

namespace {

constexpr u32 kSector = 512;

// Every byte of a sector holds the seed plus the sector's index, modulo 256, so one byte tells
// which sector was read. With seed 0, sector 2000 is filled with 208 (2000 - 7 * 256). The values
// repeat after 256 sectors.
std::vector<u8> pattern(u32 sectors, u8 seed) {
    std::vector<u8> v(size_t(sectors) * kSector);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<u8>(seed + i / kSector);
    return v;
}

std::vector<u8> readAll(BlockDev& dev, u64 lba, u32 count) {
    std::vector<u8> out(size_t(count) * kSector);
    // A short read is recorded as a failure and the rest of the buffer stays zero. ASSERT_EQ
    // cannot be used here because it needs a function that returns void.
    EXPECT_EQ(dev.read(lba, count, out.data()), count);
    return out;
}

// Two 1 MiB disks filled with a pattern; volume G spans the end of disk 4 and the
// start of disk 7.
class Host : public ::testing::Test {
protected:
    void SetUp() override {
        // This setting belongs to the process and not to the fixture, so the old value is kept for
        // TearDown to restore.
        saved_ = Sys::info(40);
        Sys::setInfo(40, 1);
        // Each stream closes at the end of its pass, so both images are complete on disk before
        // the description that names them is loaded.
        for (const char* name : {"a.img", "b.img"}) {
            std::ofstream f(dir_.file(name), std::ios::binary);
            const std::vector<u8> fill = pattern(2048, name[0] == 'a' ? 0 : 100);
            f.write(reinterpret_cast<const char*>(fill.data()), fill.size());
        }
        std::ofstream(dir_.file("w32host.ini")) << text_;
        host_ = W32Host::fromFile(dir_.file("w32host.ini"));
        ASSERT_TRUE(host_);
        // The host is installed before the admin object starts, since the devices that start
        // publishes are those of the installed host.
        W32Host::install(host_);
        admin_ = W32BlockDevAdmin2::create();
        admin_->start();
    }
    void TearDown() override {
        W32Host::install(nullptr);
        Sys::setInfo(40, saved_);
    }

    // The disk numbers 4 and 7 differ on purpose from the positions 0 and 1 used in the device
    // names. A piece is disk:first sector:count, so 4:2000:48 ends exactly at sector 2048, the end
    // of that disk. The image paths are relative, and the images lie in the folder of the
    // description file.
    std::string text_ =
        "[host]\nsystem = d\n"
        "[disk]\nnumber = 4\npath = a.img\nmodel = M4\nrevision = R4\ncontroller = USB/a/b/c/d/e/f\n"
        "[disk]\nnumber = 7\npath = b.img\nmodel = M7\n"
        "[volume]\nletter = g\npieces = 4:2000:48 7:0:16\nlabel = L\nfs = NTFS\ntype = 2\nfreeMB = 5\ntotalMB = 9\n";
    testkit::TempDir dir_;
    u64 saved_ = 0;
    Ref<W32Host> host_;
    Ref<W32BlockDevAdmin2> admin_;
};

TEST_F(Host, PublishesDisksAndVolumesWithTheElevenHostLines) {
    // Disks are named by their position in the description, volumes by their letter counted from A
    // = 0, which makes G number 6.
    const Ref<BlockDev> d0 = BlockDev::create("W32_PHYS_BD0");
    const Ref<BlockDev> d1 = BlockDev::create("W32_PHYS_BD1");
    const Ref<BlockDev> g = BlockDev::create("W32_VOL_BD6");
    ASSERT_TRUE(d0 && d1 && g);
    // Both texts have eleven lines, and a line without a value stays as an empty line so that the
    // later ones keep their places. The third line names the disks, two for the volume; the fifth
    // is the system drive from the [host] section; the volume's last three are its freeMB, totalMB
    // and type.
    EXPECT_EQ(sv(d0->revision()), "R4\nphysical\n4\n4\nD:\\\n\\\\.\\PhysicalDrive4\n\n\n0\n1\n3");
    EXPECT_EQ(sv(g->revision()), "\nlogical\n4 7\n6\nD:\\\n\\\\.\\G:\nNTFS\nL\n5\n9\n2");
    EXPECT_EQ(sv(d0->controllerText()), "USB/a/b/c/d/e/f");
    EXPECT_EQ(sv(g->controllerText()), "USB/a/b/c/d/e/f");  // its first disk's
    EXPECT_EQ(sv(d1->model()), "M7");
    EXPECT_EQ(sv(d1->channelText()), "0");

    // The volume joins its pieces: 48 sectors of disk 4 from 2000, then disk 7 from 0.
    EXPECT_EQ(g->sectorCount(), 64u);
    const std::vector<u8> a = pattern(2048, 0), b = pattern(2048, 100);
    // Volume sector 46 is sector 2000 + 46 = 2046 of disk 4. The four sectors read from there are
    // thus the last two of that disk, filled with 254 and 255, and the first two of disk 7, filled
    // with 100 and 101.
    std::vector<u8> want(a.begin() + 2046 * kSector, a.begin() + 2048 * kSector);
    want.insert(want.end(), b.begin(), b.begin() + 2 * kSector);
    EXPECT_EQ(readAll(*g, 46, 4), want);
    std::vector<u8> out(4 * kSector);
    EXPECT_EQ(g->read(62, 4, out.data()), 2u);  // clipped at the volume's end

    const Ref<TList<Ref<W32VolumeLocation>>> where = admin_->location(str("W32_VOL_BD6"));
    ASSERT_EQ(where->size(), 2u);
    EXPECT_EQ(where->at(0)->start(), 2000u);
    EXPECT_EQ(where->at(1)->count(), 16u);
    // A disk has no pieces and answers an empty list, not null; the same goes for the volume once
    // it is no longer published.
    EXPECT_EQ(admin_->location(str("W32_PHYS_BD0"))->size(), 0u);

    admin_->stop();
    EXPECT_EQ(BlockDev::create("W32_VOL_BD6"), nullptr);
    EXPECT_EQ(admin_->location(str("W32_VOL_BD6"))->size(), 0u);
}

TEST_F(Host, SnapshotKeepsTheOldSectorOnTheFirstLiveWrite) {
    const Ref<BlockDev> g = BlockDev::create("W32_VOL_BD6");
    const Ref<BlockDev> d0 = BlockDev::create("W32_PHYS_BD0");
    // Read before the snapshot is taken, as the reference for what the frozen device has to keep
    // showing.
    const std::vector<u8> before = readAll(*g, 0, 64);
    const auto paths = TList<Ref<String>>::create();
    paths->append(str("G:\\"));
    Ref<VolumeSnapshotSet> set = VolumeSnapshotSet::create(paths, makeRef<VolumeSnapshotSetError>());
    ASSERT_TRUE(set);
    const Ref<String> shadow = set->shadowPath(str("g:\\"));
    ASSERT_TRUE(shadow);
    EXPECT_TRUE(shadow->startsWith("\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy"));
    EXPECT_EQ(set->shadowPath(str("C:\\")), nullptr);
    ASSERT_TRUE(admin_->mount(shadow, str("VSSG:\\")));
    const Ref<BlockDev> frozen = BlockDev::create("VSSG:\\");
    ASSERT_TRUE(frozen);

    // Two writes over the same sectors, through the volume and through the disk, one of
    // them running past the volume's start on the disk: the snapshot keeps the first
    // old contents, the live side shows the last.
    const std::vector<u8> one = pattern(8, 200), two = pattern(8, 50);
    // Volume sectors 44 to 51 cross the join at 48: four go to disk 4 from sector 2044 and four to
    // the start of disk 7. The snapshot has to keep the old contents on both disks.
    ASSERT_EQ(g->write(44, 8, one.data()), 8u);
    // Of disk sectors 1996 to 2003 only the last four belong to the volume, as its sectors 0 to 3.
    // A write that bypasses the volume device must still save them for the snapshot.
    ASSERT_EQ(d0->write(1996, 8, two.data()), 8u);
    EXPECT_EQ(readAll(*frozen, 0, 64), before);
    EXPECT_EQ(frozen->write(0, 1, one.data()), 0u);
    const std::vector<u8> live = readAll(*g, 0, 4);
    // The first four sectors of data went in front of the volume, so the live volume starts with
    // the fifth, filled with 54.
    EXPECT_EQ(live, std::vector<u8>(two.begin() + 4 * kSector, two.end()));

    set = nullptr;  // released: the mount goes, an open device reads nothing
    EXPECT_EQ(BlockDev::create("VSSG:\\"), nullptr);
    std::vector<u8> out(kSector);
    EXPECT_EQ(frozen->read(0, 1, out.data()), 0u);
    const auto j = host_->journal();
    // rfind with position 0 tests for a prefix. Only the start of the line is compared, because
    // the rest of it is not fixed by this test.
    EXPECT_EQ(std::count_if(j.begin(), j.end(), [](const std::string& l) { return l.rfind("snapshot G:\\ ", 0) == 0; }), 1);
    EXPECT_EQ(j.back().rfind("release ", 0), 0u);
}

TEST_F(Host, SnapshotAndMountRefusals) {
    const auto paths = TList<Ref<String>>::create();
    paths->append(str("G:\\"));
    // No volume Q is described. One path that cannot be frozen refuses the whole set, although G
    // alone would have worked.
    paths->append(str("Q:\\"));
    const Ref<VolumeSnapshotSetError> error = makeRef<VolumeSnapshotSetError>();
    EXPECT_EQ(VolumeSnapshotSet::create(paths, error), nullptr);
    EXPECT_EQ(error->code, VolumeSnapshotSet::kRefused);
    EXPECT_FALSE(admin_->mount(str("\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy99"), str("VSSX")));
    EXPECT_FALSE(admin_->mount(nullptr, str("VSSX")));
    // The last line is still that of the first mount, so the call with a null path was refused
    // without a journal entry.
    EXPECT_EQ(host_->journal().back(), "mount \\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy99 VSSX failed");
    // An empty set freezes nothing and is no failure.
    EXPECT_TRUE(VolumeSnapshotSet::create(TList<Ref<String>>::create(), error));
}

TEST_F(Host, LockUpdateAndDismount) {
    const Ref<BlockDev> g = BlockDev::create("W32_VOL_BD6");
    EXPECT_EQ(g->setOptions(g->options() | BlockDev::kOptWriteLock) & BlockDev::kOptWriteLock, BlockDev::kOptWriteLock);
    // The host requests answer the options in force; the journal shows what they did.
    (void)g->setOptions(BlockDev::kOptDismountHostVolume);
    (void)BlockDev::create("W32_PHYS_BD1")->setOptions(BlockDev::kOptUpdateHostDisk);
    // The dismount request was passed without the write-lock bit, and the lock is still held: a
    // host request does not release it. Leaving the bit out of an ordinary call, as the next line
    // does, unlocks.
    EXPECT_TRUE(g->options() & BlockDev::kOptWriteLock);
    EXPECT_EQ(g->setOptions(g->options() & ~BlockDev::kOptWriteLock) & BlockDev::kOptWriteLock, 0u);
    EXPECT_EQ(g->setOptions(0) & BlockDev::kOptWriteLock, 0u);  // already unlocked: nothing
    // The whole journal is compared, so the order counts, the "start" from SetUp is part of it,
    // and the second unlocking call must have added nothing.
    EXPECT_EQ(host_->journal(),
              (std::vector<std::string>{"start", "lock G", "dismount G", "update W32_PHYS_BD1", "unlock G"}));
}

TEST_F(Host, CommandsAndWindowServer) {
    EXPECT_FALSE(W32Binary::isWindowServer());
    EXPECT_EQ(Sys::command(W32Host::kCloseRequestCommand), 0u);
    host_->requestClose();
    EXPECT_EQ(Sys::command(W32Host::kCloseRequestCommand), 1u);
    EXPECT_EQ(Sys::command(W32Host::kEndCommand), 1u);
    EXPECT_EQ(host_->journal().back(), "end");
    W32Host::install(nullptr);
    // The close request made above went with the host: without one installed the command answers 0
    // again. TearDown then uninstalls a second time, which has to be harmless.
    EXPECT_EQ(Sys::command(W32Host::kCloseRequestCommand), 0u);
    EXPECT_EQ(BlockDev::create("W32_PHYS_BD0"), nullptr);  // the host's devices went with it
}

TEST(W32HostDescription, RefusesDescriptionsItCannotServe) {
    testkit::TempDir dir;
    {
        // The inner block closes the stream, so all 64 sectors are in the file before its size
        // matters to the piece checks.
        std::ofstream f(dir.file("d.img"), std::ios::binary);
        const std::vector<u8> zero(64 * kSector);
        f.write(reinterpret_cast<const char*>(zero.data()), zero.size());
    }
    const std::string disk = "[disk]\nnumber = 0\npath = d.img\n";
    // Each text breaks one rule, mostly on top of a valid disk of 64 sectors. The piece 0:60:8
    // would end at 68. In the wrapping row the start is the largest 64-bit number, so start +
    // count overflows to 1 and would pass a check that only compares the sum with 64. The repeated
    // letter differs in case, so letters are compared without it.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"disk without path", "[disk]\nnumber = 0\n"},
        {"number not a number", "[disk]\nnumber = x\npath = d.img\n"},
        {"disk number twice", disk + disk},
        {"odd sector size", "[disk]\nnumber = 0\npath = d.img\nsectorSize = 1024\n"},
        {"no letter", disk + "[volume]\npieces = 0:0:8\n"},
        {"bad piece", disk + "[volume]\nletter = C\npieces = 0:0\n"},
        {"empty piece", disk + "[volume]\nletter = C\npieces = 0:0:0\n"},
        {"unknown disk", disk + "[volume]\nletter = C\npieces = 1:0:8\n"},
        {"letter twice", disk + "[volume]\nletter = C\npieces = 0:0:8\n[volume]\nletter = c\npieces = 0:8:8\n"},
        {"piece past the disk", disk + "[volume]\nletter = C\npieces = 0:60:8\n"},
        {"piece wrapping around", disk + "[volume]\nletter = C\npieces = 0:18446744073709551615:2\n"},
        {"missing file", "[disk]\nnumber = 0\npath = none.img\n"},
    };
    for (const auto& c : cases) {
        // Opening the stream truncates the file, so nothing of the previous row is left in it.
        std::ofstream(dir.file("h.ini")) << c.text;
        EXPECT_EQ(W32Host::fromFile(dir.file("h.ini")), nullptr) << c.what;
    }
    // The counterpart to the refusals: 56 + 8 = 64 ends exactly at the end of the disk and is
    // accepted, which shows that the shared disk text is valid.
    std::ofstream(dir.file("h.ini")) << disk + "[volume]\nletter = C\npieces = 0:56:8\n";
    EXPECT_TRUE(W32Host::fromFile(dir.file("h.ini")));
}

// The number is written in upper-case hexadecimal without padding: 25 is 1 * 16 + 9 and gives
// "19", and 16 is the first to need a second digit.
TEST(DeviceNames, NumberedNamesTakeAsManyDigitsAsTheyNeed) {
    EXPECT_EQ(DeviceNames::numbered("W32_PHYS_BD", 0), "W32_PHYS_BD0");
    EXPECT_EQ(DeviceNames::numbered("W32_PHYS_BD", 15), "W32_PHYS_BDF");
    EXPECT_EQ(DeviceNames::numbered("W32_PHYS_BD", 16), "W32_PHYS_BD10");
    EXPECT_EQ(DeviceNames::numbered("W32_VOL_BD", 25), "W32_VOL_BD19");
    EXPECT_EQ(DeviceNames::numbered("W32_PHYS_BD", 255), "W32_PHYS_BDFF");
}

}  // namespace
