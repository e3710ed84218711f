#pragma once
// Files of the runtime's file system (see RootPath: every path lies under the runtime
// root). A File is both a stream (read/write at its position) and a random-access file
// (readAt/writeAt). Position moves are serialised, so one File may be shared.
#include <mutex>
#include <string>
#include <string_view>

#include "runtime/io/Stream.h"

class QRT_API File : public InStrm, public OutStrm {
public:
    enum Mode : u32 {
        kRead = 1,
        kWrite = 2,
        kCreate = 4,    // create the file (and missing folders) when it does not exist
        kTruncate = 8,  // start the file empty
        kAppend = 16,   // every write goes to the end
    };

    // Null when the path is refused or the file cannot be opened in that mode.
    static Ref<File> open(std::string_view path, u32 mode = kRead);
    static Ref<File> open(const Ref<String>& path, u32 mode = kRead) { return open(sv(path), mode); }
    // Whether the path names an existing regular file.
    static bool exists(std::string_view path);
    // Opens a host path as is (no root): for the runtime's own files, such as its
    // configuration and archive.
    static Ref<File> openHost(const std::string& hostPath, u32 mode = kRead);
    // The whole content of a host file; false when it cannot be read or is larger than
    // maxBytes.
    static bool readHostFile(const std::string& hostPath, std::string& out, u64 maxBytes = 64u << 20);

    ~File() override;

    u32 read(void* p, u32 n) override;
    u32 write(const void* p, u32 n) override;
    u32 readAt(u64 offset, void* p, u32 n);
    u32 writeAt(u64 offset, const void* p, u32 n);
    void seek(u64 position);
    u64 position();
    u64 size();
    bool truncate(u64 size);
    bool sync();
    const std::string& hostPath() const noexcept { return hostPath_; }

private:
    friend struct ::Creation;
    File(int fd, std::string hostPath) : fd_(fd), hostPath_(std::move(hostPath)) {}
    int fd_;
    std::string hostPath_;
    std::mutex mutex_;
    u64 pos_ = 0;
};
