#pragma once
// A device backed by a host file (pread/pwrite), or by a Linux block device when the
// caller explicitly allows one (only the runtime configuration does).
//
// Sectors are 512 or 4096 bytes; the size is the file's size in whole sectors, fixed at
// open. With direct I/O requested the file is also opened with O_DIRECT; a transfer goes
// through it when buffer, offset and length meet the file system's alignment, otherwise
// (or when the file system refuses direct I/O) through the page cache.
#include <mutex>
#include <string>

#include "runtime/blockdev/BackendBlockDev.h"

class QRT_API FileBlockDev : public BackendBlockDev {
public:
    struct Settings {
        u32 sectorSize = 512;           // 512 or 4096; 0: a block device's own logical size
        bool readOnly = false;
        bool direct = false;            // use O_DIRECT where the file system allows it
        bool allowBlockDevice = false;  // without it a block device is refused, never opened
    };
    // Null (with a log line) when the path cannot be opened, is not a regular file (or an
    // allowed block device), the sector size is not supported, or the size is 0 sectors.
    [[nodiscard]] static Ref<FileBlockDev> open(const std::string& path, const Settings& settings);
    [[nodiscard]] static Ref<FileBlockDev> open(const std::string& path) { return open(path, Settings{}); }
    ~FileBlockDev() override;

    // Commits written data to the medium (fdatasync); false, with a log line, on failure.
    // Large writes through the page cache start their write-back as they are made, so
    // the commit mostly waits for what is already under way.
    [[nodiscard]] bool flush();
    // Flushes, then asks the kernel to drop the file's cached pages, so that the next
    // reads come from the medium.
    [[nodiscard]] bool dropCache();
    // A read that bypasses the page cache (O_DIRECT through an aligned bounce buffer;
    // where the file system refuses that: dropCache, then a plain read). For verifying
    // what reached the medium.
    [[nodiscard]] u32 readUncached(u64 lba, u32 count, void* dst);
    // Starts the kernel reading the range into the page cache (not with direct I/O,
    // whose reads would not use it).
    void readAhead(u64 lba, u32 count) override;

    const std::string& path() const noexcept { return path_; }
    [[nodiscard]] bool isBlockDevice() const noexcept { return blockDevice_; }
    // Whether an O_DIRECT descriptor is open (direct I/O requested and accepted).
    [[nodiscard]] bool directActive() const;

protected:
    FileBlockDev(std::string path, const Settings& settings, u32 sectorSize, u64 sectors, int fd, bool blockDevice);
    // Two-phase creation: opens the direct descriptor once the object is complete.
    [[nodiscard]] static Ref<FileBlockDev> finish(Ref<FileBlockDev> dev);
    // Opens the O_DIRECT descriptor; a test overrides it to act as a file system that
    // refuses direct I/O. Answers the descriptor or -1 with errno set.
    [[nodiscard]] virtual int openDirect(const char* path, int flags);
    // Commits the file's data (fdatasync); a test overrides it to act as a failing
    // medium. Answers 0 or -1 with errno set.
    [[nodiscard]] virtual int syncData(int fd);
    // Opens and checks the path; fills the sector size and count. -1 on failure.
    [[nodiscard]] static int openChecked(const std::string& path, const Settings& s, u32& sectorSize, u64& sectors, bool& blockDevice);

    [[nodiscard]] u32 readSectors(u64 lba, u32 n, void* dst) override;
    [[nodiscard]] u32 writeSectors(u64 lba, u32 n, const void* src) override;

private:
    struct DirectFd {
        int fd = -1;
        u32 memAlign = 4096;
        u32 offsetAlign = 512;
    };
    [[nodiscard]] bool openDirectFd(DirectFd& out, bool forWrite);
    DirectFd direct() const;
    void dropDirect(int fd);
    [[nodiscard]] bool directFits(const DirectFd& d, u64 offset, u64 bytes, const void* buf) const;
    // Whole sectors moved by a positional transfer loop; stops at the first error.
    [[nodiscard]] u32 transfer(int fd, bool write, u64 lba, u32 n, void* buf, int* err);
    // Asks the kernel to start writing a range just written through the page cache.
    void startWriteBack(u64 lba, u32 n);
    // Reads through an O_DIRECT descriptor into an aligned bounce buffer.
    [[nodiscard]] u32 readDirectBounced(const DirectFd& d, u64 lba, u32 n, u8* dst);

    const std::string path_;
    const Settings settings_;
    const int fd_;
    const bool blockDevice_;
    mutable std::mutex directMutex_;
    DirectFd direct_;
    int retiredDirectFd_ = -1;  // a direct descriptor that failed, closed at the end
    std::mutex uncachedMutex_;
    DirectFd uncached_;  // read-only O_DIRECT descriptor for readUncached
    bool uncachedTried_ = false;
};
