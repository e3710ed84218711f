/*
 * Serves sector transfers from a host file or block device through a page-cache descriptor, plus
 * an optional O_DIRECT one. Opening checks the path and fixes the geometry first, then builds the
 * object, then tries the direct descriptor. Each transfer takes a copy of the direct descriptor
 * and uses it if the alignment fits; a refusal with EINVAL retires it for good, and the rest of
 * the request goes through the cache. readUncached() keeps its own read-only direct descriptor,
 * opened on first use, and bounces data through an aligned buffer.
 */
#include "runtime/blockdev/FileBlockDev.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "runtime/blockdev/BlockDevLog.h"
#include "runtime/core/Mem.h"

namespace {
constexpr u64 kBounceBytes = 1 << 20;
// Writes through the page cache at least this large start their own write-back at once,
// so the closing commit finds little left to flush. Smaller writes (metadata) are left
// to the kernel's timing.
constexpr u64 kWriteBackBytes = 256 << 10;

[[nodiscard]] bool sectorSizeSupported(u32 s) { return s == 512 || s == 4096; }

[[nodiscard]] u64 roundDown(u64 v, u64 a) { return v / a * a; }
// Division instead of masking, so a need not be a power of two: roundUp(4097, 4096) is 8192. The
// sum v + a - 1 must not overflow.
[[nodiscard]] u64 roundUp(u64 v, u64 a) { return (v + a - 1) / a * a; }

// The size is rounded up because aligned_alloc expects a multiple of the alignment. p is null when
// allocation fails, so callers test it; copying is deleted because two owners would free the same
// block.
struct AlignedBuffer {
    explicit AlignedBuffer(u64 align, u64 bytes) : p(static_cast<u8*>(std::aligned_alloc(align, roundUp(bytes, align)))) {}
    ~AlignedBuffer() { std::free(p); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    u8* p;
};
}  // namespace

// The type is checked with stat before open, so that a refused block device is never opened. On
// success the caller owns the returned descriptor; on every failure after the open it is closed
// here.
int FileBlockDev::openChecked(const std::string& path, const Settings& s, u32& sectorSize, u64& sectors, bool& blockDevice) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        blockDevLogErrno("FileBlockDev open failed", path, errno);
        return -1;
    }
    blockDevice = S_ISBLK(st.st_mode);
    if (blockDevice && !s.allowBlockDevice) {
        blockDevLog("FileBlockDev refused (block device not named in the configuration)", path);
        return -1;
    }
    if (!blockDevice && !S_ISREG(st.st_mode)) {
        blockDevLog("FileBlockDev refused (not a regular file)", path);
        return -1;
    }
    // A writable block device is opened exclusively, so a mounted file system is never
    // written behind the kernel's back.
    int flags = (s.readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
    if (blockDevice && !s.readOnly) flags |= O_EXCL;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        blockDevLogErrno("FileBlockDev open failed", path, errno);
        return -1;
    }
    u64 bytes = 0;
    sectorSize = s.sectorSize;
    // The path may have been replaced between stat and open, so the type is checked again on the
    // descriptor itself.
    bool ok = ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) == blockDevice;
    if (ok && blockDevice) {
        int logical = 0;
        ok = ::ioctl(fd, BLKGETSIZE64, &bytes) == 0;
        if (ok && sectorSize == 0) ok = ::ioctl(fd, BLKSSZGET, &logical) == 0 && logical > 0;
        if (ok && sectorSize == 0) sectorSize = static_cast<u32>(logical);
    } else if (ok) {
        bytes = static_cast<u64>(st.st_size);
        if (sectorSize == 0) sectorSize = 512;
    }
    // The sector size is tested before the division, which keeps a zero from reaching it. A file
    // of 1000 bytes with 512-byte sectors gives 1 sector and its last 488 bytes are out of reach;
    // one of 511 bytes is refused.
    if (!ok || !sectorSizeSupported(sectorSize) || bytes / sectorSize == 0) {
        blockDevLog("FileBlockDev unusable (size or sector size)", path);
        ::close(fd);
        return -1;
    }
    sectors = bytes / sectorSize;
    return fd;
}

Ref<FileBlockDev> FileBlockDev::open(const std::string& path, const Settings& settings) {
    u32 sectorSize = 0;
    u64 sectors = 0;
    bool blockDevice = false;
    const int fd = openChecked(path, settings, sectorSize, sectors, blockDevice);
    if (fd < 0) return nullptr;
    return finish(Ref<FileBlockDev>(new FileBlockDev(path, settings, sectorSize, sectors, fd, blockDevice)));
}

FileBlockDev::FileBlockDev(std::string path, const Settings& settings, u32 sectorSize, u64 sectors, int fd,
                           bool blockDevice)
    : BackendBlockDev(sectorSize, sectors, settings.readOnly),
      path_(std::move(path)),
      settings_(settings),
      fd_(fd),
      blockDevice_(blockDevice) {}

// Must run after construction: openDirect() is virtual, and a call from the constructor would not
// reach a derived class's override.
Ref<FileBlockDev> FileBlockDev::finish(Ref<FileBlockDev> dev) {
    if (dev && dev->settings_.direct) {
        std::lock_guard<std::mutex> g(dev->directMutex_);
        // Without the direct descriptor the device goes on through its cached one.
        (void)dev->openDirectFd(dev->direct_, !dev->settings_.readOnly);
    }
    return dev;
}

// dropDirect() sets direct_.fd to -1 when it retires a descriptor, so none is closed twice.
FileBlockDev::~FileBlockDev() {
    if (direct_.fd >= 0) ::close(direct_.fd);
    if (retiredDirectFd_ >= 0) ::close(retiredDirectFd_);
    if (uncached_.fd >= 0) ::close(uncached_.fd);
    ::close(fd_);
}

int FileBlockDev::openDirect(const char* path, int flags) { return ::open(path, flags); }

int FileBlockDev::syncData(int fd) { return ::fdatasync(fd); }

bool FileBlockDev::openDirectFd(DirectFd& out, bool forWrite) {
    const int flags = (forWrite ? O_RDWR : O_RDONLY) | O_DIRECT | O_CLOEXEC;
    const int fd = openDirect(path_.c_str(), flags);
    if (fd < 0) {
        blockDevLogErrno("FileBlockDev direct I/O refused, using the page cache", path_, errno);
        return false;
    }
    out.fd = fd;
    // The file system tells its alignment needs; without an answer assume the strictest
    // common one.
    out.memAlign = 4096;
    out.offsetAlign = 4096;
    struct statx sx;
    // AT_EMPTY_PATH makes statx describe fd itself. Zero alignments are not taken over, since
    // directFits() divides by these values.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &sx) == 0 && (sx.stx_mask & STATX_DIOALIGN) &&
        sx.stx_dio_mem_align && sx.stx_dio_offset_align) {
        out.memAlign = std::max<u32>(sx.stx_dio_mem_align, 8);
        out.offsetAlign = sx.stx_dio_offset_align;
    }
    return true;
}

// Returns a copy so that transfers run without the lock. A copy can therefore outlive
// dropDirect(), which is why the retired descriptor stays open.
FileBlockDev::DirectFd FileBlockDev::direct() const {
    std::lock_guard<std::mutex> g(directMutex_);
    return direct_;
}

bool FileBlockDev::directActive() const { return direct().fd >= 0; }

void FileBlockDev::dropDirect(int fd) {
    std::lock_guard<std::mutex> g(directMutex_);
    // Several threads may fail on the same descriptor. The first one retires it; the others find a
    // different value here and leave, so it is logged and retired once.
    if (direct_.fd != fd || fd < 0) return;
    blockDevLog("FileBlockDev direct I/O failed, using the page cache", path_);
    // Other threads may still be inside a transfer on this descriptor: keep it open
    // until the device goes away, just stop handing it out.
    retiredDirectFd_ = fd;
    direct_.fd = -1;
}

// With an offset alignment of 4096 and 512-byte sectors, 8 sectors at lba 8 fit, while lba 1
// (offset 512) or a length of 7 sectors does not.
bool FileBlockDev::directFits(const DirectFd& d, u64 offset, u64 bytes, const void* buf) const {
    return d.fd >= 0 && offset % d.offsetAlign == 0 && bytes % d.offsetAlign == 0 &&
           reinterpret_cast<uintptr_t>(buf) % d.memAlign == 0;
}

// Short transfers are continued and interrupted calls repeated. End of file stops the loop with
// *err still 0, so a short answer does not always carry an error. A partly moved last sector is
// not counted: 1300 bytes at 512 per sector answer 2.
u32 FileBlockDev::transfer(int fd, bool write, u64 lba, u32 n, void* buf, int* err) {
    const u64 total = u64(n) * sectorSize();
    const u64 start = lba * sectorSize();
    u8* p = static_cast<u8*>(buf);
    u64 done = 0;
    *err = 0;
    while (done < total) {
        // Linux moves a little under 2 GiB per call at most; 1 GiB pieces stay below that and
        // remain sector aligned.
        const size_t want = static_cast<size_t>(std::min<u64>(total - done, 1u << 30));
        const off_t at = static_cast<off_t>(start + done);
        const ssize_t r = write ? ::pwrite(fd, p + done, want, at) : ::pread(fd, p + done, want, at);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) *err = errno;
        if (r <= 0) break;
        done += static_cast<u64>(r);
    }
    return static_cast<u32>(done / sectorSize());
}

u32 FileBlockDev::readSectors(u64 lba, u32 n, void* dst) {
    int err = 0;
    const DirectFd d = direct();
    u32 done = 0;
    if (directFits(d, lba * sectorSize(), u64(n) * sectorSize(), dst)) {
        done = transfer(d.fd, false, lba, n, dst, &err);
        // Only EINVAL is taken as a refusal of direct I/O. Any other short result is answered as
        // it stands, without a second try through the cache.
        if (done == n || err != EINVAL) return done;
        dropDirect(d.fd);
    }
    // Continues after the sectors the direct attempt moved; transfer() resets err, so the EINVAL
    // is not reported as a read error.
    done += transfer(fd_, false, lba + done, n - done, static_cast<u8*>(dst) + u64(done) * sectorSize(), &err);
    if (err) blockDevLogErrno("FileBlockDev read error", path_, err);
    return done;
}

u32 FileBlockDev::writeSectors(u64 lba, u32 n, const void* src) {
    int err = 0;
    void* buf = const_cast<void*>(src);  // transfer() only reads it when writing
    const DirectFd d = direct();
    u32 done = 0;
    if (directFits(d, lba * sectorSize(), u64(n) * sectorSize(), src)) {
        done = transfer(d.fd, true, lba, n, buf, &err);
        if (done == n || err != EINVAL) return done;
        dropDirect(d.fd);
    }
    const u32 cached = transfer(fd_, true, lba + done, n - done, static_cast<u8*>(buf) + u64(done) * sectorSize(), &err);
    // Called before done grows, so lba + done is still the start of the cached part. Sectors
    // written directly need no write-back.
    startWriteBack(lba + done, cached);
    done += cached;
    if (err) blockDevLogErrno("FileBlockDev write error", path_, err);
    return done;
}

void FileBlockDev::startWriteBack(u64 lba, u32 n) {
    const u64 bytes = u64(n) * sectorSize();
    // The threshold is 512 sectors of 512 bytes, or 64 of 4096.
    if (bytes < kWriteBackBytes) return;
    // Only a hint: what it fails to start, the commit still writes and reports.
    (void)::sync_file_range(fd_, static_cast<off_t>(lba * sectorSize()), static_cast<off_t>(bytes),
                            SYNC_FILE_RANGE_WRITE);
}

void FileBlockDev::readAhead(u64 lba, u32 count) {
    const u32 n = clip(lba, count, sectorCount());
    if (n == 0 || directActive()) return;
    // Only a hint: the reads that follow fetch whatever it did not.
    (void)::posix_fadvise(fd_, static_cast<off_t>(lba * sectorSize()), static_cast<off_t>(u64(n) * sectorSize()),
                          POSIX_FADV_WILLNEED);
}

// Syncing fd_ also covers writes made through the direct descriptor, because fdatasync works on
// the file, not on one descriptor's writes.
bool FileBlockDev::flush() {
    if (syncData(fd_) != 0) {
        blockDevLogErrno("FileBlockDev flush failed", path_, errno);
        return false;
    }
    return true;
}

// The flush comes first because the kernel does not drop dirty pages. A length of 0 means to the
// end of the file, and posix_fadvise returns its error number instead of setting errno, so r is
// what gets logged.
bool FileBlockDev::dropCache() {
    if (!flush()) return false;
    const int r = ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
    if (r != 0) {
        blockDevLogErrno("FileBlockDev cache drop failed", path_, r);
        return false;
    }
    return true;
}

u32 FileBlockDev::readUncached(u64 lba, u32 count, void* dst) {
    const u32 n = clip(lba, count, sectorCount());
    if (!n || !dst) return 0;
    DirectFd d;
    {
        std::lock_guard<std::mutex> g(uncachedMutex_);
        // One attempt only: a file system that refused once is not asked, or logged, on every
        // later call.
        if (!uncachedTried_) {
            uncachedTried_ = true;
            if (!openDirectFd(uncached_, false)) uncached_.fd = -1;
        }
        d = uncached_;
    }
    u32 done = 0;
    if (d.fd >= 0) done = readDirectBounced(d, lba, n, static_cast<u8*>(dst));
    if (done == n) return done;
    int err = 0;
    // Whatever the direct read did not deliver is read again from the medium after the cache is
    // dropped. If that fails, the answer stays at the direct part, since a cached read would prove
    // nothing about the medium.
    if (!dropCache()) return done;
    done += transfer(fd_, false, lba + done, n - done, static_cast<u8*>(dst) + u64(done) * sectorSize(), &err);
    return done;
}

// Widens each read to aligned bounds and copies out the wanted part. With alignment 4096 and
// 512-byte sectors, 10 sectors at lba 3 are bytes 1536 to 6656: it reads 0 to 8192 and copies 5120
// bytes from bounce offset 1536.
u32 FileBlockDev::readDirectBounced(const DirectFd& d, u64 lba, u32 n, u8* dst) {
    const u64 ss = sectorSize();
    const u64 begin = lba * ss;
    const u64 end = begin + u64(n) * ss;
    AlignedBuffer bounce(std::max<u64>(d.memAlign, d.offsetAlign), kBounceBytes + d.offsetAlign);
    if (!bounce.p) return 0;
    u64 pos = begin;
    while (pos < end) {
        const u64 from = roundDown(pos, d.offsetAlign);
        const u64 to = std::min(roundUp(end, d.offsetAlign), from + roundDown(kBounceBytes, d.offsetAlign));
        ssize_t r;
        do r = ::pread(d.fd, bounce.p, static_cast<size_t>(to - from), static_cast<off_t>(from));
        while (r < 0 && errno == EINTR);
        // A read that ends at or before pos brought nothing wanted. Going on would make the
        // subtraction below wrap or the loop spin.
        if (r <= 0 || static_cast<u64>(r) <= pos - from) break;
        const u64 got = std::min<u64>(from + static_cast<u64>(r), end) - pos;
        Mem::copy(dst + (pos - begin), bounce.p + (pos - from), static_cast<size_t>(got));
        pos += got;
    }
    return static_cast<u32>((pos - begin) / ss);
}
