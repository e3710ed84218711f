#include "runtime/ipc/DeviceService.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "runtime/ipc/FileWait.h"
#include "runtime/ipc/IpcPaths.h"
#include "runtime/ipc/ProcessState.h"

// A service is the marker file <svc>/<name> holding its program's process id; being
// ready is a second marker <name>@ready with the same id ('@' is never part of a name).
namespace {
std::string readyPath(const std::string& path) { return path + "@ready"; }

// The process id in a marker file, or 0.
long markerPid(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0;
    char buf[32] = {};
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(buf, &end, 10);
    return pid > 0 ? pid : 0;
}

// Writes a marker under a private name and links it into place: false when the name
// is taken.
bool placeMarker(const std::string& path) {
    static std::atomic<u32> counter{0};
    const std::string dir = path.substr(0, path.rfind('/'));
    const std::string tmp = dir + "/.mark." + std::to_string(getpid()) + "." + std::to_string(counter++);
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const std::string text = std::to_string(getpid()) + "\n";
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    const bool ok = written && link(tmp.c_str(), path.c_str()) == 0;
    unlink(tmp.c_str());
    return ok;
}

void removeOwnMarker(const std::string& path) {
    if (markerPid(path) == getpid()) unlink(path.c_str());
}
}  // namespace

Ref<DeviceService> DeviceService::create(std::string_view name) {
    if (IpcPaths::serviceDir().empty()) return nullptr;
    const std::string path = IpcPaths::servicePath(name);
    if (path.empty()) return nullptr;
    if (!placeMarker(path)) {
        // Taken by a live program, or left behind by one that ended: take that over.
        if (processRunning(markerPid(path))) return nullptr;
        unlink(readyPath(path).c_str());
        unlink(path.c_str());
        if (!placeMarker(path)) return nullptr;
    }
    unlink(readyPath(path).c_str());
    return Ref<DeviceService>(new DeviceService(String::create(name), path));
}

DeviceService::~DeviceService() {
    removeOwnMarker(readyPath(path_));
    removeOwnMarker(path_);
}

bool DeviceService::engage() {
    if (engaged_) return true;
    const std::string ready = readyPath(path_);
    if (!placeMarker(ready)) {
        if (markerPid(ready) == getpid()) return engaged_ = true;
        unlink(ready.c_str());
        if (!placeMarker(ready)) return false;
    }
    return engaged_ = true;
}

Ref<DeviceClient> DeviceClient::create(std::string_view name, u32 /*flags*/) {
    const std::string path = IpcPaths::servicePath(name);
    if (path.empty() || !processRunning(markerPid(path))) return nullptr;
    return Ref<DeviceClient>(new DeviceClient(String::create(name), path));
}

bool DeviceClient::isReady() const {
    const long pid = markerPid(path_);
    return processRunning(pid) && markerPid(readyPath(path_)) == pid;
}

bool DeviceClient::wait(u64 timeoutMs) {
    const std::string dir = path_.substr(0, path_.rfind('/'));
    return waitForChange(dir, timeoutMs, [this] { return isReady(); });
}
