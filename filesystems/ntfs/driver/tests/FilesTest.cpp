// Files written through the handle layer: sizes from 0 bytes to a few MiB, appends and
// truncation, stale disk data, record reuse and MFT growth, checked with ntfs-3g.
#include <gtest/gtest.h>

#include "DriverTestKit.h"

using namespace drivertest;

namespace {

// The value after "key:" in the $DATA part of ntfsinfo's output; -1 when absent.
long long dataValue(const std::string& info, const std::string& key) {
    const size_t data = info.find("Dumping attribute $DATA");
    if (data == std::string::npos) return -1;
    const size_t at = info.find(key + ":", data);
    return at == std::string::npos ? -1 : std::stoll(info.substr(at + key.size() + 1));
}

struct SizeCase {
    const char* name;
    size_t first;  // size written first
    size_t second; // then grown (appended) or cut to this size
};

} // namespace

// Every file reads back identically through ntfscat, ntfsinfo reports its sizes, and the
// volume is clean.
TEST(NtfsFiles, SizesAppendsAndTruncationAgreeWithNtfs3g) {
    const SizeCase cases[] = {
        {"empty", 0, 0},          {"one byte", 1, 1},          {"resident grown", 300, 700},
        {"made non-resident", 500, 5000}, {"cut to resident size", 70000, 100}, {"cut to zero", 9000, 0},
        {"appended", 1u << 20, (1u << 20) + 12345}, {"cut", 3u << 20, (2u << 20) + 1}, {"big", 4u << 20, 4u << 20},
    };
    testkit::TempDir tmp;
    const std::string image = tmp.file("v.img");
    ASSERT_TRUE(makeVolume(image, 48));
    std::vector<Bytes> contents;
    {
        Mounted m = mount(image);
        ASSERT_TRUE(m.mounted);
        u32 seed = 1;
        for (const SizeCase& c : cases) {
            const std::string path = std::string("/") + c.name;
            Bytes data = pattern(c.first, seed++);
            ASSERT_TRUE(writeFile(*m.fs, path, data)) << c.name;
            const u32 h = m.fs->open(s(path), HandleFileSystem::kFile, true);
            ASSERT_NE(h, 0u) << c.name;
            ASSERT_EQ(m.fs->setSize(h, c.second), c.second) << c.name;
            if (c.second > c.first) {
                const Bytes tail = pattern(c.second - c.first, seed++);
                ASSERT_EQ(m.fs->write(h, IoBuffer(const_cast<u8*>(tail.data())), c.first, u32(tail.size())), tail.size());
                data.insert(data.end(), tail.begin(), tail.end());
            }
            data.resize(c.second);
            EXPECT_EQ(m.fs->getSize(h), c.second) << c.name;
            m.fs->close(h);
            contents.push_back(data);
        }
        ASSERT_TRUE(m.fs->flush(HandleFileSystem::kVolumeHandle));
    }
    const auto fix = ntfsfix(image);
    EXPECT_TRUE(fix.ok()) << fix.out << fix.err;
    Mounted again = mount(image);
    ASSERT_TRUE(again.mounted);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string path = std::string("/") + cases[i].name;
        Bytes got;
        ASSERT_TRUE(ntfscat(image, path, &got)) << path;
        EXPECT_TRUE(got == contents[i]) << path;
        EXPECT_TRUE(readFile(*again.fs, path) == contents[i]) << path;
        const auto info = ntfsinfo(image, path);
        EXPECT_EQ(dataValue(info.out, "Data size"), (long long)contents[i].size()) << path << info.out;
        // The copy in the directory entry agrees with the file (ntfs-3g lists sizes from it).
        const u32 h = again.fs->open(s(path), HandleFileSystem::kFile, false);
        const Ref<FileInfo> st = again.fs->stat(h);
        ASSERT_TRUE(st) << path;
        EXPECT_EQ(st->size(), contents[i].size()) << path;
        EXPECT_EQ(st->kind(), HandleFileSystem::kFile);
        again.fs->close(h);
    }
}

// Clusters that held a removed file's data never show through a new file's unwritten part.
TEST(NtfsFiles, UnwrittenPartsReadAsZerosNotStaleData) {
    testkit::TempDir tmp;
    const std::string image = tmp.file("v.img");
    ASSERT_TRUE(makeVolume(image, 16));
    const size_t size = 256u << 10;
    {
        Mounted m = mount(image);
        ASSERT_TRUE(m.mounted);
        ASSERT_TRUE(writeFile(*m.fs, "/old", pattern(size, 9)));
        const u32 root = m.fs->open(s("/"), HandleFileSystem::kDirectory, false);
        ASSERT_TRUE(m.fs->remove(root, s("old")));
        ASSERT_TRUE(m.fs->create(root, s("new"), HandleFileSystem::kFile));
        const u32 h = m.fs->open(s("/new"), HandleFileSystem::kFile, true);
        ASSERT_EQ(m.fs->setSize(h, size), size);
        const Bytes tail(100, 0xAB);
        ASSERT_EQ(m.fs->write(h, IoBuffer(const_cast<u8*>(tail.data())), size - 100, 100), 100u);
        m.fs->close(h);
        EXPECT_TRUE(m.fs->flush(HandleFileSystem::kVolumeHandle));
    }
    Bytes expected(size, 0);
    std::fill(expected.end() - 100, expected.end(), 0xAB);
    Bytes got;
    ASSERT_TRUE(ntfscat(image, "/new", &got));
    EXPECT_TRUE(got == expected);
    Mounted m = mount(image);
    EXPECT_TRUE(readFile(*m.fs, "/new") == expected);
    const auto fix = ntfsfix(image);
    EXPECT_TRUE(fix.ok()) << fix.out << fix.err;
}

// A record given up and handed out again gets a new sequence number, and references to it
// carry the record's own number; more than 64 new files make the MFT grow, still clean.
TEST(NtfsFiles, RecordReuseAndMftGrowth) {
    testkit::TempDir tmp;
    const std::string image = tmp.file("v.img");
    ASSERT_TRUE(makeVolume(image, 32));
    {
        Mounted m = mount(image);
        ASSERT_TRUE(m.mounted);
        NtfsObjects& objects = *m.fs->volume()->objects();
        const u64 recordsBefore = m.fs->volume()->mft()->recordCount();
        ASSERT_TRUE(createAt(*m.fs, "/", "first", HandleFileSystem::kFile));
        const u32 root = m.fs->open(s("/"), HandleFileSystem::kDirectory, false);
        IndexEntryInfo entry;
        ASSERT_TRUE(objects.directory(ntfs::kRecordRoot)->lookup(s("first"), &entry));
        const u32 record = entry.record;
        const u16 sequence = objects.file(record)->sequence();
        EXPECT_EQ(entry.sequence, sequence);
        ASSERT_TRUE(m.fs->remove(root, s("first")));
        ASSERT_TRUE(m.fs->create(root, s("second"), HandleFileSystem::kFile));
        ASSERT_TRUE(objects.directory(ntfs::kRecordRoot)->lookup(s("second"), &entry));
        EXPECT_EQ(entry.record, record);
        EXPECT_EQ(entry.sequence, u16(sequence + 1));
        EXPECT_EQ(objects.file(record)->sequence(), u16(sequence + 1));
        for (int i = 0; i < 150; ++i) ASSERT_TRUE(writeFile(*m.fs, "/f" + std::to_string(i), pattern(i * 10, i))) << i;
        EXPECT_GT(m.fs->volume()->mft()->recordCount(), recordsBefore);
        EXPECT_TRUE(m.fs->flush(HandleFileSystem::kVolumeHandle));
    }
    const auto fix = ntfsfix(image);
    EXPECT_TRUE(fix.ok()) << fix.out << fix.err;
    for (int i : {0, 77, 149}) {
        Bytes got;
        ASSERT_TRUE(ntfscat(image, "/f" + std::to_string(i), &got)) << i;
        EXPECT_TRUE(got == pattern(i * 10, i)) << i;
    }
    const auto listed = ntfsls(image, "/");
    EXPECT_NE(std::find(listed.begin(), listed.end(), "second"), listed.end());
    EXPECT_EQ(std::find(listed.begin(), listed.end(), "first"), listed.end());
}
