// The FAT block mapper on boot sectors made by mkfs.fat: every area of the old layout
// moves to where the grown layout puts it.
#include <cstdlib>
#include <fstream>

#include "engine/imaging/BlockMapper.h"
#include "engine/imaging/FatBlockMapper.h"
#include "engine/imaging/tests/ImagingTestKit.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"

using namespace imgtest;

namespace {

// The boot sector of a fresh volume of the given size made by mkfs.fat with options.
Bytes mkfsBoot(const std::string& options, u64 bytes) {
    // The image lives in a temporary directory of its own, so each call formats a fresh volume and
    // no case sees another's leftovers.
    testkit::TempDir dir;
    const std::string path = dir.file("vol.img");
    EXPECT_TRUE(testkit::makeSparseFile(path, bytes));
    const std::string cmd = "mkfs.fat " + options + " " + path + " >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    // The checks here are EXPECT because ASSERT returns from the function without a value and so
    // cannot stand in one that returns Bytes. A failed mkfs.fat therefore marks the test failed,
    // and the function still goes on to return whatever the image holds.
    EXPECT_EQ(rc, 0) << "mkfs.fat is needed by this test (dosfstools) and failed or is missing: " << cmd;
    std::ifstream f(path, std::ios::binary);
    // Room for the largest sector used below, 4096 bytes. With smaller sectors the buffer also
    // takes in what follows the boot sector.
    Bytes b(4096);
    f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return b;
}

// Both numbers turn signed before the subtraction, so an area that moves towards the start gives a
// negative shift instead of a huge unsigned one.
s64 moved(u64 to, u64 from) { return static_cast<s64>(to) - static_cast<s64>(from); }

}  // namespace

// The expected shifts are worked out from the mapper's own geometry() and grownLayout(), so this
// test ties shift() to those two. Only the converts column and the sector size taken from the boot
// sector check them from outside.
TEST(FatBlockMapper, EveryAreaMovesWhereTheGrownLayoutPutsIt) {
    struct Case {
        const char* name;
        std::string options;
        u64 bytes;
        // Counted in the volume's own sectors, unlike bytes: 65536 sectors of 4096 bytes grow to
        // 100000 sectors of 4096 bytes.
        u64 newSize;
        // True when the grown volume has too many clusters for FAT16, whose limit is 65524. With 4
        // sectors per cluster, 200000 sectors make fewer than 50000 clusters and stay FAT16, while
        // 600000 make nearly 150000 and need FAT32.
        bool converts;
    };
    const Case cases[] = {
        {"FAT16 stays FAT16", "-F 16 -s 4 -S 512", 100000ull * 512, 200000, false},
        {"FAT16 becomes FAT32", "-F 16 -s 4 -S 512", 100000ull * 512, 600000, true},
        {"FAT16 with one reserved sector becomes FAT32", "-F 16 -s 4 -S 512 -R 1", 100000ull * 512, 600000, true},
        {"FAT32 grows", "-F 32 -s 1 -S 512", 140000ull * 512, 300000, false},
        {"FAT32 with 8 reserved sectors", "-F 32 -s 1 -S 512 -R 8", 140000ull * 512, 300000, false},
        {"FAT16 with 4096-byte sectors", "-F 16 -s 2 -S 4096", 65536ull * 4096, 100000, false},
        {"FAT16 with 4096-byte sectors becomes FAT32", "-F 16 -s 2 -S 4096", 65536ull * 4096, 400000, true},
        {"FAT16 with 2048-byte sectors", "-F 16 -s 8 -S 2048", 60000ull * 2048, 200000, false},
    };
    // The volume starts at a sector other than 0, so a mapper that mixed up device sectors and
    // volume sectors would fail here.
    const u64 base = 2048;
    for (const Case& c : cases) {
        const Bytes boot = mkfsBoot(c.options, c.bytes);
        Ref<FatBlockMapper> m = refCast<FatBlockMapper>(FatBlockMapper::create(c.newSize, base, boot.data()));
        ASSERT_TRUE(m) << c.name;
        const FatGeometry& g = m->geometry();
        const FatResizeLayout& n = m->grownLayout();
        EXPECT_EQ(n.converts(g), c.converts) << c.name;
        EXPECT_EQ(g.bytesPerSector, le16(boot.data() + 11)) << c.name;
        // Everything before the first FAT keeps its place: the boot sector, the last reserved
        // sector and also the sector just before the volume.
        EXPECT_EQ(m->shift(base), 0) << c.name;
        EXPECT_EQ(m->shift(base + g.firstFatSector - 1), 0) << c.name;
        EXPECT_EQ(m->shift(base - 1), 0) << c.name;
        // Each FAT copy has a shift of its own, because a longer FAT pushes the next copy further:
        // copy k moves by the change in the reserved area plus k times the growth of one FAT. The
        // first and last sector of a copy must agree, which pins both edges.
        for (u64 k = 0; k < g.fatCount; ++k) {
            const u64 from = g.firstFatSector + k * g.fatSize;
            const s64 expect = moved(n.reserved + k * n.fatSize, from);
            EXPECT_EQ(m->shift(base + from), expect) << c.name << " FAT " << k;
            EXPECT_EQ(m->shift(base + from + g.fatSize - 1), expect) << c.name << " FAT " << k;
        }
        // The data area slides as one piece, so its first sector and the last sector of the old
        // volume share one shift.
        EXPECT_EQ(m->shift(base + g.firstDataSector), moved(n.firstDataSector, g.firstDataSector)) << c.name;
        EXPECT_EQ(m->shift(base + g.totalSectors - 1), moved(n.firstDataSector, g.firstDataSector)) << c.name;
        // FAT32 keeps its root directory in clusters and has no fixed area behind the FATs. The
        // expected place therefore holds only for a FAT16 volume that stays FAT16.
        if (g.rootDirSectors && !c.converts) {
            EXPECT_EQ(m->shift(base + g.rootDirFirstSector()), moved(n.reserved + g.fatCount * n.fatSize, g.rootDirFirstSector()))
                << c.name;
        }
    }
}

TEST(FatBlockMapper, RefusesWhatCannotGrow) {
    const Bytes fat16 = mkfsBoot("-F 16 -s 4 -S 512", 100000ull * 512);
    const u64 total = 100000;
    EXPECT_EQ(FatBlockMapper::create(total, 0, fat16.data()), nullptr);  // not a growth
    EXPECT_EQ(FatBlockMapper::create(total - 1, 0, fat16.data()), nullptr);
    EXPECT_TRUE(FatBlockMapper::create(total * 2, 0, fat16.data()));
    EXPECT_EQ(FatBlockMapper::create(total * 2, 0, nullptr), nullptr);
    // 8000 to 100000 sectors would be a growth, so the FAT12 type is what gets refused. The
    // temporary boot sector lives until the end of this statement, long enough for create() to
    // read it.
    EXPECT_EQ(FatBlockMapper::create(100000, 0, mkfsBoot("-F 12 -s 4 -S 512", 8000ull * 512).data()), nullptr);

    struct Damage {
        const char* name;
        u32 offset;
        std::vector<u8> bytes;
    };
    // Each row overwrites one little-endian boot sector field: 00 03 at offset 11 reads as 0x0300
    // = 768, which is no power of two. In the last row one FAT would take 65535 sectors, so two of
    // them exceed the 100000 of the volume.
    const Damage damages[] = {
        {"sector size 768", 11, {0x00, 0x03}},
        {"3 sectors per cluster", 13, {3}},
        {"no reserved sectors", 14, {0, 0}},
        {"no FATs", 16, {0}},
        {"no FAT size", 22, {0, 0}},
        {"FAT larger than the volume", 22, {0xFF, 0xFF}},
    };
    for (const Damage& d : damages) {
        // Every row starts again from the intact sector, which create() accepted above for the
        // same new size, so a refusal can only come from that row's damage.
        Bytes b = fat16;
        for (size_t i = 0; i < d.bytes.size(); ++i) b[d.offset + i] = d.bytes[i];
        EXPECT_EQ(FatBlockMapper::create(total * 2, 0, b.data()), nullptr) << d.name;
    }
}

TEST(ConstBlockMapper, ShiftsEverySectorAlike) {
    Ref<BlockMapper> m = ConstBlockMapper::create(32);
    EXPECT_EQ(m->shift(0), 32);
    EXPECT_EQ(m->shift(~u64(0)), 32);
    // The unsigned amount is read back as a signed shift: 2^64-1 becomes -1, which is how a move
    // towards the start is passed in.
    EXPECT_EQ(ConstBlockMapper::create(~u64(0))->shift(5), -1);
}
