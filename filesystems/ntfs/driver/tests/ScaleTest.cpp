// Thousands of files with mixed-case names in a few directories, tens of MiB written,
// attributes set, some moved and removed: ntfs-3g's checkers stay clean and its tools
// find every name and read identical bytes.
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "DriverTestKit.h"

using namespace drivertest;

namespace {

std::string nameOf(u32 i) { return (i % 3 ? "Part_" : "part-") + std::to_string(i) + (i % 2 ? ".IMG" : ".img"); }

} // namespace

TEST(NtfsScale, ThousandsOfFilesStayConsistentForNtfs3g) {
    testkit::TempDir tmp;
    const std::string image = tmp.file("v.img");
    ASSERT_TRUE(makeVolume(image, 128));
    std::map<std::string, Bytes> files; // path -> contents
    const std::vector<std::string> dirs = {"/Images", "/images Two", "/MiXeD/deeper", "/MiXeD"};
    {
        Mounted m = mount(image);
        ASSERT_TRUE(m.mounted);
        ASSERT_TRUE(createAt(*m.fs, "/", "Images", HandleFileSystem::kDirectory));
        ASSERT_TRUE(createAt(*m.fs, "/", "images Two", HandleFileSystem::kDirectory));
        ASSERT_TRUE(createAt(*m.fs, "/", "MiXeD", HandleFileSystem::kDirectory));
        ASSERT_TRUE(createAt(*m.fs, "/MiXeD", "deeper", HandleFileSystem::kDirectory));
        for (u32 i = 0; i < 2000; ++i) {
            const std::string& dir = dirs[i % dirs.size()];
            const std::string name = nameOf(i);
            // A few large files carry most of the data; the rest are small or empty.
            const size_t size = i % 250 == 7 ? (6u << 20) + i : i % 5 == 0 ? 0 : (i * 37) % 3000;
            files[dir + "/" + name] = pattern(size, i);
            ASSERT_TRUE(writeFile(*m.fs, dir + "/" + name, files[dir + "/" + name])) << name;
        }
        const u8 on = 1;
        for (const char* path : {"/Images/part-0.img", "/MiXeD/part-3.IMG"}) {
            const u32 h = m.fs->open(s(path), HandleFileSystem::kFile, true);
            ASSERT_EQ(m.fs->setAttribute(h, s("hidden"), &on, 0), 0) << path;
            m.fs->close(h);
        }
        // Some files move to another directory under a new name, some go.
        const u32 target = m.fs->open(s("/images Two"), HandleFileSystem::kDirectory, false);
        for (u32 i : {4u, 8u, 400u, 1200u}) {
            const std::string from = dirs[i % dirs.size()] + "/" + nameOf(i);
            const u32 h = m.fs->open(s(from), HandleFileSystem::kFile, false);
            ASSERT_NE(h, 0u) << from;
            ASSERT_TRUE(m.fs->move(target, s("Moved " + std::to_string(i)), h)) << from;
            m.fs->close(h);
            files["/images Two/Moved " + std::to_string(i)] = files[from];
            files.erase(from);
        }
        for (u32 i = 16; i < 2000; i += 97) {
            const std::string& dir = dirs[i % dirs.size()];
            const std::string name = nameOf(i);
            const u32 d = m.fs->open(s(dir), HandleFileSystem::kDirectory, false);
            ASSERT_TRUE(m.fs->remove(d, s(name))) << dir << "/" << name;
            m.fs->close(d);
            files.erase(dir + "/" + name);
        }
        ASSERT_TRUE(m.fs->flush(HandleFileSystem::kVolumeHandle));
    }
    const auto fix = ntfsfix(image);
    EXPECT_TRUE(fix.ok()) << fix.out << fix.err;
    const auto resize = ntfsresizeCheck(image);
    EXPECT_TRUE(resize.ok()) << resize.out << resize.err;
    std::set<std::string> all;
    for (const std::string& dir : dirs)
        for (const std::string& name : ntfsls(image, dir)) all.insert(dir + "/" + name);
    for (const auto& [path, data] : files) EXPECT_TRUE(all.count(path)) << path;
    // ntfscat finds a sample by name, every large file among it.
    u32 n = 0;
    for (const auto& [path, data] : files) {
        if (data.size() < (1u << 20) && n++ % 40) continue;
        Bytes got;
        ASSERT_TRUE(ntfscat(image, path, &got)) << path;
        EXPECT_TRUE(got == data) << path;
    }
    const auto info = ntfsinfo(image, "/Images/part-0.img");
    EXPECT_NE(info.out.find("HIDDEN"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("File Creation Time"), std::string::npos) << info.out;
    // The driver reads everything back after a new mount.
    Mounted m = mount(image);
    ASSERT_TRUE(m.mounted);
    for (const auto& [path, data] : files) EXPECT_TRUE(readFile(*m.fs, path) == data) << path;
}
