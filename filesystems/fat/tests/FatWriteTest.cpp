// Folders and files written through the driver are what the real tools expect:
// fsck.fat finds nothing to fix, mdir shows the names and attributes, mcopy reads the
// same bytes.
#include <gtest/gtest.h>

#include "FatTestKit.h"

using namespace fattest;

namespace {

// Writes folders and files through the driver on FAT12, FAT16 and FAT32 images and has the real
// tools judge the result. Each parameter set describes one image, which the fixture formats before
// the test body runs. The tests do their writing in an inner scope, so that the files and the
// volume are released before fsck.fat and mtools read the image. Contents come from seeded
// patterns, so the expected bytes can be rebuilt for comparison.
struct WriteCase {
    int fatBits;
    u32 clusterSectors;
    u64 imageBytes;
};

class FatWriteTest : public ::testing::TestWithParam<WriteCase> {
protected:
    void SetUp() override {
        const WriteCase c = GetParam();
        img = tmp.file("vol.img");
        ASSERT_TRUE(makeImage(img, c.imageBytes, c.fatBits, c.clusterSectors));
    }
    void expectClean() {
        testkit::CommandResult r = fsck(img);
        EXPECT_TRUE(r.ok()) << r.describe() << r.out;
    }
    // Sizes are compared on their own so that a mismatch prints both numbers. A failed ASSERT
    // leaves only this helper, and the calling test goes on.
    void expectMcopy(const std::string& path, const Bytes& want) {
        Bytes got;
        ASSERT_TRUE(mcopyOut(img, path, &got));
        EXPECT_EQ(got.size(), want.size()) << path;
        EXPECT_TRUE(got == want) << path;
    }
    testkit::TempDir tmp;
    std::string img;
};

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_P(FatWriteTest, ImageFolderWithLongNamesAppendExtendTruncate) {
    const std::string folder = "Vantora Images/Backup of Disk 0 (2026-12-21)";
    const Bytes first = pattern(150000, 1);
    const Bytes tail = pattern(70001, 2);
    const Bytes small = pattern(3000, 3);
    const Bytes big = pattern(1300000, 4);
    {
        Ref<FatVolume> vol = openImage(img);
        ASSERT_TRUE(vol);
        ASSERT_TRUE(vol->openDirectory(String::create("Vantora Images"), 11));
        ASSERT_TRUE(vol->openDirectory(String::create(folder), 11));
        ASSERT_TRUE(writeFile(*vol, folder + "/image.img", first, 7000));
        ASSERT_TRUE(writeFile(*vol, folder + "/a much longer name for the second part file.img.1", big, 65536));
        ASSERT_TRUE(writeFile(*vol, folder + "/empty file", {}));
        ASSERT_TRUE(writeFile(*vol, "Vantora Images/desktop.ini", small));
        // Append: open again, move to the end, write on.
        {
            Ref<FatFile> f = vol->openFile(String::create(folder + "/image.img"), 3);
            ASSERT_TRUE(f);
            // The old end, 150000 = 292 * 512 + 496, lies inside a sector, so appending has to
            // keep the 496 bytes before it.
            f->seek(u32(f->size()), 0, false);
            ASSERT_EQ(f->write(tail.data(), u32(tail.size())), tail.size());
        }
        // Truncate the big file inside its third cluster run and the small one to nothing.
        {
            Ref<FatFile> f = vol->openFile(String::create(folder + "/a much longer name for the second part file.img.1"), 3);
            ASSERT_TRUE(f);
            f->seek(500001, 0, false);
            // Truncation cuts at the current position. 500001 = 976 * 512 + 289 is inside a
            // sector, and the clusters after it must be given back, or fsck.fat would find a chain
            // longer than the size.
            ASSERT_TRUE(f->truncate());
            EXPECT_EQ(f->size(), 500001u);
        }
        {
            Ref<FatFile> f = vol->openFile(String::create("Vantora Images/desktop.ini"), 3);
            ASSERT_TRUE(f);
            // The position is still 0 after opening, so this empties the file, and the write after
            // it has to start a new chain.
            ASSERT_TRUE(f->truncate());
            ASSERT_EQ(f->write(small.data(), 1000), 1000u);  // and extend it again
        }
        Ref<FatFile> ini = vol->openFile(String::create("Vantora Images/desktop.ini"), 3);
        ASSERT_TRUE(ini);
        EXPECT_TRUE(ini->setAttribute(String::create("hidden"), String::create("true")));
        // A folder is opened like a file here, because attributes are set through the file object.
        Ref<FatFile> dir = vol->openFile(String::create("Vantora Images"), 3);
        ASSERT_TRUE(dir);
        EXPECT_TRUE(dir->setAttribute(String::create("readonly"), String::create("true")));
    }
    expectClean();
    expectMcopy("/" + folder + "/image.img", concat(first, tail));
    expectMcopy("/" + folder + "/a much longer name for the second part file.img.1",
                Bytes(big.begin(), big.begin() + 500001));
    expectMcopy("/" + folder + "/empty file", {});
    expectMcopy("/Vantora Images/desktop.ini", Bytes(small.begin(), small.begin() + 1000));

    testkit::CommandResult listing = mdir(img, "/" + folder);
    ASSERT_TRUE(listing.ok()) << listing.describe();
    EXPECT_NE(listing.out.find("a much longer name for the second part file.img.1"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("image.img"), std::string::npos) << listing.out;
    // The hidden file appears in the listing that includes hidden files.
    testkit::CommandResult all = mdir(img, "/Vantora Images");
    EXPECT_NE(all.out.find("desktop.ini"), std::string::npos) << all.out;
    testkit::CommandResult attrs = testkit::runTool({"mattrib", "-i", img, "::/Vantora Images/desktop.ini", "::/Vantora Images"},
                                                    {"", {"MTOOLS_SKIP_CHECK=1"}, 60000});
    ASSERT_TRUE(attrs.ok()) << attrs.describe();
    EXPECT_NE(attrs.out.find("H"), std::string::npos) << attrs.out;
    EXPECT_NE(attrs.out.find("R"), std::string::npos) << attrs.out;

    // And the driver reads back what it wrote after reopening.
    Ref<FatVolume> vol = openImage(img);
    // A fresh volume has nothing cached from the writing above, so these bytes come from the
    // image.
    ASSERT_TRUE(vol);
    Bytes got;
    ASSERT_TRUE(readFile(*vol, folder + "/image.img", &got));
    EXPECT_TRUE(got == concat(first, tail));
}

TEST_P(FatWriteTest, ManyEntriesGrowTheDirectoryAndKeepItsEnd) {
    // Enough names to take several clusters of directory entries (and, on FAT12/16,
    // most of the fixed root).
    {
        Ref<FatVolume> vol = openImage(img);
        ASSERT_TRUE(vol);
        ASSERT_TRUE(vol->openDirectory(String::create("Vantora Images"), 11));
        // A long name takes one entry per 13 characters plus the short entry. "part file number
        // 10.img" has 23 characters and needs 3 entries of 32 bytes, so 60 such files fill 5760
        // bytes: three clusters of 2048 bytes, or twelve of 512 with the folder's own two entries.
        for (u32 i = 0; i < 60; ++i) {
            // Size and seed both change with the index, so contents that ended up under a wrong
            // name would be noticed.
            ASSERT_TRUE(writeFile(*vol, "Vantora Images/part file number " + std::to_string(i) + ".img",
                                  pattern(100 + i, i)));
            ASSERT_TRUE(writeFile(*vol, "root entry " + std::to_string(i), pattern(10, i)));
        }
    }
    expectClean();
    for (u32 i = 0; i < 60; i += 7) {
        expectMcopy("/Vantora Images/part file number " + std::to_string(i) + ".img", pattern(100 + i, i));
        expectMcopy("/root entry " + std::to_string(i), pattern(10, i));
    }
}

// The sizes keep each image in the range of its type: 8 MiB in 2 KiB clusters stays below 4085
// clusters once the tables and root are taken off, 32 MiB gives about 16000, and 40 MiB in
// 512-byte clusters gives about 80000, above the 65525 that FAT32 needs.
INSTANTIATE_TEST_SUITE_P(Types, FatWriteTest,
                         ::testing::Values(WriteCase{12, 4, 8u << 20}, WriteCase{16, 4, 32u << 20},
                                           WriteCase{32, 1, 40u << 20}));

}  // namespace
