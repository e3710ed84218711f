/*
 * Builds the paths of channel sockets and service markers from the runtime root. The folder
 * getters create and check their folder on each call, while the path getters just test the name
 * and join strings, so whoever creates a file must ask for the folder first.
 */
#include "runtime/ipc/IpcPaths.h"

#include "runtime/io/RuntimeConfig.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace {
// Makes dir (and its parents) and checks that dir itself is a real folder of ours that
// nobody else can write into: the sockets and markers in it are trusted by name.
bool ensurePrivateDir(const std::string& dir) {
    std::error_code ec;
    // An error here is not looked at, because mkdir() below fails anyway when a parent is missing.
    std::filesystem::create_directories(std::filesystem::path(dir).parent_path(), ec);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // lstat() does not follow a symbolic link, so a link in the folder's place is refused even if
    // it leads to a real folder.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
    if ((st.st_mode & 0077) != 0 && chmod(dir.c_str(), 0700) != 0) return false;
    return true;
}

std::string subDir(const char* name) {
    std::string dir = IpcPaths::root() + "/" + name;
    return ensurePrivateDir(dir) ? dir : std::string();
}

std::string inDir(const char* dir, std::string_view name) {
    if (!IpcPaths::validName(name)) return {};
    return IpcPaths::root() + "/" + dir + "/" + std::string(name);
}
}  // namespace

bool IpcPaths::validName(std::string_view name) noexcept {
    // Refusing a leading '.' rules out "." and "..", and '/' fails the character test below.
    if (name.empty() || name.size() > 64 || name.front() == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

std::string IpcPaths::root() { return RuntimeConfig::current()->root(); }

std::string IpcPaths::channelDir() { return subDir("chn"); }
std::string IpcPaths::serviceDir() { return subDir("svc"); }
std::string IpcPaths::channelPath(std::string_view name) { return inDir("chn", name); }
std::string IpcPaths::servicePath(std::string_view name) { return inDir("svc", name); }
