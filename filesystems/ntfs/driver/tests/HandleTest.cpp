// The handle layer: paths, shared handles and locks, attributes, creation, removal, moves,
// a full table and 64-bit sizes.
#include <gtest/gtest.h>

#include "DriverTestKit.h"

using namespace drivertest;

namespace {

// Each test gets its own 24 MiB volume holding /d, /d/sub and the 3000-byte /d/f.bin. A fatal
// failure in SetUp keeps the test body from running, so bodies may use m.fs without checking it.
class NtfsHandles : public ::testing::Test {
protected:
    void SetUp() override {
        image = tmp.file("v.img");
        ASSERT_TRUE(makeVolume(image, 24));
        m = mount(image);
        ASSERT_TRUE(m.mounted);
        ASSERT_TRUE(createAt(*m.fs, "/", "d", HandleFileSystem::kDirectory));
        ASSERT_TRUE(createAt(*m.fs, "/d", "sub", HandleFileSystem::kDirectory));
        ASSERT_TRUE(writeFile(*m.fs, "/d/f.bin", pattern(3000, 1)));
    }
    // Returns 0 when the directory cannot be opened. Each successful call counts as one open,
    // which the caller has to close if the entry is to become idle again.
    u32 dir(const std::string& path) { return m.fs->open(s(path), HandleFileSystem::kDirectory, false); }

    // Members are destroyed in reverse order, so the mount goes away before the temporary
    // directory that holds its image.
    testkit::TempDir tmp;
    std::string image;
    Mounted m;
};

} // namespace

TEST_F(NtfsHandles, PathsKindsAndSharedHandles) {
    NTFSFileSys& fs = *m.fs;
    // For the volume kind the path does not matter, and the answer is the fixed volume handle.
    EXPECT_EQ(fs.open(s("anything"), HandleFileSystem::kVolume, true), HandleFileSystem::kVolumeHandle);
    // The root opens as a directory even when a file is asked for, while /d below is refused with
    // the same wrong kind.
    const u32 root = fs.open(s("/"), HandleFileSystem::kFile, false);
    EXPECT_EQ(fs.getKind(root), HandleFileSystem::kDirectory);
    // Trailing and doubled slashes are ignored, so the three spellings reach one table entry and
    // return the same handle.
    const u32 a = dir("/d"), b = dir("/d/"), c = dir("//d");
    EXPECT_NE(a, 0u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(fs.open(s("ab"), HandleFileSystem::kDirectory, false), 0u);
    EXPECT_EQ(fs.open(s("/d/f.bin"), HandleFileSystem::kDirectory, false), 0u);
    EXPECT_EQ(fs.open(s("/d"), HandleFileSystem::kFile, false), 0u);
    // f.bin is a file, so it cannot serve as a directory in the middle of a path.
    EXPECT_EQ(fs.open(s("/d/f.bin/x"), HandleFileSystem::kFile, false), 0u);
    EXPECT_EQ(fs.open(s("/missing/f.bin"), HandleFileSystem::kFile, false), 0u);
    // Two readers share one handle; a writer waits until both have closed.
    const u32 r1 = fs.open(s("/d/f.bin"), HandleFileSystem::kFile, false);
    // Names match without regard to case, so F.BIN joins the entry already open as f.bin.
    const u32 r2 = fs.open(s("/d/F.BIN"), HandleFileSystem::kFile, false);
    EXPECT_NE(r1, 0u);
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(fs.findOpenHandle(a, s("f.bin")), r1);
    EXPECT_EQ(fs.open(s("/d/f.bin"), HandleFileSystem::kFile, true), 0u);
    // r1 and r2 are the same number, so closing r1 twice releases both readers. After the first
    // close one reader remains and the writer is still refused.
    fs.close(r1);
    EXPECT_EQ(fs.open(s("/d/f.bin"), HandleFileSystem::kFile, true), 0u);
    fs.close(r1);
    const u32 w = fs.open(s("/d/f.bin"), HandleFileSystem::kFile, true);
    // The idle entry keeps its handle for the same path. With a writer on it, even a reader is
    // turned away.
    EXPECT_EQ(w, r1);
    EXPECT_EQ(fs.open(s("/d/f.bin"), HandleFileSystem::kFile, false), 0u);
    fs.close(w);
    EXPECT_EQ(fs.getKind(12345), 0u);
    EXPECT_EQ(fs.getKind(HandleFileSystem::kVolumeHandle), HandleFileSystem::kVolume);
}

TEST_F(NtfsHandles, CreateRefusesBadNamesAndExistingOnes) {
    NTFSFileSys& fs = *m.fs;
    const u32 d = dir("/d");
    // The rows run in order against the same directory. f.bin from SetUp makes both of its
    // spellings clash, kind 7 is neither file nor directory, and the two long names sit on either
    // side of the NTFS limit of 255 characters.
    struct Case {
        std::string name;
        u32 kind;
        bool ok;
    } cases[] = {
        {"f.bin", 2, false},          {"F.Bin", 2, false},        {"a:b", 2, false},      {"a*b", 1, false},
        {"", 2, false},               {"x", 7, false},            {"..", 1, false},       {std::string(255, 'n'), 2, true},
        {std::string(256, 'n'), 2, false}, {"new dir", 1, true}, {"Ünïcode-ish é", 2, true},
    };
    for (const Case& c : cases) EXPECT_EQ(fs.create(d, s(c.name), c.kind), c.ok) << c.name;
    fs.close(d);
    // The ntfs-3g tools read the image file directly while the driver still has it mounted, so
    // pending changes must be flushed first.
    EXPECT_TRUE(fs.flush(HandleFileSystem::kVolumeHandle));
    const auto listed = ntfsls(image, "/d");
    EXPECT_NE(std::find(listed.begin(), listed.end(), std::string(255, 'n')), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), "new dir"), listed.end());
    const auto fix = ntfsfix(image);
    EXPECT_TRUE(fix.ok()) << fix.out << fix.err;
}

TEST_F(NtfsHandles, RemoveAndAttributes) {
    NTFSFileSys& fs = *m.fs;
    const u32 d = dir("/d");
    EXPECT_FALSE(fs.remove(d, s("missing")));
    EXPECT_FALSE(fs.remove(d, s("")));
    EXPECT_FALSE(fs.remove(999, s("f.bin")));
    ASSERT_TRUE(createAt(fs, "/d/sub", "inner", HandleFileSystem::kFile));
    EXPECT_FALSE(fs.remove(d, s("sub"))); // not empty
    const u32 sub = dir("/d/sub");
    EXPECT_TRUE(fs.remove(sub, s("inner")));
    fs.close(sub);
    EXPECT_TRUE(fs.remove(d, s("sub")));
    EXPECT_EQ(dir("/d/sub"), 0u);

    const u32 f = fs.open(s("/d/f.bin"), HandleFileSystem::kFile, true);
    const u8 on = 1;
    // The three results are distinct: kUnsupported for an attribute name the driver does not
    // handle, -1 for a handle that is not open, and 0 for success.
    EXPECT_EQ(fs.setAttribute(f, s("archive"), &on, 0), HandleFileSystem::kUnsupported);
    EXPECT_EQ(fs.setAttribute(4242, s("system"), &on, 0), -1);
    EXPECT_EQ(fs.setAttribute(f, s("hidden"), &on, 0), 0);
    EXPECT_EQ(fs.setAttribute(f, s("system"), &on, 0), 0);
    fs.close(f);
    EXPECT_TRUE(fs.flush(HandleFileSystem::kVolumeHandle));
    const auto info = ntfsinfo(image, "/d/f.bin");
    // Both flags are looked for in one dump taken after the two calls, so setting the second must
    // not clear the first.
    EXPECT_NE(info.out.find("HIDDEN"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("SYSTEM"), std::string::npos) << info.out;
    const auto fix = ntfsfix(image);
    EXPECT_TRUE(fix.ok()) << fix.out << fix.err;
    const auto listed = ntfsls(image, "/d");
    EXPECT_EQ(std::find(listed.begin(), listed.end(), "sub"), listed.end());
}

TEST_F(NtfsHandles, MoveRenamesAndKeepsTheHandleCurrent) {
    NTFSFileSys& fs = *m.fs;
    ASSERT_TRUE(createAt(fs, "/", "target", HandleFileSystem::kDirectory));
    const u32 target = dir("/target");
    const u32 f = fs.open(s("/d/f.bin"), HandleFileSystem::kFile, false);
    // The file moves while it is open for reading. Its handle stays valid, and stat reports the
    // new name with the old size of 3000 bytes.
    ASSERT_TRUE(fs.move(target, s("moved.bin"), f));
    const Ref<FileInfo> st = fs.stat(f);
    ASSERT_TRUE(st);
    EXPECT_EQ(sv(st->name()), "moved.bin");
    EXPECT_EQ(st->size(), 3000u);
    fs.close(f);
    EXPECT_EQ(fs.open(s("/d/f.bin"), HandleFileSystem::kFile, false), 0u);
    EXPECT_TRUE(readFile(fs, "/target/moved.bin") == pattern(3000, 1));
    // A directory cannot move below itself.
    const u32 d = dir("/d"), sub = dir("/d/sub");
    // sub lies inside d, so either of these moves would cut d off from the root and leave it in a
    // cycle.
    EXPECT_FALSE(fs.move(sub, s("loop"), d));
    EXPECT_FALSE(fs.move(d, s("self"), d));
    // A move to an unrelated directory succeeds although d and its child sub are both open.
    EXPECT_TRUE(fs.move(target, s("d2"), d));
    EXPECT_TRUE(fs.flush(HandleFileSystem::kVolumeHandle));
    Bytes got;
    ASSERT_TRUE(ntfscat(image, "/target/moved.bin", &got));
    EXPECT_TRUE(got == pattern(3000, 1));
    const auto listed = ntfsls(image, "/target/d2");
    EXPECT_NE(std::find(listed.begin(), listed.end(), "sub"), listed.end());
    const auto fix = ntfsfix(image);
    EXPECT_TRUE(fix.ok()) << fix.out << fix.err;
}

// With 1000 entries, the idle entry released longest ago gives its handle to a new path.
TEST_F(NtfsHandles, FullTableReusesTheOldestIdleEntry) {
    NTFSFileSys& fs = *m.fs;
    const u32 d = dir("/d");
    // create leaves no handle open, so these 1000 files take no places in the table; only the
    // opens below do.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(fs.create(d, s("h" + std::to_string(i)), HandleFileSystem::kFile)) << i;
    std::vector<u32> handles;
    for (int i = 0; i < 997; ++i) {
        handles.push_back(fs.open(s("/d/h" + std::to_string(i)), HandleFileSystem::kFile, false));
        ASSERT_NE(handles.back(), 0u) << i;
    }
    // The table holds "/", "/d" and "/d/f.bin" besides the 997 files; all are in use.
    ASSERT_NE(fs.open(s("/"), HandleFileSystem::kDirectory, false), 0u);
    ASSERT_NE(fs.open(s("/d/f.bin"), HandleFileSystem::kFile, false), 0u);
    EXPECT_EQ(fs.open(s("/d/h998"), HandleFileSystem::kFile, false), 0u);
    // The order of the closes decides the result. Entry 10 is released first, so h998 takes its
    // handle and h999 then takes the one of entry 5. After that nothing is idle, and h997 is
    // refused.
    fs.close(handles[10]);
    fs.close(handles[5]);
    const u32 next = fs.open(s("/d/h998"), HandleFileSystem::kFile, false);
    EXPECT_EQ(next, handles[10]);
    EXPECT_EQ(fs.open(s("/d/h999"), HandleFileSystem::kFile, false), handles[5]);
    EXPECT_EQ(fs.open(s("/d/h997"), HandleFileSystem::kFile, false), 0u);
    EXPECT_EQ(fs.stat(next)->size(), 0u);
}

// Sizes beyond 4 GiB are kept whole.
TEST(NtfsHandleSizes, FilesBeyondFourGiB) {
    testkit::TempDir tmp;
    const std::string image = tmp.file("big.img");
    ASSERT_TRUE(makeVolume(image, 6 * 1024, 65536));
    // This is 4294967306 bytes; cut to 32 bits it would be 10, so a truncated size shows up
    // clearly in each comparison.
    const u64 size = (4ull << 30) + 10;
    {
        Mounted m = mount(image);
        ASSERT_TRUE(m.mounted);
        ASSERT_TRUE(createAt(*m.fs, "/", "big", HandleFileSystem::kFile));
        const u32 h = m.fs->open(s("/big"), HandleFileSystem::kFile, true);
        EXPECT_EQ(m.fs->setSize(h, size), size);
        const Bytes head = pattern(10, 5);
        // Writing the first 10 bytes must not shrink the file to the end of the write.
        EXPECT_EQ(m.fs->write(h, IoBuffer(const_cast<u8*>(head.data())), 0, 10), 10u);
        EXPECT_EQ(m.fs->getSize(h), size);
        m.fs->close(h);
        const u32 h2 = m.fs->open(s("/big"), HandleFileSystem::kFile, false);
        EXPECT_EQ(m.fs->stat(h2)->size(), size);
        Bytes back(10, 1);
        EXPECT_EQ(m.fs->read(h2, IoBuffer(back.data()), 0, 10), 10u);
        EXPECT_TRUE(back == head);
        // The offset is exactly 4 GiB, whose low 32 bits are 0. If it were truncated, the read
        // would return head, which back still holds, instead of zeros.
        EXPECT_EQ(m.fs->read(h2, IoBuffer(back.data()), size - 10, 10), 10u);
        EXPECT_TRUE(back == Bytes(10, 0)); // never written
        m.fs->close(h2);
    }
    const auto info = ntfsinfo(image, "/big");
    // The tabs and the space must match ntfsinfo's own layout exactly.
    EXPECT_NE(info.out.find("Data size:\t\t " + std::to_string(size)), std::string::npos) << info.out;
}
