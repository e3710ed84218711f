/*
 * Serves 512-byte sectors from a host file with positioned reads and writes, so callers share no
 * file offset. Each transfer is cut by usable() and must then move in full; the result is the
 * number of sectors done, 0 on failure. The buffer variants fetch the registered memory under the
 * mutex, check the range and pass on to the plain calls.
 */
#include "runtime/ipc/tests/helpers/FileDisk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

Ref<FileDisk> FileDisk::open(const FileDiskSpec& spec) {
    const int fd = ::open(spec.path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return nullptr;
    }
    // A trailing partial sector is not counted: 1300 bytes give 2 sectors. The new object owns fd
    // from here on.
    return Ref<FileDisk>(new FileDisk(spec, fd, static_cast<u64>(st.st_size) / 512));
}

FileDisk::~FileDisk() { close(fd_); }

void FileDisk::identifyBlock(u8* block) {
    for (u32 i = 0; i < 512; ++i) block[i] = static_cast<u8>(i);
    std::memcpy(block, "IDENTIFY", 8);
}

u32 FileDisk::usable(u64 lba, u32 count) {
    u32 n = clip(lba, count, sectors_);
    // The >= test comes first because the subtraction is unsigned. With badSector 12, a transfer
    // of 8 from sector 10 shrinks to 2; one starting at 12 shrinks to 0.
    if (n && spec_.badSector >= lba && spec_.badSector - lba < n) n = static_cast<u32>(spec_.badSector - lba);
    return n;
}

u32 FileDisk::read(u64 lba, u32 count, void* dst) {
    if (lba == kIdentifyLba) {
        if (!spec_.identify) return 0;
        identifyBlock(static_cast<u8*>(dst));
        return 1;
    }
    const u32 n = usable(lba, count);
    const ssize_t want = static_cast<ssize_t>(u64(n) * 512);
    if (n == 0 || pread(fd_, dst, want, static_cast<off_t>(lba * 512)) != want) return 0;
    return n;
}

u32 FileDisk::write(u64 lba, u32 count, const void* src) {
    const u32 n = usable(lba, count);
    const ssize_t want = static_cast<ssize_t>(u64(n) * 512);
    if (n == 0 || pwrite(fd_, src, want, static_cast<off_t>(lba * 512)) != want) return 0;
    return n;
}

bool FileDisk::setBuffer(Ref<PMem> buffer) {
    std::lock_guard<std::mutex> g(mutex_);
    buffer_ = std::move(buffer);
    return buffer_ != nullptr;
}

u32 FileDisk::readToBuffer(u64 lba, u32 count, u32 offset) {
    Ref<PMem> b;
    {
        std::lock_guard<std::mutex> g(mutex_);
        // The local reference keeps the memory alive during the transfer, which runs without the
        // mutex.
        b = buffer_;
    }
    if (!b || !b->contains(offset, u64(count) * 512)) return 0;
    return read(lba, count, b->address() + offset);
}

u32 FileDisk::writeFromBuffer(u64 lba, u32 count, u32 offset) {
    Ref<PMem> b;
    {
        std::lock_guard<std::mutex> g(mutex_);
        b = buffer_;
    }
    if (!b || !b->contains(offset, u64(count) * 512)) return 0;
    return write(lba, count, b->address() + offset);
}
