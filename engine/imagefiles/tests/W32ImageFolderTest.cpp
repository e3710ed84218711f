// Image folders and the loopback device on a host drive through the host file system.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "engine/imagefiles/ImageNames.h"
#include "engine/imagefiles/LoopbackBlockDev.h"
#include "engine/imagefiles/W32ImageAccessor.h"
#include "engine/imagefiles/tests/ImageFilesTestKit.h"
#include "runtime/io/File.h"

using namespace imagefilestest;

namespace {

// A temporary host directory mapped as drive C:. The order of the members matters: root is built
// from dir, so dir must be declared before it.
struct HostDrive {
    testkit::TempDir dir;
    std::string root = dir.file("c");
    Ref<W32FileSys> fs;
    HostDrive() {
        ::mkdir(root.c_str(), 0777);
        fs = W32FileSys::create({{'C', root}});
    }
    // Reads through the host path, with forward slashes and without fs, so that the bytes on disk
    // are checked independently of the code under test.
    Bytes file(const std::string& rel) const {
        std::string s;
        EXPECT_TRUE(File::readHostFile(root + "/" + rel, s)) << rel;
        return Bytes(s.begin(), s.end());
    }
    // A path may name a file or a directory, so both kinds of open are tried, with handle 0
    // meaning failure. If neither works, the assertion returns with the two outputs untouched.
    void flags(const std::string& path, bool* readOnly, bool* hidden) const {
        u32 h = fs->open(path, W32FileSys::kFile, false);
        if (!h) h = fs->open(path, W32FileSys::kDirectory, false);
        ASSERT_NE(h, 0u) << path;
        fs->getFlags(h, readOnly, hidden);
        fs->close(h);
    }
};

}  // namespace

TEST(W32ImageFolder, ImageOnAHostDrive) {
    HostDrive drive;
    // Drive numbers count from A: as 0, so 2 is the mapped C:.
    Ref<W32ImageAccessorFactory> f = W32ImageAccessorFactory::create(drive.fs, 2);
    f->setPartSize(4096);
    const Bytes data = pattern(20000, 21);
    Ref<String> name;
    {
        Ref<ImageFolder> folder = f->create(str("disk1"), false);
        ASSERT_TRUE(folder);
        EXPECT_EQ(sv(folder->path()), "Vantora Images\\disk1.img");
        Ref<ImageStreamWriter> w = folder->createStream(0, true);
        ASSERT_TRUE(w);
        name = w->name();
        ASSERT_EQ(w->write(data.data(), 10000), 10000u);
        ASSERT_EQ(w->write(data.data() + 10000, 10000), 10000u);
        // The writer and the folder go out of scope right after this, before the files are looked
        // at and the image is opened again.
        w->markComplete();
    }
    // Both start at the opposite of what is expected, so a call to flags that returned early
    // cannot pass.
    bool readOnly = false, hidden = true;
    drive.flags("C:\\Vantora Images\\disk1.img", &readOnly, &hidden);
    EXPECT_TRUE(readOnly);
    EXPECT_FALSE(hidden);
    for (const char* deco : {"desktop.ini", "vantora.ico"}) {
        drive.flags(std::string("C:\\Vantora Images\\disk1.img\\") + deco, &readOnly, &hidden);
        EXPECT_FALSE(readOnly) << deco;
        EXPECT_TRUE(hidden) << deco;
    }
    Bytes joined;
    // 20000 bytes in parts of at most 4095 need at least five parts; 16 leaves room for more, and
    // the first missing name ends the loop.
    for (u32 k = 0; k < 16; ++k) {
        const std::string part = "Vantora Images/disk1.img/" + std::string(sv(imagenames::partName(name, k)));
        struct stat st;
        if (::stat((drive.root + "/" + part).c_str(), &st) != 0) break;
        const Bytes p = drive.file(part);
        EXPECT_LT(p.size(), 4096u);
        joined.insert(joined.end(), p.begin(), p.end());
    }
    EXPECT_EQ(joined, data);

    Ref<ImageFileSet> set = f->open(str("disk1"));
    ASSERT_TRUE(set);
    Ref<ImageStream> s = set->openStream(0);
    ASSERT_TRUE(s);
    // Larger than the data, so that a stream that gives too many bytes shows up as a difference.
    Bytes got(30000);
    u32 total = 0;
    for (u32 r; (r = s->read(got.data() + total, 3000)) > 0;) total += r;
    got.resize(total);
    EXPECT_EQ(got, data);
    EXPECT_FALSE(f->open(str("..\\outside")));
    EXPECT_FALSE(f->open(str("missing")));
}

// Covers the joining of paths without a doubled separator, parent directories made on demand,
// exists answering true for files but not for directories, and the refusal of paths that climb out
// with "..".
TEST(W32ImageFolder, AccessorPathsAndQueries) {
    HostDrive drive;
    Ref<W32ImageAccessor> acc = W32ImageAccessor::create(drive.fs, 2);
    EXPECT_EQ(sv(acc->joinPath(str("a\\"), str("\\b"))), "a\\b");
    EXPECT_GT(acc->freeSectors(), 0u);
    EXPECT_EQ(W32ImageAccessor::create(drive.fs, 3)->freeSectors(), 0u);  // D: is not mapped
    Ref<OutFilterBase> out = acc->create(str("x\\y\\f"), 4096, 0);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->write("data", 4), 4u);
    out->eof();
    EXPECT_TRUE(acc->exists(str("x\\y\\f")));
    EXPECT_FALSE(acc->exists(str("x\\y")));
    EXPECT_EQ(drive.file("x/y/f"), Bytes({'d', 'a', 't', 'a'}));
    EXPECT_FALSE(acc->create(str("..\\escape\\f"), 4096, 0));
    EXPECT_FALSE(acc->setAttribute(str("nothing"), str("hidden"), str("true")));
}

TEST(W32Loopback, HostPartsReadAndWriteAcrossBoundaries) {
    HostDrive drive;
    // Each part holds 16 sectors, so sectors 5 to 54 touch four parts: 0-15, 16-31, 32-47 and
    // 48-54. That leaves 7 sectors in data.3.
    Ref<LoopbackBlockDev> dev =
        LoopbackBlockDev::createOnHost(drive.fs, str("C:\\raw\\data"), 16 * 512, true, LoopbackBlockDev::kUnlimited);
    ASSERT_TRUE(dev);
    const Bytes data = pattern(50 * 512, 22);
    ASSERT_EQ(dev->write(5, 50, data.data()), 50u);
    Bytes got(50 * 512);
    ASSERT_EQ(dev->read(5, 50, got.data()), 50u);
    EXPECT_EQ(got, data);
    Bytes part3 = drive.file("raw/data.3");
    EXPECT_EQ(part3.size(), 7u * 512);
    Bytes part0 = drive.file("raw/data");
    // Sectors 0 to 4 were not written, yet part 0 must hold zeros there so that sector 5 sits at
    // its proper offset.
    EXPECT_EQ(Bytes(part0.begin(), part0.begin() + 5 * 512), Bytes(5 * 512, 0));
    Ref<LoopbackBlockDev> escape =
        LoopbackBlockDev::createOnHost(drive.fs, str("C:\\..\\raw"), 16 * 512, true, LoopbackBlockDev::kUnlimited);
    // The device object is created even for a path outside the drive; the refusal shows as a write
    // of 0 sectors.
    EXPECT_EQ(escape->write(0, 1, data.data()), 0u);
}
