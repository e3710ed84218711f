/*
 * Keeps a log file within a size limit by rewriting it in place. FileLog::out() resolves the name,
 * opens the file and cuts an oversized one; write() appends, first calling keepNewest() when the
 * new bytes would pass the limit. Both do their file work under the mutex that lockFor() hands out
 * for the host path, and keepNewest() relies on its caller holding it.
 */
#include "runtime/io/FileLog.h"

#include <map>
#include <string>

#include "runtime/io/RootPath.h"

namespace {

// One lock per log file path, shared by every FileLog of that file in the process.
std::shared_ptr<std::mutex> lockFor(const std::string& hostPath) {
    static std::mutex mapMutex;
    static std::map<std::string, std::weak_ptr<std::mutex>> locks;
    std::lock_guard<std::mutex> g(mapMutex);
    std::shared_ptr<std::mutex> lock = locks[hostPath].lock();
    if (!lock) {
        lock = std::make_shared<std::mutex>();
        locks[hostPath] = lock;
    }
    return lock;
}

}  // namespace

Ref<FileLog> FileLog::out(std::string_view name, bool append, u32 maxBytes) {
    // An empty name gets no "/logs/" prefix, so RootPath::host() refuses it instead of resolving
    // it to the logs folder itself.
    std::string path = name.empty() || name[0] == '/' ? std::string(name) : "/logs/" + std::string(name);
    const std::string host = RootPath::host(path);
    if (host.empty() || !RootPath::makeParents(host)) return nullptr;
    std::shared_ptr<std::mutex> lock = lockFor(host);
    std::lock_guard<std::mutex> g(*lock);
    Ref<File> file = File::openHost(host, File::kRead | File::kWrite | File::kCreate | (append ? 0u : u32(File::kTruncate)));
    if (!file) return nullptr;
    Ref<FileLog> log = Creation::make<FileLog>(std::move(file), std::move(lock), maxBytes);
    if (!log) return nullptr;
    const u64 size = log->file_->size();
    if (size > maxBytes && !log->keepNewest(size, maxBytes / 2)) return nullptr;
    return log;
}

u32 FileLog::write(const void* p, u32 n) {
    std::lock_guard<std::mutex> g(*lock_);
    const char* bytes = static_cast<const char*>(p);
    u64 size = file_->size();
    if (size + n > maxBytes_) {
        if (n >= maxBytes_) {
            // Nothing old fits: only the newest bytes of this write remain.
            if (!file_->truncate(0)) return 0;
            return file_->writeAt(0, bytes + (n - maxBytes_), maxBytes_) == maxBytes_ ? n : 0;
        }
        // With maxBytes 1000 and n 200, up to 500 old bytes stay; with n 700 only 300 may, so that
        // old and new together still fit.
        if (!keepNewest(size, std::min<u64>(maxBytes_ / 2, maxBytes_ - n))) return 0;
        // keepNewest() may keep less than asked because it cuts at a line start, so the append
        // position is read again.
        size = file_->size();
    }
    return file_->writeAt(size, bytes, n) == n ? n : 0;
}

bool FileLog::keepNewest(u64 size, u64 keep) {
    keep = std::min(keep, size);
    // One byte before the kept part tells whether it starts a line.
    const u64 from = size - keep;
    const u64 lead = from > 0 ? 1 : 0;
    std::string tail(keep + lead, '\0');
    if (file_->readAt(from - lead, tail.data(), static_cast<u32>(tail.size())) != tail.size()) return false;
    size_t start = lead;
    // For size 900 and keep 500 the read starts at byte 399. Unless that byte is a newline, byte
    // 400 lies inside a line, and the text up to the next newline is dropped; without one, nothing
    // is kept.
    if (lead && tail[0] != '\n') {
        const size_t eol = tail.find('\n', lead);
        start = eol == std::string::npos ? tail.size() : eol + 1;
    }
    const u32 kept = static_cast<u32>(tail.size() - start);
    if (!file_->truncate(0)) return false;
    return file_->writeAt(0, tail.data() + start, kept) == kept;
}
