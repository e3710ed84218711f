// Directory indexes checked against ntfs-3g: NTFS name order, growth into blocks and
// deeper trees, removals, and indexes that ntfs-3g built.
#include <algorithm>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "DriverTestKit.h"

using namespace drivertest;

namespace {

std::vector<std::string> withoutDots(std::vector<std::string> names) {
    names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return n == "." || n == ".."; }),
                names.end());
    return names;
}

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(u8(c)));
    return s;
}

// NTFS order of ASCII names: case folded first, then by the characters.
bool ntfsLess(const std::string& a, const std::string& b) {
    const std::string ua = upper(a), ub = upper(b);
    return ua != ub ? ua < ub : a < b;
}

} // namespace

// Mixed-case names sort through the volume's upper-case table, so other tools find them.
TEST(NtfsIndex, MixedCaseNamesAreFoundByNtfs3g) {
    testkit::TempDir tmp;
    const std::string image = tmp.file("v.img");
    ASSERT_TRUE(makeVolume(image, 16));
    const std::vector<std::string> names = {"B.img", "a.img", "_x", "Z", "Vantora Images", "b2", "A1"};
    {
        Mounted m = mount(image);
        ASSERT_TRUE(m.mounted);
        for (size_t i = 0; i < names.size(); ++i) ASSERT_TRUE(writeFile(*m.fs, "/" + names[i], pattern(10 + i, u32(i))));
    }
    for (size_t i = 0; i < names.size(); ++i) {
        Bytes got;
        EXPECT_TRUE(ntfscat(image, "/" + names[i], &got)) << names[i];
        EXPECT_EQ(got, pattern(10 + i, u32(i))) << names[i];
    }
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end(), ntfsLess);
    std::vector<std::string> listed;
    for (const std::string& n : withoutDots(ntfsls(image, "/")))
        if (std::find(names.begin(), names.end(), n) != names.end()) listed.push_back(n);
    EXPECT_EQ(listed, expected);
}

// Random creations and removals in one directory, with names long enough for a tree of
// several levels, agree with a set at every check: ntfs-3g lists exactly its names, the
// driver finds each of them and none of the removed ones, and the volume stays clean.
TEST(NtfsIndex, RandomInsertsAndRemovalsAgreeWithASet) {
    testkit::TempDir tmp;
    const std::string image = tmp.file("v.img");
    ASSERT_TRUE(makeVolume(image, 32));
    std::mt19937 rng(7);
    std::set<std::string> present, gone;
    Mounted m = mount(image);
    ASSERT_TRUE(m.mounted);
    ASSERT_TRUE(createAt(*m.fs, "/", "tree", HandleFileSystem::kDirectory));
    const u32 dir = m.fs->open(s("/tree"), HandleFileSystem::kDirectory, false);
    ASSERT_NE(dir, 0u);
    const std::string alphabet = "abcdefghijKLMNOPQRST0123456789 _-";
    auto check = [&](int step) {
        ASSERT_TRUE(m.fs->flush(HandleFileSystem::kVolumeHandle));
        const auto listed = withoutDots(ntfsls(image, "/tree"));
        EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), present) << "step " << step;
        for (const std::string& n : present) {
            const u32 h = m.fs->open(s("/tree/" + n), HandleFileSystem::kFile, false);
            EXPECT_NE(h, 0u) << n;
            m.fs->close(h);
        }
        for (const std::string& n : gone) {
            if (!present.count(n)) {
                EXPECT_EQ(m.fs->open(s("/tree/" + n), HandleFileSystem::kFile, false), 0u) << n;
            }
        }
        const auto fix = ntfsfix(image);
        EXPECT_TRUE(fix.ok()) << "step " << step << fix.out << fix.err;
    };
    for (int step = 1; step <= 600; ++step) {
        const bool remove = !present.empty() && rng() % 3 == 0;
        if (remove) {
            auto it = present.begin();
            std::advance(it, rng() % present.size());
            const std::string name = *it;
            ASSERT_TRUE(m.fs->remove(dir, s(name))) << name;
            present.erase(name);
            gone.insert(name);
        } else {
            std::string name;
            const size_t length = 1 + rng() % 200;
            for (size_t i = 0; i < length; ++i) name.push_back(alphabet[rng() % alphabet.size()]);
            if (name.front() == ' ') name.front() = 'x';
            bool clash = false;
            for (const std::string& p : present) clash = clash || upper(p) == upper(name);
            EXPECT_EQ(m.fs->create(dir, s(name), HandleFileSystem::kFile), !clash) << name;
            if (!clash) present.insert(name);
        }
        if (step % 150 == 0) check(step);
    }
    EXPECT_EQ(m.fs->entryCount(dir), present.size());
    // The driver's own listing is in NTFS order and holds the same names.
    std::vector<std::string> listed;
    for (u32 i = 0; i < m.fs->entryCount(dir); ++i) listed.push_back(std::string(sv(m.fs->entryAt(dir, i)->name())));
    std::vector<std::string> expected(present.begin(), present.end());
    std::sort(expected.begin(), expected.end(), ntfsLess);
    EXPECT_EQ(listed, expected);
    m.fs->close(dir);
}

// A directory that ntfs-3g filled is listed in NTFS order, and its files read back
// identical through the driver.
TEST(NtfsIndex, DirectoryFilledByNtfs3gReadsIdentical) {
    testkit::TempDir tmp;
    const std::string image = tmp.file("v.img");
    ASSERT_TRUE(makeVolume(image, 32));
    std::vector<std::string> names;
    for (int i = 0; i < 90; ++i) {
        names.push_back("Ntfs3g File " + std::to_string(i * 7919 % 1000) + std::string(40, 'q'));
        ASSERT_TRUE(ntfscp(image, tmp, "/" + names.back(), pattern(i == 5 ? 3u << 20 : i * 37, i)));
    }
    // ntfs-3g lists the root's entries first and then the blocks in VCN order.
    std::vector<std::string> order = withoutDots(ntfsls(image, "/"));
    std::sort(order.begin(), order.end(), ntfsLess);
    Mounted m = mount(image);
    ASSERT_TRUE(m.mounted);
    const u32 root = m.fs->open(s("/"), HandleFileSystem::kDirectory, false);
    std::vector<std::string> listed;
    for (u32 i = 0; i < m.fs->entryCount(root); ++i) listed.push_back(std::string(sv(m.fs->entryAt(root, i)->name())));
    EXPECT_EQ(listed, order);
    for (int i = 0; i < 90; ++i) EXPECT_EQ(readFile(*m.fs, "/" + names[i]), pattern(i == 5 ? 3u << 20 : i * 37, i)) << i;
}
