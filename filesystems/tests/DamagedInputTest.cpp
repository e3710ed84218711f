// Inputs that once broke the boot-area checks or the probe, replayed: each must be
// refused or accepted cleanly, without reading past the bytes it was given.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "filesystems/FileSystem.h"
#include "tools/fuzz/FuzzDevice.h"

namespace {

std::vector<u8> input(const std::string& name) {
    std::ifstream in(std::string(QUENDA_SOURCE_DIR) + "/filesystems/tests/inputs/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

// The bytes placed so that they end where an unreadable page begins: a read past them
// faults in every build, not only under AddressSanitizer.
class GuardedBytes {
public:
    explicit GuardedBytes(const std::vector<u8>& bytes) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        span_ = (bytes.size() + page - 1) / page * page + page;
        base_ = static_cast<u8*>(mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + span_ - page, page, PROT_NONE);
        data_ = base_ + span_ - page - bytes.size();
        std::copy(bytes.begin(), bytes.end(), data_);
    }
    ~GuardedBytes() { munmap(base_, span_); }
    const u8* data() const { return data_; }

private:
    u8* base_;
    u8* data_;
    size_t span_;
};

} // namespace

TEST(DamagedInputTest, BootAreaChecksReadOnlyTheBytesGiven) {
    // A FAT-like sector cut at 82 bytes: long enough for the NTFS check, shorter than its
    // layout.
    const std::vector<u8> cut = input("boot-area-short-ntfs.bin");
    ASSERT_EQ(cut.size(), 82u);
    for (u32 length = 0; length <= cut.size(); ++length) {
        GuardedBytes guarded(std::vector<u8>(cut.begin(), cut.begin() + length));
        BootAreaInfo info;
        EXPECT_FALSE(FileSystem::identifyBootArea(guarded.data(), length, &info)) << length;
    }
    // An NTFS signature with exactly the bytes the check needs is accepted.
    std::vector<u8> ntfs(0x50, 0);
    std::copy_n("NTFS    ", 8, ntfs.begin() + 3);
    ntfs[0x0B] = 0x00, ntfs[0x0C] = 0x02, ntfs[0x0D] = 8;
    GuardedBytes guarded(ntfs);
    BootAreaInfo info;
    ASSERT_TRUE(FileSystem::identifyBootArea(guarded.data(), u32(ntfs.size()), &info));
    EXPECT_EQ(info.type, u32(kFsNtfs));
}
