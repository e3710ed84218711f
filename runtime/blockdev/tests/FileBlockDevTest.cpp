/*
 * Runs the file-backed device against sparse images in a temporary folder and reads the image
 * through a separate descriptor to see what reached the file. The tests cover both sector sizes,
 * direct and cached transfers, read-only use and the paths that open must refuse. A subclass that
 * refuses direct access and can fail a flush makes those two paths repeatable on any file system.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/io/StdIO.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"

namespace {

// Goes around the device under test, so data written at a wrong offset is noticed even if the
// device would read it back consistently. A failure is recorded and the caller still gets n bytes,
// zeros where nothing was read.
std::vector<u8> fileBytes(const std::string& path, u64 offset, size_t n) {
    std::vector<u8> out(n);
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, out.data(), n, static_cast<off_t>(offset)), static_cast<ssize_t>(n));
    ::close(fd);
    return out;
}

// i * 13 repeats every 256 bytes, which alone would make all sectors equal. Adding i / 512 shifts
// each sector by one more, so swapped neighbours are noticed.
std::vector<u8> pattern(size_t n, u8 seed) {
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<u8>(seed + i * 13 + i / 512);
    return v;
}

// The parameter is the sector size.
class FileBlockDevSectors : public ::testing::TestWithParam<u32> {};

TEST_P(FileBlockDevSectors, RoundTripClipAndFlush) {
    const u32 ss = GetParam();
    testkit::TempDir dir;
    const std::string img = dir.file("disk.img");
    ASSERT_TRUE(testkit::makeSparseFile(img, 64ull * ss + 100));  // a partial sector at the end is not used
    FileBlockDev::Settings s;
    s.sectorSize = ss;
    Ref<FileBlockDev> d = FileBlockDev::open(img, s);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->sectorSize(), ss);
    EXPECT_EQ(d->sectorCount(), 64u);

    const std::vector<u8> w = pattern(5 * ss, 1);
    EXPECT_EQ(d->write(3, 5, w.data()), 5u);
    EXPECT_TRUE(d->flush());
    EXPECT_EQ(fileBytes(img, 3ull * ss, w.size()), w);  // at the right place in the file

    std::vector<u8> tail = pattern(4 * ss, 9);
    EXPECT_EQ(d->write(62, 4, tail.data()), 2u);  // clipped at the end
    EXPECT_EQ(d->write(64, 1, tail.data()), 0u);
    EXPECT_EQ(d->read(64, 1, tail.data()), 0u);
    EXPECT_EQ(d->read(0, 0, tail.data()), 0u);
    struct stat st;
    ASSERT_EQ(::stat(img.c_str(), &st), 0);
    // A write that ran past sector 63 would have changed this size, which is 32868 bytes for
    // 512-byte sectors.
    EXPECT_EQ(static_cast<u64>(st.st_size), 64ull * ss + 100);  // never grown

    // Releases the first device, so the second one has to find the data in the image and not in
    // any state of the first.
    d = nullptr;
    Ref<FileBlockDev> again = FileBlockDev::open(img, s);
    ASSERT_TRUE(again);
    std::vector<u8> r(5 * ss);
    EXPECT_EQ(again->read(3, 5, r.data()), 5u);
    EXPECT_EQ(r, w);
    EXPECT_EQ(again->readUncached(3, 5, r.data()), 5u);
    EXPECT_EQ(r, w);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FileBlockDevSectors, ::testing::Values(512u, 4096u));

// Memory from aligned_alloc must go back through free; the default deleter of unique_ptr would
// call delete.
struct AlignedFree {
    void operator()(u8* p) const { std::free(p); }
};
using Aligned = std::unique_ptr<u8, AlignedFree>;
// The size should be a multiple of the alignment; the callers pass 8192 and 16384.
Aligned alignedBuffer(size_t n) { return Aligned(static_cast<u8*>(std::aligned_alloc(4096, n))); }

TEST(FileBlockDev, DirectIoWithAlignedAndUnalignedBuffers) {
    testkit::TempDir dir;
    const std::string img = dir.file("direct.img");
    ASSERT_TRUE(testkit::makeSparseFile(img, 256 * 512));
    FileBlockDev::Settings s;
    s.direct = true;
    Ref<FileBlockDev> d = FileBlockDev::open(img, s);
    ASSERT_TRUE(d);
    // Whether the temporary folder's file system takes O_DIRECT or not, data must arrive.
    const std::vector<u8> w = pattern(16 * 512, 3);
    Aligned a = alignedBuffer(w.size());
    std::copy(w.begin(), w.end(), a.get());
    EXPECT_EQ(d->write(8, 16, a.get()), 16u);
    // The extra byte lets the data start one past the vector's own start, at an address that is
    // not aligned for direct access.
    std::vector<u8> odd(w.size() + 1);
    std::copy(w.begin(), w.end(), odd.begin() + 1);
    EXPECT_EQ(d->write(40, 16, odd.data() + 1), 16u);  // unaligned: through the page cache
    std::fill(a.get(), a.get() + w.size(), 0);
    // Reads through the aligned buffer what was written from the unaligned one, and the next read
    // does the reverse, so both routes must agree on the file's content.
    EXPECT_EQ(d->read(40, 16, a.get()), 16u);
    EXPECT_TRUE(std::equal(w.begin(), w.end(), a.get()));
    std::vector<u8> r(w.size() + 1);
    EXPECT_EQ(d->read(8, 16, r.data() + 1), 16u);
    EXPECT_TRUE(std::equal(w.begin(), w.end(), r.begin() + 1));
    EXPECT_EQ(d->readUncached(8, 16, r.data() + 1), 16u);
    EXPECT_TRUE(std::equal(w.begin(), w.end(), r.begin() + 1));
    EXPECT_TRUE(d->flush());
    EXPECT_TRUE(d->dropCache());
    EXPECT_EQ(fileBytes(img, 40 * 512, w.size()), w);
}

// A file system that refuses O_DIRECT, as some do, on a medium whose flush may fail.
class RefusingDirectFile : public FileBlockDev {
public:
    bool failSync = false;
    // Hides the base class's open and takes the same steps, openChecked and then finish, but
    // creates this class in between so that the overrides below are the ones called. A negative
    // descriptor means the path was refused, and no device is made.
    static Ref<FileBlockDev> open(const std::string& path, const Settings& s) {
        u32 ss = 0;
        u64 sectors = 0;
        bool blk = false;
        const int fd = openChecked(path, s, ss, sectors, blk);
        if (fd < 0) return nullptr;
        return finish(Ref<FileBlockDev>(new RefusingDirectFile(path, s, ss, sectors, fd)));
    }
    int attempts = 0;

protected:
    int openDirect(const char*, int) override {
        ++attempts;
        // EINVAL is what Linux reports when a file system does not support O_DIRECT.
        errno = EINVAL;
        return -1;
    }
    int syncData(int fd) override {
        if (!failSync) return FileBlockDev::syncData(fd);
        errno = EIO;
        return -1;
    }

private:
    RefusingDirectFile(const std::string& p, const Settings& s, u32 ss, u64 n, int fd)
        : FileBlockDev(p, s, ss, n, fd, false) {}
};

TEST(FileBlockDev, FallsBackToThePageCacheWhenDirectIoIsRefused) {
    testkit::TempDir dir;
    const std::string img = dir.file("refuse.img");
    ASSERT_TRUE(testkit::makeSparseFile(img, 32 * 4096));
    FileBlockDev::Settings s;
    s.direct = true;
    s.sectorSize = 4096;
    Ref<FileBlockDev> d = RefusingDirectFile::open(img, s);
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->directActive());
    const std::vector<u8> w = pattern(4 * 4096, 5);
    Aligned a = alignedBuffer(w.size());
    std::copy(w.begin(), w.end(), a.get());
    EXPECT_EQ(d->write(2, 4, a.get()), 4u);
    std::vector<u8> r(w.size());
    EXPECT_EQ(d->readUncached(2, 4, r.data()), 4u);  // refused again: drop cache, plain read
    EXPECT_EQ(r, w);
    auto* file = static_cast<RefusingDirectFile*>(d.get());
    // One attempt when the device was opened and one in readUncached. The aligned write in between
    // made none, so a refusal is remembered for ordinary transfers.
    EXPECT_EQ(file->attempts, 2);
    EXPECT_EQ(fileBytes(img, 2 * 4096, w.size()), w);
    // A failing flush is reported, and so is the cache drop that depends on it.
    EXPECT_TRUE(d->flush());
    file->failSync = true;
    EXPECT_FALSE(d->flush());
    EXPECT_FALSE(d->dropCache());
}

TEST(FileBlockDev, ReadOnlySourceRefusesWrites) {
    testkit::TempDir dir;
    const std::string img = dir.file("ro.img");
    ASSERT_TRUE(testkit::makeSparseFile(img, 16 * 512));
    FileBlockDev::Settings s;
    s.readOnly = true;
    Ref<FileBlockDev> d = FileBlockDev::open(img, s);
    ASSERT_TRUE(d);
    const std::vector<u8> w = pattern(512, 7);
    EXPECT_EQ(d->write(0, 1, w.data()), 0u);
    Ref<PMem> buf = PMem::create(4096);
    // Without a buffer the next call would move nothing in any case; attaching one makes the
    // read-only setting the reason.
    ASSERT_TRUE(d->setBuffer(buf));
    EXPECT_EQ(d->writeFromBuffer(0, 1, 0), 0u);
    EXPECT_EQ(fileBytes(img, 0, 512), std::vector<u8>(512, 0));
    std::vector<u8> r(512);
    EXPECT_EQ(d->read(0, 1, r.data()), 1u);
}

TEST(FileBlockDev, RefusesWhatIsNotAnImageFile) {
    testkit::TempDir dir;
    ASSERT_TRUE(testkit::makeSparseFile(dir.file("empty.img"), 511));
    EXPECT_FALSE(FileBlockDev::open(dir.file("missing.img")));
    EXPECT_FALSE(FileBlockDev::open(dir.file("empty.img")));  // less than one sector
    EXPECT_FALSE(FileBlockDev::open(dir.path()));             // a folder
    EXPECT_FALSE(FileBlockDev::open("/dev/null"));            // a character device
    FileBlockDev::Settings s;
    s.sectorSize = 1024;
    ASSERT_TRUE(testkit::makeSparseFile(dir.file("a.img"), 8192));
    // 8192 is a multiple of 1024, so it is the sector size that is refused and not the file.
    EXPECT_FALSE(FileBlockDev::open(dir.file("a.img"), s));
}

TEST(FileBlockDev, NeverOpensABlockDeviceUnlessAllowed) {
    testkit::TempDir dir;
    // A block-device node of a major number left for local use (no driver); refusing it
    // must not even open it.
    const std::string node = dir.file("blk");
    // Creating a device node normally takes extra privileges, so the test is skipped where that is
    // not allowed.
    if (::mknod(node.c_str(), S_IFBLK | 0600, makedev(240, 0)) != 0)
        GTEST_SKIP() << "cannot create a block-device node here (errno " << errno << ")";
    Ref<CaptureStrm> log = CaptureStrm::create();
    StdIO::stdOut(log);
    EXPECT_FALSE(FileBlockDev::open(node));
    // Pushes out pending output before the capture is taken away, so the message is in the log
    // when it is searched.
    StdIO::stdOutPrinter()->flush();
    StdIO::stdOut(nullptr);
    EXPECT_NE(log->text().find("refused (block device not named in the configuration) = " + node), std::string::npos)
        << log->text();
    FileBlockDev::Settings s;
    s.readOnly = true;
    // Asking for read-only access is not enough to open a block device; it needs its own
    // permission.
    EXPECT_FALSE(FileBlockDev::open(node, s));
    // Allowed, the open is tried (and fails here: no driver answers that number).
    s.allowBlockDevice = true;
    EXPECT_FALSE(FileBlockDev::open(node, s));
}

}  // namespace
