/*
 * Makes the folder for a machine's shared files and claims PCI functions through lock files in it.
 * A claim lives as long as its open descriptor.
 */
#include "runtime/hw/PciClaim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/hw/HwLog.h"
#include "runtime/ipc/IpcPaths.h"

namespace {
// A path that exists already counts as success only if it is a directory.
bool makeDir(const std::string& path) {
    if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return false;
}

// The name becomes one path component, so slashes are refused, and the ban on a leading dot rules
// out "." and "..".
bool plainMachineName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}
}  // namespace

std::string hwStateDir(const std::string& machine) {
    if (!plainMachineName(machine)) return {};
    const std::string root = IpcPaths::root();
    const std::string hw = root + "/hw", dir = hw + "/" + machine;
    if (!makeDir(root) || !makeDir(hw) || !makeDir(dir)) {
        hwLog("no folder for the hardware state: ", dir);
        return {};
    }
    return dir;
}

Ref<PciClaim> PciClaim::take(const std::string& machine, const PciAddress& address) {
    const std::string dir = hwStateDir(machine);
    if (dir.empty()) return nullptr;
    const std::string path = dir + "/" + address.text() + ".lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        hwLog("claim lock not opened: ", path);
        return nullptr;
    }
    // Fails at once instead of waiting. The lock belongs to this open of the file, so a second
    // take in the same process is refused too.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return nullptr;
    }
    return Ref<PciClaim>(new PciClaim(fd));
}

PciClaim::~PciClaim() {
    // Closing the descriptor drops the lock; the file stays for the next claim.
    close(fd_);
}
