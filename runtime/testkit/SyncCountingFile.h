#pragma once
// A host file that counts the commits of its data and can fail them, as a medium whose
// write-back fails after every write seemed to succeed.
#include <cerrno>
#include <atomic>
#include <string>

#include <unistd.h>

#include "runtime/blockdev/FileBlockDev.h"

namespace testkit {

class SyncCountingFile : public FileBlockDev {
public:
    static Ref<SyncCountingFile> open(const std::string& path, bool failing) {
        u32 ss = 0;
        u64 sectors = 0;
        bool blk = false;
        const int fd = openChecked(path, Settings{}, ss, sectors, blk);
        if (fd < 0) return nullptr;
        Ref<SyncCountingFile> f(new SyncCountingFile(path, ss, sectors, fd, failing));
        (void)finish(f);  // answers f itself
        return f;
    }
    std::atomic<int> syncs{0};
    std::atomic<bool> failing;

protected:
    int syncData(int fd) override {
        syncs.fetch_add(1);
        if (!failing.load()) return ::fdatasync(fd);
        errno = EIO;
        return -1;
    }

private:
    SyncCountingFile(const std::string& path, u32 ss, u64 sectors, int fd, bool fail)
        : FileBlockDev(path, Settings{}, ss, sectors, fd, false), failing(fail) {}
};

}  // namespace testkit
