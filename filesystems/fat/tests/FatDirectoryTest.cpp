// Directories: generated short names, long-name entries and their checksums, room for
// new entries, failures that leave nothing behind.
#include <gtest/gtest.h>

#include <set>

#include "FatTestKit.h"
#include "filesystems/fat/FatNames.h"
#include "runtime/blockdev/FaultBlockDev.h"
#include "runtime/core/Mem.h"

using namespace fattest;

namespace {

// These tests check directory entries at two levels: the pure short-name generator with a made-up
// set of taken names, then real directories on FAT12 and FAT16 images. The fixture builds and
// opens an image, the test adds, damages or exhausts entries through the driver, and raw records
// show what was stored. Most tests then release the volume and let fsck judge the image, some also
// listing it with mdir. Directory references have to be dropped before that, since they keep the
// volume open.
TEST(FatShortNames, Generated) {
    struct Case {
        const char* longName;
        std::set<std::string> taken;
        const char* want;
    };
    // A change of case alone needs no numeric tail, but a replaced character does, even when the
    // name would fit: a+b.txt becomes A_B~1.TXT. With tails 1 to 9 taken, the base shrinks from
    // six characters to five, so that ~10 still fits in eight.
    const Case cases[] = {
        {"My Images", {}, "MYIMAG~1"},
        {"README.TXT", {}, "README.TXT"},
        {"readme.txt", {}, "README.TXT"},
        {"README.TXT", {"README.TXT"}, "README~1.TXT"},
        {"a+b.txt", {}, "A_B~1.TXT"},
        {"Vantora Images", {"VANTOR~1"}, "VANTOR~2"},
        {"archive.tar.gz", {}, "ARCHIV~1.GZ"},
        {"archive.tar.gz", {"ARCHIV~1.GZ", "ARCHIV~2.GZ", "ARCHIV~3.GZ", "ARCHIV~4.GZ", "ARCHIV~5.GZ", "ARCHIV~6.GZ",
                            "ARCHIV~7.GZ", "ARCHIV~8.GZ", "ARCHIV~9.GZ"},
         "ARCHI~10.GZ"},
        {"..hidden", {}, "HIDDEN~1"},
        {"image.img.a", {}, "IMAGE~1.A"},
        {"caf\xE9.txt", {}, "CAF_~1.TXT"},
        {"desktop.ini", {}, "DESKTOP.INI"},
    };
    for (const Case& c : cases) {
        const std::string got =
            FatNames::makeShortName(c.longName, [&](const std::string& n) { return c.taken.count(n) != 0; });
        EXPECT_EQ(got, c.want) << c.longName;
    }
    // When each candidate is reported as taken, the search ends with an empty name instead of
    // running forever.
    EXPECT_EQ(FatNames::makeShortName("x", [](const std::string&) { return true; }), "");
}

class FatDirectory : public ::testing::Test {
protected:
    void make(int bits, u64 bytes, u32 spc, const std::vector<std::string>& extra = {}) {
        img = tmp.file("vol.img");
        ASSERT_TRUE(makeImage(img, bytes, bits, spc, extra));
        vol = openImage(img);
        ASSERT_TRUE(vol);
    }
    // Letting go of the volume first means that fsck sees the finished image. Callers clear their
    // own directory references before this.
    void expectClean() {
        vol = nullptr;
        testkit::CommandResult r = fsck(img);
        EXPECT_TRUE(r.ok()) << r.describe() << r.out;
    }
    testkit::TempDir tmp;
    std::string img;
    Ref<FatVolume> vol;
};

TEST_F(FatDirectory, LongNameEntriesInFrontOfTheShortOne) {
    make(16, 16u << 20, 4);
    Ref<FATDirBase> dir = vol->openDirectory(String::create("Vantora Images"), 11);
    ASSERT_TRUE(dir);
    struct Case {
        const char* name;
        std::vector<u8> ordinals;  // in directory order
    };
    // A long-name entry holds 13 characters, so the 14 of "fourteen chars" need two. The last part
    // is stored first, with 0x40 added to its ordinal: 0x42, then 0x01. README.TXT gets a long
    // entry although its short name is identical.
    const Case cases[] = {{"My Images", {0x41}}, {"fourteen chars", {0x42, 0x01}}, {"README.TXT", {0x41}}};
    for (const Case& c : cases) {
        Ref<FatDirEntry> e = dir->addEntry(String::create(c.name), false);
        ASSERT_TRUE(e) << c.name;
        const u32 n = u32(c.ordinals.size());
        FatDirRecord shortRec;
        ASSERT_TRUE(dir->readEntry(e->index(), &shortRec));
        for (u32 k = 0; k < n; ++k) {
            FatDirRecord rec;
            // index() is the position of the short entry, and its n long entries sit directly in
            // front of it.
            ASSERT_TRUE(dir->readEntry(e->index() - n + k, &rec));
            EXPECT_EQ(rec.name[0], c.ordinals[k]) << c.name;
            EXPECT_EQ(rec.attr, FatAttr::kLongName) << c.name;
            EXPECT_EQ(rec.reserved, 0) << c.name;  // the type byte
            // The checksum ties a long entry to the short name behind it, so it is compared with
            // the one computed from the stored short record.
            EXPECT_EQ(reinterpret_cast<const FatLongNameRecord&>(rec).checksum, FatNames::checksum(shortRec.name));
        }
        EXPECT_EQ(sv(e->name()), c.name);
        EXPECT_TRUE(dir->find(String::create(c.name)));
    }
    // The directory ends right behind the last entry.
    FatDirRecord rec;
    u32 i = 0;
    while (dir->readEntry(i, &rec) && rec.name[0] != 0) ++i;
    // The dot entries take two, then the three names take two, three and two, which puts the end
    // marker at index 9.
    EXPECT_EQ(i, 2u + 2 + 3 + 2);
    dir = nullptr;
    expectClean();
    testkit::CommandResult list = mdir(img, "/Vantora Images");
    EXPECT_NE(list.out.find("fourteen chars"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("MYIMAG~1"), std::string::npos) << list.out;
}

TEST_F(FatDirectory, ChecksumMismatchLeavesTheShortName) {
    make(12, 4u << 20, 4);
    Ref<FATDirBase> root = vol->rootDirectory();
    Ref<FatDirEntry> e = root->addEntry(String::create("Some Long Name.img"), false);
    ASSERT_TRUE(e);
    FatDirRecord lfn;
    ASSERT_TRUE(root->readEntry(e->index() - 1, &lfn));
    // XOR with a nonzero value is certain to change the checksum, whatever it was.
    reinterpret_cast<FatLongNameRecord&>(lfn).checksum ^= 0x5A;
    ASSERT_TRUE(root->writeEntry(e->index() - 1, lfn));
    FatEntryInfo info;
    ASSERT_TRUE(root->entryInfo(0, &info));
    EXPECT_EQ(sv(info.name), "SOMELO~1.IMG");
    // The orphaned long entries must not be counted as an entry of their own.
    EXPECT_FALSE(root->entryInfo(1, &info));
}

TEST_F(FatDirectory, UnstorableNamesAreRefused) {
    make(12, 4u << 20, 4);
    Ref<FATDirBase> root = vol->rootDirectory();
    for (std::string bad : {std::string(), std::string("."), std::string(".."), std::string("a:b"),
                            std::string("x\x01y"), std::string(256, 'n'), std::string(" . ")}) {
        EXPECT_FALSE(root->addEntry(String::create(bad), false)) << bad;
    }
    // 255 characters is the longest name accepted, one less than the refused case above. It takes
    // 20 long entries and a short one.
    EXPECT_TRUE(root->addEntry(String::create(std::string(255, 'n')), false));
    root = nullptr;
    expectClean();
}

TEST_F(FatDirectory, FixedRootRefusesEntriesBeyondItsSize) {
    make(16, 16u << 20, 4, {"-r", "16"});
    Ref<FATDirBase> root = vol->rootDirectory();
    // Taken from the opened volume, so the limits below follow the image as it was really made.
    const u32 entries = vol->geometry().rootEntries;
    FatDirRecord rec;
    EXPECT_TRUE(root->readEntry(entries - 1, &rec));
    EXPECT_FALSE(root->readEntry(entries, &rec));
    u32 made = 0;
    while (root->addEntry(String::create("entry " + std::to_string(made)), false)) ++made;
    // Each name fits one long entry beside its short one, so this count means that the root was
    // filled to its last slot before the refusal.
    EXPECT_EQ(made, entries / 2);  // two entries each
    // Writing to a name that already exists needs no new slot, so it has to work in a full root.
    ASSERT_TRUE(writeFile(*vol, "entry 3", pattern(3000, 1)));
    root = nullptr;
    expectClean();
}

TEST_F(FatDirectory, FailedGrowthLeavesNoReservedEntries) {
    make(16, 16u << 20, 4);
    ASSERT_TRUE(vol->openDirectory(String::create("d"), 11));
    Ref<FATDirBase> dir = vol->openDirectory(String::create("d"), 3);
    ASSERT_TRUE(dir);
    // Fill the volume, then fill the directory's one cluster (64 entries).
    ASSERT_TRUE(writeFile(*vol, "filler", pattern(size_t(vol->freeSectors()) * 512, 2), 1u << 20));
    // Thirty names of two entries and the two dot entries use 62 of the 64 slots.
    for (u32 i = 0; i < 30; ++i) ASSERT_TRUE(dir->addEntry(String::create("n" + std::to_string(i)), false));
    // Four entries wanted, two left in the cluster: the two reserved ones are given back.
    EXPECT_FALSE(dir->addEntry(String::create("a name that needs three long entries"), false));
    FatDirRecord rec;
    // Deleted marks keep the slots reusable, and keep the directory readable up to its end.
    for (u32 i : {62u, 63u}) {
        ASSERT_TRUE(dir->readEntry(i, &rec));
        EXPECT_EQ(rec.name[0], FatMark::kDeleted) << i;
    }
    // This name needs exactly the two slots given back, and the next one then finds none.
    EXPECT_TRUE(dir->addEntry(String::create("n30"), false));
    EXPECT_FALSE(dir->addEntry(String::create("n31"), false));
    dir = nullptr;
    expectClean();
    testkit::CommandResult list = mdir(img, "/d");
    EXPECT_EQ(list.out.find('\x01'), std::string::npos);
}

TEST_F(FatDirectory, EntriesTakingTheEndMarkerWriteANewOne) {
    make(16, 16u << 20, 4);
    ASSERT_TRUE(mmd(img, "/d"));
    // The folder was made by an outside tool while the volume was open, so the image is opened
    // again to work from its present content.
    vol = openImage(img);
    Ref<FATDirBase> dir = vol->openDirectory(String::create("d"), 3);
    ASSERT_TRUE(dir);
    // Leftovers behind the end marker, which no tool may take for entries.
    FatDirRecord junk;
    Mem::fill(&junk, 0, sizeof junk);
    Mem::copy(junk.name, "JUNK    BIN", 11);
    junk.clusterLow = 1234;
    junk.size = 99999;
    // The dot entries are 0 and 1 and the end marker is 2, so both leftovers lie behind it.
    ASSERT_TRUE(dir->writeEntry(3, junk));
    ASSERT_TRUE(dir->writeEntry(4, junk));
    ASSERT_TRUE(dir->addEntry(String::create("x"), false));  // takes entries 2 and 3
    FatDirRecord rec;
    // The new name overwrote the marker at 2 and the leftover at 3. Without a fresh marker at 4,
    // the second leftover would become a visible file.
    ASSERT_TRUE(dir->readEntry(4, &rec));
    EXPECT_EQ(rec.name[0], 0);
    dir = nullptr;
    expectClean();
    testkit::CommandResult list = mdir(img, "/d");
    EXPECT_EQ(list.out.find("JUNK"), std::string::npos) << list.out;
}

// A directory that cannot be read whole answers nothing it might get wrong: a name
// behind the unreadable sector is not "missing", and no entry is made from a partial
// list (it could repeat a short or long name the directory already holds).
TEST_F(FatDirectory, UnreadableEntriesStopLookupsAndNewEntries) {
    // The empty path stands for the fixed root and "d" for a directory kept in a cluster chain, so
    // both kinds of storage are covered.
    for (const char* path : {"", "d"}) {
        SCOPED_TRACE(*path ? path : "root");
        make(16, 16u << 20, 4);
        Ref<FATDirBase> dir = *path ? vol->openDirectory(String::create(path), 11) : vol->rootDirectory();
        ASSERT_TRUE(dir);
        // Two entries a name: names 0..7 fill the first sector or nearly, 8..15 the next.
        std::vector<Ref<FatDirEntry>> made;
        for (u32 i = 0; i < 16; ++i) {
            made.push_back(dir->addEntry(String::create(std::string("My file ") + char('A' + i) + ".txt"), false));
            ASSERT_TRUE(made.back()) << i;
        }
        // A hole in the first sector, where another name of two entries fits.
        FatDirRecord rec;
        // With room for the new name in the readable first sector, a refusal below cannot be put
        // down to a lack of space.
        const u32 hole = made[1]->index();
        for (u32 at : {hole - 1, hole}) {
            ASSERT_TRUE(dir->readEntry(at, &rec));
            rec.name[0] = FatMark::kDeleted;
            ASSERT_TRUE(dir->writeEntry(at, rec));
        }
        // A 512-byte sector holds 16 entries, so index 16 or above puts this name outside the
        // first one. It is entry 25 in the root and 27 in "d", where the dot entries come first.
        ASSERT_GE(made[12]->index(), 16u);
        const std::string shortName(reinterpret_cast<const char*>(made[12]->record().name), 11);
        made.clear();  // entries hold their directory, which holds the volume
        dir = nullptr;
        vol = nullptr;
        const std::string before = readHostFile(img);
        // A directory record begins with its short name, so only a match at a multiple of the
        // entry size can be the record itself.
        size_t at = before.find(shortName);
        while (at != std::string::npos && at % fat::kDirEntrySize) at = before.find(shortName, at + 1);
        ASSERT_NE(at, std::string::npos);

        Ref<FaultBlockDev> dev = FaultBlockDev::create(fileDevice(img));
        // The byte position in the image divided by 512 is the number of the sector that will
        // fail.
        dev->addUnreadable(at / 512);
        LogCapture log;
        {
            Ref<FatVolume> faulty = FatVolume::openVolume(dev);
            ASSERT_TRUE(faulty);
            Ref<FATDirBase> d = *path ? faulty->openDirectory(String::create(path), 3) : faulty->rootDirectory();
            ASSERT_TRUE(d);
            // This name does exist, but its record lies in the failing sector. Adding it again
            // would create a duplicate, so all three calls have to refuse.
            EXPECT_FALSE(d->find(String::create("My file M.txt")));
            EXPECT_FALSE(d->makeShortName(String::create("My file M.txt")));
            EXPECT_FALSE(d->addEntry(String::create("My file M.txt"), false));
            FatEntryInfo info;
            EXPECT_FALSE(d->entryInfo(15, &info));
        }
        EXPECT_TRUE(log.contains("cannot be read")) << log.text();
        // The whole image is compared, so even a partly written entry left by the refused addition
        // would be noticed.
        EXPECT_TRUE(readHostFile(img) == before) << "the volume was written";
        expectClean();
    }
}

}  // namespace
