/*
 * Probes the pid with signal 0, then reads its state letter from /proc, where Z and X count as
 * ended.
 */
#include "runtime/ipc/ProcessState.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

bool processRunning(long pid) {
    // EPERM means that the process exists but may not be signalled by us.
    if (pid <= 0 || (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)) return false;
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = open(stat.c_str(), O_RDONLY | O_CLOEXEC);
    // Without a readable stat file the answer of kill() stands.
    if (fd < 0) return true;
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return true;
    buf[n] = 0;
    // "pid (name) S ...": the state follows the last ')'.
    const char* paren = std::strrchr(buf, ')');
    return !(paren && paren[1] == ' ' && (paren[2] == 'Z' || paren[2] == 'X'));
}
