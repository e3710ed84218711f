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

namespace {

// One directory of a mounted volume and the set of names it should hold, changed by
// random creations and removals and compared with ntfs-3g and the driver itself.
class RandomTree {
public:
    RandomTree(const std::string& image, u32 seed) : image_(image), rng_(seed), m_(mount(image)) {}
    ~RandomTree() {
        if (dir_) m_.fs->close(dir_);
    }

    bool open() {
        if (!m_.mounted || !createAt(*m_.fs, "/", "tree", HandleFileSystem::kDirectory)) return false;
        dir_ = m_.fs->open(s("/tree"), HandleFileSystem::kDirectory, false);
        return dir_ != 0;
    }
    size_t size() const { return present_.size(); }
    u32 next(u32 bound) { return u32(rng_() % bound); }

    // A new random name of 1 to maxLength characters (refused when it clashes in case).
    void insert(size_t maxLength) {
        static const std::string alphabet = "abcdefghijKLMNOPQRST0123456789 _-";
        std::string name;
        const size_t length = 1 + rng_() % maxLength;
        for (size_t i = 0; i < length; ++i) name.push_back(alphabet[rng_() % alphabet.size()]);
        if (name.front() == ' ') name.front() = 'x';
        const bool clash = folded_.count(upper(name)) > 0;
        EXPECT_EQ(m_.fs->create(dir_, s(name), HandleFileSystem::kFile), !clash) << name;
        if (clash) return;
        present_.insert(name);
        folded_.insert(upper(name));
    }
    // A random one of the present names.
    void remove() {
        auto it = present_.begin();
        std::advance(it, rng_() % present_.size());
        const std::string name = *it;
        ASSERT_TRUE(m_.fs->remove(dir_, s(name))) << name;
        present_.erase(name);
        folded_.erase(upper(name));
        gone_.insert(name);
    }
    // ntfs-3g lists exactly the present names, the driver opens each of them and none of
    // the removed ones, and ntfsfix finds the volume clean.
    void check(int step) {
        ASSERT_TRUE(m_.fs->flush(HandleFileSystem::kVolumeHandle));
        const auto listed = withoutDots(ntfsls(image_, "/tree"));
        EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), present_) << "step " << step;
        for (const std::string& n : present_) {
            const u32 h = m_.fs->open(s("/tree/" + n), HandleFileSystem::kFile, false);
            EXPECT_NE(h, 0u) << n;
            m_.fs->close(h);
        }
        for (const std::string& n : gone_)
            if (!present_.count(n)) {
                EXPECT_EQ(m_.fs->open(s("/tree/" + n), HandleFileSystem::kFile, false), 0u) << n;
            }
        const auto fix = ntfsfix(image_);
        EXPECT_TRUE(fix.ok()) << "step " << step << fix.out << fix.err;
    }
    // The driver's own listing is in NTFS order and holds the present names.
    void checkListing() {
        EXPECT_EQ(m_.fs->entryCount(dir_), present_.size());
        std::vector<std::string> listed;
        for (u32 i = 0; i < m_.fs->entryCount(dir_); ++i)
            listed.push_back(std::string(sv(m_.fs->entryAt(dir_, i)->name())));
        std::vector<std::string> expected(present_.begin(), present_.end());
        std::sort(expected.begin(), expected.end(), ntfsLess);
        EXPECT_EQ(listed, expected);
    }

private:
    std::string image_;
    std::mt19937 rng_;
    Mounted m_;
    u32 dir_ = 0;
    std::set<std::string> present_, folded_, gone_;
};

} // namespace

// Random creations and removals in one directory, with names long enough for a tree of
// several levels, agree with a set at every check.
TEST(NtfsIndex, RandomInsertsAndRemovalsAgreeWithASet) {
    testkit::TempDir tmp;
    const std::string image = tmp.file("v.img");
    ASSERT_TRUE(makeVolume(image, 32));
    RandomTree tree(image, 7);
    ASSERT_TRUE(tree.open());
    for (int step = 1; step <= 600; ++step) {
        if (tree.size() > 0 && tree.next(3) == 0) tree.remove();
        else tree.insert(200);
        if (step % 150 == 0) tree.check(step);
    }
    tree.checkListing();
}

// Thousands of changes in random order: the tree grows to several levels, lives through
// a long mix of creations and removals, and is emptied again in random order; removals
// take keys out of inner blocks, empty leaves and dissolve whole subtrees on the way.
TEST(NtfsIndex, ThousandsOfRandomChangesDownToAnEmptyDirectory) {
    testkit::TempDir tmp;
    const std::string image = tmp.file("v.img");
    ASSERT_TRUE(makeVolume(image, 64));
    RandomTree tree(image, 2024);
    ASSERT_TRUE(tree.open());
    int step = 0;
    auto batch = [&](int count, u32 removeIn8) {
        for (int i = 0; i < count; ++i, ++step) {
            if (tree.size() > 0 && tree.next(8) < removeIn8) tree.remove();
            else tree.insert(120);
        }
        tree.check(step);
    };
    for (int i = 0; i < 3; ++i) batch(500, 1);  // growth
    for (int i = 0; i < 4; ++i) batch(500, 4);  // an even mix
    for (int i = 0; i < 3; ++i) batch(500, 7);  // mostly removals
    while (tree.size() > 0) {
        for (int i = 0; i < 400 && tree.size() > 0; ++i, ++step) tree.remove();
        tree.check(step);
    }
    tree.checkListing();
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
