// Volumes made and filled by the real tools read back identically through the driver.
#include <gtest/gtest.h>

#include <set>

#include "FatTestKit.h"

using namespace fattest;

namespace {

struct ReadCase {
    int fatBits;
    u32 clusterSectors;
    u64 imageBytes;
};

class FatReadTest : public ::testing::TestWithParam<ReadCase> {};

struct Sample {
    std::string path;
    size_t size;
};

// The sizes sit on the edges of the chain logic: no cluster, one byte, exactly one sector, one
// byte past 4096, which is a full cluster of 8 sectors, and a file that spans many clusters at any
// of the tested sizes.
const std::vector<Sample> kSamples = {
    {"/empty.bin", 0},
    {"/one", 1},
    {"/Vantora Images/My Backup Image of the System Disk.img", 100000},
    {"/Vantora Images/nested/deeper/sector.bin", 512},
    {"/Vantora Images/nested/odd size.dat", 4097},
    {"/Vantora Images/nested/deeper/big file with a long name.raw", 2600000},
};

TEST_P(FatReadTest, FilesWrittenByMtoolsReadBackIdentical) {
    const ReadCase c = GetParam();
    testkit::TempDir tmp;
    const std::string img = tmp.file("vol.img");
    ASSERT_TRUE(makeImage(img, c.imageBytes, c.fatBits, c.clusterSectors, {"-n", "SAMPLES"}));
    ASSERT_TRUE(mmd(img, "/Vantora Images"));
    ASSERT_TRUE(mmd(img, "/Vantora Images/nested"));
    ASSERT_TRUE(mmd(img, "/Vantora Images/nested/deeper"));
    // The index seeds the pattern, so two files mixed up by the driver would not compare equal.
    for (size_t i = 0; i < kSamples.size(); ++i)
        ASSERT_TRUE(mcopyIn(img, pattern(kSamples[i].size, u32(i)), kSamples[i].path, tmp));

    Ref<FatVolume> vol = openImage(img);
    ASSERT_TRUE(vol);
    EXPECT_EQ(vol->getType(), c.fatBits == 12 ? 0 : c.fatBits == 16 ? 1 : 2);
    EXPECT_EQ(sv(vol->getLabel()), "SAMPLES");
    for (size_t i = 0; i < kSamples.size(); ++i) {
        Bytes got;
        // The driver's paths are relative to the root directory, so the leading slash that mtools
        // uses is cut off.
        ASSERT_TRUE(readFile(*vol, kSamples[i].path.substr(1), &got)) << kSamples[i].path;
        EXPECT_TRUE(got == pattern(kSamples[i].size, u32(i))) << kSamples[i].path;
    }
    // Names are found whatever their case, by long and by short name.
    Bytes got;
    EXPECT_TRUE(readFile(*vol, "VANTORA IMAGES/NESTED/ODD SIZE.DAT", &got));
    EXPECT_EQ(got.size(), 4097u);
    // These are the generated short names, the first six characters without spaces followed by ~1,
    // and they are mixed with ordinary components in one path.
    EXPECT_TRUE(readFile(*vol, "VANTOR~1/NESTED/ODDSIZ~1.DAT", &got));
    EXPECT_EQ(got.size(), 4097u);

    Ref<FATDirBase> dir = vol->openDirectory(String::create("Vantora Images/nested"), FatVolume::kOpenRead);
    ASSERT_TRUE(dir);
    std::set<std::string> names;
    FatEntryInfo info;
    // Entries are read by index until the call fails. The set ignores their order, and a dot entry
    // in the listing would make the comparison fail.
    for (u32 n = 0; dir->entryInfo(n, &info); ++n) names.insert(std::string(sv(info.name)));
    // mtools keeps "deeper" as a short name with a lower-case flag, which the listing
    // does not apply.
    EXPECT_EQ(names, (std::set<std::string>{"DEEPER", "odd size.dat"}));
}

INSTANTIATE_TEST_SUITE_P(Types, FatReadTest,
                         ::testing::Values(ReadCase{12, 2, 3584u << 10}, ReadCase{12, 4, 8u << 20},
                                           ReadCase{16, 2, 16u << 20}, ReadCase{16, 8, 64u << 20},
                                           ReadCase{32, 1, 40u << 20}, ReadCase{32, 8, 300u << 20}));

}  // namespace
