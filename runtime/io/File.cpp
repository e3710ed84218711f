/*
 * Wraps the descriptor of a regular file. open() turns a path under the root into a host path and
 * ends in openHost(); the resulting File owns the descriptor until its destructor. Reads and
 * writes run through transfer(). read() and write() use the shared position pos_ under mutex_,
 * while readAt() and writeAt() leave it alone and take no lock.
 */
#include "runtime/io/File.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/io/RootPath.h"

namespace {

int openFlags(u32 mode) {
    int flags = O_CLOEXEC;
    // Append alone counts as writing, and a mode with neither reading nor writing opens read-only.
    const bool r = mode & File::kRead, w = mode & (File::kWrite | File::kAppend);
    flags |= r && w ? O_RDWR : w ? O_WRONLY : O_RDONLY;
    if (mode & File::kCreate) flags |= O_CREAT;
    if (mode & File::kTruncate) flags |= O_TRUNC;
    if (mode & File::kAppend) flags |= O_APPEND;
    return flags;
}

// Full transfers with pread/pwrite, retried on interruption and short counts.
template <class Op>
u32 transfer(Op op, u32 n) {
    u32 done = 0;
    while (done < n) {
        // op gets the bytes moved so far and continues from there; 0 or an error other than EINTR
        // ends the loop, and the caller sees a short count.
        const ssize_t k = op(done);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        done += static_cast<u32>(k);
    }
    return done;
}

}  // namespace

Ref<File> File::open(std::string_view path, u32 mode) {
    const std::string host = RootPath::host(path);
    if (host.empty()) return nullptr;
    if ((mode & kCreate) && !RootPath::makeParents(host)) return nullptr;
    return openHost(host, mode);
}

Ref<File> File::openHost(const std::string& hostPath, u32 mode) {
    const int fd = ::open(hostPath.c_str(), openFlags(mode), 0644);
    if (fd < 0) return nullptr;
    struct stat st {};
    // A folder can also be opened for reading, so the type is checked on the descriptor itself.
    // Until the File exists this function owns fd and closes it on failure.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    Ref<File> file = Creation::make<File>(fd, hostPath);
    if (!file) ::close(fd);
    return file;
}

bool File::exists(std::string_view path) {
    const std::string host = RootPath::host(path);
    struct stat st {};
    return !host.empty() && ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool File::readHostFile(const std::string& hostPath, std::string& out, u64 maxBytes) {
    Ref<File> f = openHost(hostPath, kRead);
    if (!f) return false;
    const u64 n = f->size();
    if (n > maxBytes) return false;
    out.resize(n);
    // A file that shrank since size() gives a short read and so fails.
    return f->readAt(0, out.data(), static_cast<u32>(n)) == n;
}

File::~File() { ::close(fd_); }

u32 File::readAt(u64 offset, void* p, u32 n) {
    char* c = static_cast<char*>(p);
    return transfer([&](u32 done) { return ::pread(fd_, c + done, n - done, static_cast<off_t>(offset + done)); }, n);
}

u32 File::writeAt(u64 offset, const void* p, u32 n) {
    const char* c = static_cast<const char*>(p);
    return transfer([&](u32 done) { return ::pwrite(fd_, c + done, n - done, static_cast<off_t>(offset + done)); }, n);
}

u32 File::read(void* p, u32 n) {
    // Held over both the read and the move of pos_, so threads sharing the File get consecutive
    // parts.
    std::lock_guard<std::mutex> g(mutex_);
    const u32 k = readAt(pos_, p, n);
    pos_ += k;
    return k;
}

u32 File::write(const void* p, u32 n) {
    std::lock_guard<std::mutex> g(mutex_);
    const char* c = static_cast<const char*>(p);
    if (::fcntl(fd_, F_GETFL) & O_APPEND) {
        // pwrite ignores the offset under O_APPEND on Linux; write keeps the meaning plain.
        const u32 k = transfer([&](u32 done) { return ::write(fd_, c + done, n - done); }, n);
        // Appending ignores pos_, so it is moved to the file's end afterwards.
        pos_ = size();
        return k;
    }
    const u32 k = writeAt(pos_, p, n);
    pos_ += k;
    return k;
}

void File::seek(u64 position) {
    std::lock_guard<std::mutex> g(mutex_);
    pos_ = position;
}

u64 File::position() {
    std::lock_guard<std::mutex> g(mutex_);
    return pos_;
}

u64 File::size() {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<u64>(st.st_size) : 0;
}

// pos_ is not moved: after a cut below it, a write at pos_ leaves a gap that reads as zeros.
bool File::truncate(u64 size) { return ::ftruncate(fd_, static_cast<off_t>(size)) == 0; }

bool File::sync() { return ::fdatasync(fd_) == 0; }
