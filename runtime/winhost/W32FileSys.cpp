/*
 * Serves drive-letter paths and numbered handles from ordinary host directories. A path enters
 * through resolve, which checks it part by part and yields a host path; open turns that into an
 * entry of handles_, and later calls look the entry up by number and use its descriptor or, for
 * folders, its stored host path. mutex_ guards the handle table and the flags files. drives_ is
 * filled before create hands the object out and not changed afterwards, so it is read without the
 * lock.
 */
#include "runtime/winhost/W32FileSys.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "runtime/io/File.h"
#include "runtime/io/RuntimeConfig.h"

namespace {

// Maps both cases to 0..25, so 'c' and 'C' both give 2; -1 stands for anything that is no ASCII
// letter.
int driveIndex(char letter) {
    if (letter >= 'a' && letter <= 'z') return letter - 'a';
    if (letter >= 'A' && letter <= 'Z') return letter - 'A';
    return -1;
}

// Splits at the last slash: "/srv/c/a.txt" gives "/srv/c" and "a.txt". The path must contain a
// slash, which resolve ensures for open entries by joining each component with one.
std::pair<std::string, std::string> splitLast(const std::string& hostPath) {
    const size_t slash = hostPath.rfind('/');
    return {hostPath.substr(0, slash), hostPath.substr(slash + 1)};
}

}  // namespace

Ref<W32FileSys> W32FileSys::create(const std::vector<std::pair<char, std::string>>& drives) {
    Ref<W32FileSys> fs(new W32FileSys);
    for (const auto& [letter, dir] : drives) {
        const int i = driveIndex(letter);
        // A bad letter or an empty directory is skipped without failing the whole call; a letter
        // given twice keeps its last directory.
        if (i < 0 || dir.empty()) continue;
        // Trailing slashes go, since resolve adds its own before each component and setFlags
        // recognises a drive's root by comparing strings. A lone "/" stays.
        std::string d = dir;
        while (d.size() > 1 && d.back() == '/') d.pop_back();
        fs->drives_[i] = d;
    }
    return fs;
}

Ref<W32FileSys> W32FileSys::fromConfig() {
    std::vector<std::pair<char, std::string>> drives;
    const std::string base = RuntimeConfig::current()->root() + "/drives/";
    for (char c = 'A'; c <= 'Z'; ++c) {
        struct stat st;
        const std::string dir = base + c;
        // stat follows links, so a drive folder may itself be a symbolic link; resolve refuses
        // links only below it. Only upper-case folder names are looked for.
        if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) drives.emplace_back(c, dir);
    }
    return create(drives);
}

W32FileSys::~W32FileSys() {
    for (auto& [h, e] : handles_)
        if (e.fd >= 0) ::close(e.fd);
}

bool W32FileSys::hasDrive(u32 drive) const { return drive < 26 && !drives_[drive].empty(); }

bool W32FileSys::plainComponent(std::string_view c) {
    // The flags file's name is refused here, which keeps it out of reach of open, create and list
    // alike. Refusing control characters also keeps line feeds out of the names stored in it, one
    // per line.
    if (c.empty() || c == "." || c == ".." || c == kFlagsFile || c.size() > 255) return false;
    for (char ch : c) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b == 0x7F || ch == '/' || ch == ':') return false;
    }
    return true;
}

// Walks the part after the colon, split at backslashes: "C:\a\\b" becomes the drive's directory
// plus "/a/b", as empty components are skipped. "C:\" gives the directory itself.
std::string W32FileSys::resolve(std::string_view path) const {
    if (path.size() < 2 || path[1] != ':') return {};
    const int d = driveIndex(path[0]);
    if (d < 0 || drives_[d].empty()) return {};
    std::string host = drives_[d];
    size_t i = 2;
    while (i <= path.size()) {
        size_t j = path.find('\\', i);
        if (j == std::string_view::npos) j = path.size();
        const std::string_view c = path.substr(i, j - i);
        i = j + 1;
        if (c.empty()) continue;
        if (!plainComponent(c)) return {};
        host += '/';
        host += c;
        struct stat st;
        // Checked after each step, so a link in the middle of the path is caught too. A component
        // that does not exist passes here; open finds out with its own stat.
        if (::lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return {};
    }
    return host;
}

u32 W32FileSys::open(std::string_view path, u32 kind, bool write) {
    const std::string host = resolve(path);
    if (host.empty()) return 0;
    std::lock_guard<std::mutex> g(mutex_);
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) return 0;
    Entry e{kind, -1, write, host};
    if (kind == kDirectory) {
        if (!S_ISDIR(st.st_mode)) return 0;
    } else if (kind == kFile) {
        if (!S_ISREG(st.st_mode)) return 0;
        bool readOnly = false, hidden = false;
        // The flag exists only in the flags file, not in the host's file mode, so it must be
        // looked up before the host is asked to open for writing.
        if (write && flagsOf(host, &readOnly, &hidden) && readOnly) return 0;
        e.fd = ::open(host.c_str(), (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
        if (e.fd < 0) return 0;
    } else {
        return 0;
    }
    const u32 h = next_++;
    // Zero means failure to callers, so the counter steps over it when it wraps around.
    if (next_ == 0) next_ = 1;
    handles_[h] = e;
    return h;
}

// The pointer is good only while the caller holds mutex_, as close may erase the entry once the
// lock is free.
W32FileSys::Entry* W32FileSys::find(u32 handle) {
    auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : &it->second;
}

void W32FileSys::close(u32 handle) {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) return;
    if (it->second.fd >= 0) ::close(it->second.fd);
    handles_.erase(it);
}

// Reads at an explicit position, so a handle has no file pointer to share. The loop gathers
// partial reads and stops at the end of the file or on an error, answering the bytes got so far.
u32 W32FileSys::read(u32 handle, u64 position, void* p, u32 n) {
    std::lock_guard<std::mutex> g(mutex_);
    Entry* e = find(handle);
    if (!e || e->fd < 0) return 0;
    u32 done = 0;
    while (done < n) {
        const ssize_t r = ::pread(e->fd, static_cast<u8*>(p) + done, n - done, static_cast<off_t>(position + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<u32>(r);
    }
    return done;
}

u32 W32FileSys::write(u32 handle, u64 position, const void* p, u32 n) {
    std::lock_guard<std::mutex> g(mutex_);
    Entry* e = find(handle);
    // Folders have descriptor -1 and files opened for reading have write unset; both answer 0
    // bytes.
    if (!e || e->fd < 0 || !e->write) return 0;
    u32 done = 0;
    while (done < n) {
        const ssize_t w =
            ::pwrite(e->fd, static_cast<const u8*>(p) + done, n - done, static_cast<off_t>(position + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<u32>(w);
    }
    return done;
}

u64 W32FileSys::size(u32 handle) {
    std::lock_guard<std::mutex> g(mutex_);
    Entry* e = find(handle);
    struct stat st;
    if (!e || e->fd < 0 || ::fstat(e->fd, &st) != 0) return 0;
    return static_cast<u64>(st.st_size);
}

bool W32FileSys::setSize(u32 handle, u64 bytes) {
    std::lock_guard<std::mutex> g(mutex_);
    Entry* e = find(handle);
    return e && e->fd >= 0 && e->write && ::ftruncate(e->fd, static_cast<off_t>(bytes)) == 0;
}

bool W32FileSys::create(u32 directory, std::string_view name, u32 kind) {
    // The backslash needs its own check: plainComponent lets it pass because resolve has already
    // split paths there.
    if (!plainComponent(name) || name.find('\\') != std::string_view::npos) return false;
    std::lock_guard<std::mutex> g(mutex_);
    Entry* e = find(directory);
    if (!e || e->kind != kDirectory) return false;
    const std::string host = e->hostPath + "/" + std::string(name);
    if (kind == kDirectory) return ::mkdir(host.c_str(), 0777) == 0;
    if (kind != kFile) return false;
    // O_EXCL makes an existing name fail instead of being opened, and also refuses a link of that
    // name.
    const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool W32FileSys::list(u32 directory, std::vector<FolderEntry>* out) {
    std::string host;
    {
        std::lock_guard<std::mutex> g(mutex_);
        Entry* e = find(directory);
        if (!e || e->kind != kDirectory) return false;
        // Only the path is copied under the lock, so reading a large folder does not hold up other
        // handles.
        host = e->hostPath;
    }
    DIR* dir = ::opendir(host.c_str());
    if (!dir) return false;
    std::vector<FolderEntry> entries;
    while (const dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (!plainComponent(name)) continue;
        struct stat st;
        // lstat: a link is neither followed nor listed, as no path may pass through one.
        if (::lstat((host + "/" + name).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) entries.push_back({name, S_ISDIR(st.st_mode)});
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    if (out) *out = std::move(entries);
    return true;
}

bool W32FileSys::freeBytes(u32 drive, u64* out) {
    if (!hasDrive(drive)) return false;
    struct statvfs v;
    if (::statvfs(drives_[drive].c_str(), &v) != 0) return false;
    // Counts the blocks open to ordinary users in units of the fragment size: 1000 blocks of 4096
    // bytes give 4096000.
    if (out) *out = static_cast<u64>(v.f_bavail) * v.f_frsize;
    return true;
}

bool W32FileSys::commitDrive(u32 drive) {
    if (!hasDrive(drive)) return false;
    const int fd = ::open(drives_[drive].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // syncfs commits the whole host file system that holds the directory, so one descriptor on the
    // folder is enough.
    const bool ok = ::syncfs(fd) == 0;
    ::close(fd);
    return ok;
}

std::map<std::string, std::string> W32FileSys::readFlags(const std::string& folder) {
    std::map<std::string, std::string> flags;
    std::string text;
    if (!File::readHostFile(folder + "/" + kFlagsFile, text)) return flags;
    std::istringstream lines(text);
    // A line "R- a.txt" gives the key "a.txt" with the value "R-". Lines that are too short or
    // lack the space are passed over, and a missing file yields no flags.
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 3 && line[2] == ' ') flags[line.substr(3)] = line.substr(0, 2);
    return flags;
}

// Rewrites the whole file from the map, so callers must pass all of the folder's entries, not just
// the changed one.
bool W32FileSys::writeFlags(const std::string& folder, const std::map<std::string, std::string>& flags) {
    std::string text;
    for (const auto& [name, f] : flags) text += f + " " + name + "\n";
    const std::string path = folder + "/" + kFlagsFile;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

bool W32FileSys::flagsOf(const std::string& hostPath, bool* readOnly, bool* hidden) {
    const auto [folder, name] = splitLast(hostPath);
    const auto flags = readFlags(folder);
    const auto it = flags.find(name);
    *readOnly = it != flags.end() && it->second[0] == 'R';
    *hidden = it != flags.end() && it->second[1] == 'H';
    return true;
}

bool W32FileSys::setFlags(u32 handle, bool readOnly, bool hidden) {
    std::lock_guard<std::mutex> g(mutex_);
    Entry* e = find(handle);
    if (!e) return false;
    // A drive's root is refused because its flags would land in the parent folder, outside the
    // drive.
    for (const std::string& d : drives_)
        if (d == e->hostPath) return false;
    const auto [folder, name] = splitLast(e->hostPath);
    auto flags = readFlags(folder);
    // An entry with neither flag is removed, as a missing name already reads as both unset.
    if (!readOnly && !hidden) flags.erase(name);
    else flags[name] = std::string(1, readOnly ? 'R' : '-') + (hidden ? 'H' : '-');
    return writeFlags(folder, flags);
}

bool W32FileSys::getFlags(u32 handle, bool* readOnly, bool* hidden) {
    std::lock_guard<std::mutex> g(mutex_);
    Entry* e = find(handle);
    bool r = false, h = false;
    if (!e || !flagsOf(e->hostPath, &r, &h)) return false;
    if (readOnly) *readOnly = r;
    if (hidden) *hidden = h;
    return true;
}
