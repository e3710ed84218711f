// The FAT block mapper on boot sectors made by mkfs.fat: its displacements must equal
// the move of each area between the old layout and the grown one, computed here with
// the published FAT size formulas.
#include <cstdlib>
#include <fstream>

#include "engine/imaging/BlockMapper.h"
#include "engine/imaging/FatBlockMapper.h"
#include "engine/imaging/tests/ImagingTestKit.h"
#include "runtime/testkit/TestKit.h"

using namespace imgtest;

namespace {

// The boot sector of a fresh volume of the given size made by mkfs.fat with options.
Bytes mkfsBoot(const std::string& options, u64 bytes) {
    testkit::TempDir dir;
    const std::string path = dir.file("vol.img");
    EXPECT_TRUE(testkit::makeSparseFile(path, bytes));
    const std::string cmd = "mkfs.fat " + options + " " + path + " >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc, 0) << "mkfs.fat is needed by this test (dosfstools) and failed or is missing: " << cmd;
    std::ifstream f(path, std::ios::binary);
    Bytes b(4096);
    f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return b;
}

struct Layout {
    u64 reserved, fats, sectorsPerFat, rootSectors, dataStart;
};

Layout oldLayout(const FatBootSector& boot) {
    const FatBiosParams& f = boot.bpb;
    Layout l;
    l.reserved = f.reservedSectors;
    l.fats = f.fatCount;
    l.sectorsPerFat = f.fatSize16 ? f.fatSize16 : boot.fat32.fatSize32;
    l.rootSectors = (u64(f.rootEntries) * 32 + f.bytesPerSector - 1) / f.bytesPerSector;
    l.dataStart = l.reserved + l.fats * l.sectorsPerFat + l.rootSectors;
    return l;
}

u64 ceilDiv(u64 a, u64 b) { return (a + b - 1) / b; }

// The grown layout by the published formulas: FAT16 keeps its root area; FAT32 has
// none, and a conversion from FAT16 at least 32 reserved sectors.
Layout newLayout(const Layout& old, u64 spc, u64 newSize, bool fat32, bool conversion) {
    Layout l = old;
    if (fat32) {
        l.reserved = conversion ? std::max<u64>(old.reserved, 32) : old.reserved;
        l.rootSectors = 0;
        l.sectorsPerFat = ceilDiv(newSize - l.reserved, (256 * spc + old.fats) / 2);
    } else {
        l.sectorsPerFat = ceilDiv(newSize - old.reserved - old.rootSectors, 256 * spc + old.fats);
    }
    l.dataStart = l.reserved + l.fats * l.sectorsPerFat + l.rootSectors;
    return l;
}

FatBootSector fields(const Bytes& boot) {
    FatBootSector f;
    Mem::copy(&f, boot.data(), sizeof f);
    return f;
}

}  // namespace

TEST(FatBlockMapper, DisplacementsFollowTheGrownLayout) {
    struct Case {
        const char* name;
        std::string options;
        u64 bytes;
        u64 newSize;
        bool fat32;
    };
    const Case cases[] = {
        {"FAT16 stays FAT16", "-F 16 -s 4 -S 512", 100000ull * 512, 262143, false},
        {"FAT16 at the limit converts", "-F 16 -s 4 -S 512", 100000ull * 512, 262144, true},
        {"FAT16 one reserved sector converts", "-F 16 -s 4 -S 512 -R 1", 100000ull * 512, 400000, true},
        {"FAT32 grows", "-F 32 -s 1 -S 512", 140000ull * 512, 300000, true},
        {"FAT32 with 8 reserved sectors keeps them", "-F 32 -s 1 -S 512 -R 8", 140000ull * 512, 300000, true},
        {"FAT16 with 4096-byte sectors converts", "-F 16 -s 2 -S 4096", 65536ull * 4096, 100000, true},
        {"FAT16 with 2048-byte sectors stays", "-F 16 -s 8 -S 2048", 60000ull * 2048, 500000, false},
    };
    const u64 base = 2048;
    for (const Case& c : cases) {
        const Bytes boot = mkfsBoot(c.options, c.bytes);
        const FatBootSector f = fields(boot);
        Ref<BlockMapper> m = FatBlockMapper::create(c.newSize, base, boot.data());
        ASSERT_TRUE(m) << c.name;
        auto* fat = dynamic_cast<FatBlockMapper*>(m.get());
        const Layout o = oldLayout(f);
        const bool conversion = c.fat32 && f.bpb.fatSize16 != 0;
        const Layout n = newLayout(o, f.bpb.sectorsPerCluster, c.newSize, c.fat32, conversion);
        EXPECT_EQ(fat->becomesFat32(), conversion) << c.name;
        EXPECT_EQ(fat->reservedGrowth(), n.reserved - o.reserved) << c.name;
        EXPECT_EQ(m->shift(base), 0) << c.name;
        EXPECT_EQ(m->shift(base + o.reserved - 1), 0) << c.name;
        for (u64 k = 0; k < o.fats; ++k) {
            const u64 fatStart = o.reserved + k * o.sectorsPerFat;
            const s64 expect = static_cast<s64>(n.reserved + k * n.sectorsPerFat) - static_cast<s64>(fatStart);
            EXPECT_EQ(m->shift(base + fatStart), expect) << c.name << " FAT " << k;
            EXPECT_EQ(m->shift(base + fatStart + o.sectorsPerFat - 1), expect) << c.name << " FAT " << k;
        }
        const s64 dataShift = static_cast<s64>(n.dataStart) - static_cast<s64>(o.dataStart);
        EXPECT_EQ(m->shift(base + o.dataStart), dataShift) << c.name;
        EXPECT_EQ(m->shift(base + o.dataStart + 12345), dataShift) << c.name;
    }
}

TEST(FatBlockMapper, RefusesWhatItCannotMap) {
    const Bytes fat16 = mkfsBoot("-F 16 -s 4 -S 512", 100000ull * 512);
    const FatBiosParams bpb = fields(fat16).bpb;
    const u64 total = bpb.totalSectors16 ? bpb.totalSectors16 : bpb.totalSectors32;
    EXPECT_EQ(FatBlockMapper::create(total, 0, fat16.data()), nullptr);  // not a growth
    EXPECT_EQ(FatBlockMapper::create(total - 1, 0, fat16.data()), nullptr);
    EXPECT_TRUE(FatBlockMapper::create(total + 1, 0, fat16.data()));
    EXPECT_EQ(FatBlockMapper::create(total + 1, 0, nullptr), nullptr);

    struct Damage {
        const char* name;
        u32 offset;
        std::vector<u8> bytes;
    };
    const Damage damages[] = {
        {"sector size 768", 11, {0x00, 0x03}},
        {"3 sectors per cluster", 13, {3}},
        {"no reserved sectors", 14, {0, 0}},
        {"no FATs", 16, {0}},
        {"no FAT size", 22, {0, 0}},
        {"FAT larger than the volume", 22, {0xFF, 0xFF}},
    };
    for (const Damage& d : damages) {
        Bytes b = fat16;
        for (size_t i = 0; i < d.bytes.size(); ++i) b[d.offset + i] = d.bytes[i];
        EXPECT_EQ(FatBlockMapper::create(total * 2, 0, b.data()), nullptr) << d.name;
    }
    // More than 0x10000000 clusters of the new size.
    EXPECT_EQ(FatBlockMapper::create(0x10000001ull * 4 + 4, 0, fat16.data()), nullptr);
}

TEST(FatBlockMapper, Fat12AndUncoveredClusterSizesKeepTheirLayout) {
    const Bytes fat12 = mkfsBoot("-F 12 -s 4 -S 512", 8000ull * 512);
    Ref<BlockMapper> m = FatBlockMapper::create(100000, 0, fat12.data());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->shift(5000), 0);
    const Bytes spc1 = mkfsBoot("-F 16 -s 1 -S 512", 30000ull * 512);
    Ref<FatBlockMapper> fat = refCast<FatBlockMapper>(FatBlockMapper::create(600000, 0, spc1.data()));
    ASSERT_TRUE(fat);
    // No limit row for one sector per cluster: the FAT resize refuses such a volume, so
    // nothing may move.
    EXPECT_FALSE(fat->becomesFat32());
    EXPECT_EQ(fat->fatGrowth(), 0u);
    EXPECT_EQ(fat->shift(29000), 0);
}

TEST(ConstBlockMapper, ShiftsEverySectorAlike) {
    Ref<BlockMapper> m = ConstBlockMapper::create(32);
    EXPECT_EQ(m->shift(0), 32);
    EXPECT_EQ(m->shift(~u64(0)), 32);
    EXPECT_EQ(ConstBlockMapper::create(~u64(0))->shift(5), -1);
}
