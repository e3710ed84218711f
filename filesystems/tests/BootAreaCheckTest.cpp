/*
 * Builds small FAT, NTFS and ext boot areas in memory and checks which of them the boot-area
 * checks accept and what they report. A builder returns a sound area, and a test then changes a
 * field or a byte in a fresh copy, so that a refusal points to that one change. Details come back
 * through a BootAreaInfo, which is compared only where the area is accepted. The ext test also
 * redirects the shared Logger to read its warnings and has to put it back before it ends. The last
 * test goes through FileSystem::identifyBootArea, which chooses between the formats.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/base/Logger.h"
#include "filesystems/BootAreaChecks.h"
#include "runtime/io/Stream.h"

namespace {

// A sound FAT16 boot sector: 512-byte sectors, 4 sectors per cluster, 1 reserved, 2 FATs
// of 32 sectors, 512 root entries, 65536 sectors.
std::vector<u8> fat16Boot() {
    std::vector<u8> b(512, 0);
    FatBiosParams p{};
    p.bytesPerSector = 512;
    p.sectorsPerCluster = 4;
    p.reservedSectors = 1;
    p.fatCount = 2;
    // 512 entries of 32 bytes fill 32 sectors. With 1 reserved sector and 2 * 32 FAT sectors the
    // overhead is 97 sectors, the 97 used in the cases below.
    p.rootEntries = 512;
    // Zero makes the check take the 32-bit count; a nonzero 16-bit count would be used first.
    p.totalSectors16 = 0;
    p.totalSectors32 = 65536;
    p.fatSize16 = 32;
    std::memcpy(b.data(), &p, sizeof p);
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

// Copies the parameters out of the sound sector, lets change edit them and copies them back, so a
// case differs from fat16Boot() only in the fields it touches.
template <class F>
std::vector<u8> withBpb(F change) {
    std::vector<u8> b = fat16Boot();
    FatBiosParams p;
    std::memcpy(&p, b.data(), sizeof p);
    change(p);
    std::memcpy(b.data(), &p, sizeof p);
    return b;
}

// The cluster count is (total - 97) / 4 rounded down, and the count alone decides the FAT type.
// 65536 sectors give 16359 clusters; 100 sectors leave 3 for data, which is no cluster, while 101
// leave exactly one. A fatSize16 of 40000 makes the overhead 1 + 80000 + 32 = 80033, more than the
// 65536 sectors there are. The pairs 4084/4085 and 65525 pin the type limits.
TEST(BootAreaCheckTest, FatGeometryDecidesAcceptanceAndType) {
    struct Case {
        const char* what;
        std::vector<u8> boot;
        bool accepted;
        u32 type;
        u64 clusters;
    } cases[] = {
        {"sound FAT16", fat16Boot(), true, kFsFat16, (65536 - 32 - 64 - 1) / 4},
        {"768-byte sectors", withBpb([](FatBiosParams& p) { p.bytesPerSector = 768; }), false, 0, 0},
        {"3 sectors per cluster", withBpb([](FatBiosParams& p) { p.sectorsPerCluster = 3; }), false, 0, 0},
        {"no reserved sectors", withBpb([](FatBiosParams& p) { p.reservedSectors = 0; }), false, 0, 0},
        {"no FATs", withBpb([](FatBiosParams& p) { p.fatCount = 0; }), false, 0, 0},
        // Metadata larger than the volume used to wrap to a huge count and pass as FAT32.
        {"FATs larger than the volume", withBpb([](FatBiosParams& p) { p.fatSize16 = 40000; }), false, 0, 0},
        {"no total sectors", withBpb([](FatBiosParams& p) { p.totalSectors32 = 0; }), false, 0, 0},
        {"overhead equals total", withBpb([](FatBiosParams& p) { p.totalSectors32 = 97; }), false, 0, 0},
        {"less than one cluster", withBpb([](FatBiosParams& p) { p.totalSectors32 = 100; }), false, 0, 0},
        {"one cluster", withBpb([](FatBiosParams& p) { p.totalSectors32 = 101; }), true, kFsFat12, 1},
        {"FAT12 limit", withBpb([](FatBiosParams& p) { p.totalSectors32 = 97 + 4084 * 4; }), true, kFsFat12, 4084},
        {"FAT16 from 4085", withBpb([](FatBiosParams& p) { p.totalSectors32 = 97 + 4085 * 4; }), true, kFsFat16, 4085},
        {"16-bit total used first", withBpb([](FatBiosParams& p) { p.totalSectors16 = 97 + 10 * 4; }), true, kFsFat12, 10},
        {"FAT32 from 65525", withBpb([](FatBiosParams& p) { p.totalSectors32 = 97 + 65525u * 4; }), true, kFsFat32, 65525},
    };
    for (const Case& c : cases) {
        BootAreaInfo info;
        EXPECT_EQ(checkFatBootArea(c.boot.data(), u32(c.boot.size()), &info), c.accepted) << c.what;
        // Refused cases carry zeros as fillers for type and clusters, so there is nothing to
        // compare.
        if (!c.accepted) continue;
        EXPECT_EQ(info.type, c.type) << c.what;
        EXPECT_EQ(info.unitCount, c.clusters) << c.what;
        EXPECT_EQ(info.unitBytes, 2048u) << c.what;
    }
    std::vector<u8> b = fat16Boot();
    // 90 bytes are the least the check takes. They end long before the 0x55 0xAA mark at 510, so
    // acceptance can't depend on that mark here. A null info is allowed when only the verdict
    // matters.
    EXPECT_FALSE(checkFatBootArea(b.data(), 89, nullptr)) << "shorter than the fields read";
    EXPECT_TRUE(checkFatBootArea(b.data(), 90, nullptr));
}

std::vector<u8> ntfsBoot() {
    std::vector<u8> b(512, 0);
    NtfsBootSector s{};
    std::memcpy(s.oemId, "NTFS    ", 8);
    s.bytesPerSector = 512;
    s.sectorsPerCluster = 8;
    s.totalSectors = 204799;
    s.serial = 0x1122334455667788ull;
    std::memcpy(b.data(), &s, sizeof s);
    return b;
}

// For NTFS a unit is a sector, not a cluster: the count equals totalSectors and the unit is 512
// bytes although a cluster has 8 sectors.
TEST(BootAreaCheckTest, NtfsNeedsItsSignatureSizesAndTheWholeSerial) {
    std::vector<u8> b = ntfsBoot();
    BootAreaInfo info;
    ASSERT_TRUE(checkNtfsBootArea(b.data(), 512, &info));
    EXPECT_EQ(info.type, u32(kFsNtfs));
    EXPECT_EQ(info.unitCount, 204799u);
    EXPECT_EQ(info.unitBytes, 512u);
    EXPECT_EQ(info.volumeIdCount, 8u);
    // The serial is reported in on-disk order, lowest byte first, so 0x1122334455667788 starts
    // with 0x88.
    EXPECT_EQ(info.volumeId[0], 0x88);
    EXPECT_TRUE(info.label && info.label->empty());
    // The serial ends at 0x50: a buffer that stops before it is refused, not over-read.
    for (u32 length : {56u, 0x48u, 0x4Fu}) EXPECT_FALSE(checkNtfsBootArea(b.data(), length, &info)) << length;
    EXPECT_TRUE(checkNtfsBootArea(b.data(), 0x50, &info));
    // Offsets 3 and 10 are the first and last byte of the signature, so all eight must match,
    // trailing spaces included. 0x10 at 0x0B turns 0x0200 into 0x0210, which is 528. Sectors per
    // cluster may be neither 3 nor 0.
    struct Case {
        size_t offset;
        u8 value;
    } damaged[] = {{3, 'n'}, {10, 'X'}, {0x0B, 0x10} /* 528-byte sectors */, {0x0D, 3}, {0x0D, 0}};
    for (const Case& d : damaged) {
        std::vector<u8> c = ntfsBoot();
        c[d.offset] = d.value;
        EXPECT_FALSE(checkNtfsBootArea(c.data(), 512, &info)) << "offset " << d.offset;
    }
}

// Builds an area with the superblock at its fixed offset and the rest zero. The tests vary the
// incompatible-feature word and the state; the default state 1 is the one that logs no warning.
std::vector<u8> extArea(u32 incompat, u16 state = 1) {
    std::vector<u8> b(2048, 0);
    ExtSuperblock s{};
    s.magic = ext::kMagic;
    s.revisionLevel = 1;
    s.blocksCount = 8192;
    s.freeBlocksCount = 7000;
    s.logBlockSize = 0;
    s.featureIncompat = incompat;
    s.state = state;
    std::memcpy(s.volumeName, "volname", 7);
    std::memcpy(b.data() + ext::kSuperblockOffset, &s, sizeof s);
    return b;
}

// A dirty journal (0x4) or an unclean state only draws a warning, while a feature bit outside the
// supported set refuses the volume. The message prints the whole word in decimal, supported bits
// included: 0x2C2 is 512 + 128 + 64 + 2 = 706.
TEST(BootAreaCheckTest, ExtRefusesUnknownIncompatibleFeatures) {
    Ref<CaptureStrm> log = CaptureStrm::create();
    Logger::setOutput(0, log);
    Logger::setLevel(kLogWarning);
    struct Case {
        u32 incompat;
        u16 state;
        bool accepted;
        const char* line; // expected log text, or null for none
    } cases[] = {
        {0x2, 1, true, nullptr},
        {0x6, 1, true, "ext3/4 journal non-empty"},
        {0x2, 2, true, "Ext2/3/4 unclean"},
        {0x42, 1, false, "Refusing to mount ext2/3/4 due to incompatibility flags 66"},
        {0x2C2, 1, false, "Refusing to mount ext2/3/4 due to incompatibility flags 706"},
    };
    for (const Case& c : cases) {
        // Without this, a line from an earlier case could satisfy the search or spoil the check
        // for an empty log.
        log->clear();
        std::vector<u8> b = extArea(c.incompat, c.state);
        BootAreaInfo info;
        EXPECT_EQ(checkExtBootArea(b.data(), u32(b.size()), &info), c.accepted) << c.incompat;
        if (c.line) {
            EXPECT_NE(log->text().find(c.line), std::string::npos) << log->text();
        } else {
            EXPECT_TRUE(log->text().empty()) << log->text();
        }
        if (c.accepted) {
            // The ext check reports kFsExt2 even for the case with the journal flag.
            EXPECT_EQ(info.type, u32(kFsExt2));
            EXPECT_EQ(info.unitCount, 8192u);
            EXPECT_EQ(info.freeUnits, 7000u);
            EXPECT_EQ(info.unitBytes, 1024u);
            // The label keeps the full 16-byte width of the field, although "volname" has only 7
            // characters.
            EXPECT_EQ(info.label->length(), 16u);
        }
    }
    std::vector<u8> b = extArea(0x2);
    EXPECT_FALSE(checkExtBootArea(b.data(), 1227, nullptr)) << "shorter than the superblock fields";
    // The block size is 1024 shifted left by this field, so 0 gives 1024 and 40 is far out of
    // range.
    b[ext::kSuperblockOffset + offsetof(ExtSuperblock, logBlockSize)] = 40;
    EXPECT_FALSE(checkExtBootArea(b.data(), u32(b.size()), nullptr)) << "absurd block size";
    // Starts from a sound area again; otherwise the block size of 40 would still cause the
    // refusal.
    b = extArea(0x2);
    b[ext::kSuperblockOffset + offsetof(ExtSuperblock, revisionLevel)] = 0;
    EXPECT_FALSE(checkExtBootArea(b.data(), u32(b.size()), nullptr)) << "revision 0";
    // The checks above are all EXPECTs, which don't leave the test, so these lines run even after
    // a failure. An ASSERT added above could skip them and leave the capture in place for later
    // tests.
    Logger::setOutput(0, Debug::out());
    Logger::setLevel(Logger::kDefaultThreshold);
}

TEST(BootAreaCheckTest, IdentificationTriesFatThenNtfsThenExt) {
    BootAreaInfo info;
    std::vector<u8> fat = fat16Boot();
    // The superblock lies behind the 512-byte sector, so one buffer can hold both formats without
    // overlap.
    fat.resize(2048, 0);
    ExtSuperblock s{};
    s.magic = ext::kMagic;
    s.revisionLevel = 1;
    std::memcpy(fat.data() + ext::kSuperblockOffset, &s, sizeof s);
    ASSERT_TRUE(FileSystem::identifyBootArea(fat.data(), u32(fat.size()), &info));
    EXPECT_EQ(info.type, u32(kFsFat16)) << "FAT wins over a superblock behind it";
    std::vector<u8> zero(4096, 0);
    EXPECT_FALSE(FileSystem::identifyBootArea(zero.data(), u32(zero.size()), &info));
    EXPECT_FALSE(FileSystem::identifyBootArea(nullptr, 0, &info));
}

} // namespace
