/*
 * Finds a host program in fixed system folders and runs it to its end, passing its output to
 * callbacks while it is still running. The child writes both output streams into one pipe, which
 * the caller's thread reads until it closes; only then is the exit code collected. The callbacks
 * therefore run inside runHostTool and hold it up while they work.
 */
#include "tools/resize2fs/ToolRun.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <unistd.h>

extern char** environ;

std::string hostToolPath(const std::string& name) {
    for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        const std::string path = std::string(dir) + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

int runHostTool(const std::vector<std::string>& argv, const ToolOutput& output) {
    if (argv.empty() || argv[0].empty()) return -1;
    int fds[2];
    // Close-on-exec keeps the raw pipe ends out of the started program; the copies dup2 makes as 1
    // and 2 stay open there.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or the read loop would never see the end of the
    // output.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return -1;
    }
    std::string line;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            // The character callback also gets newlines and backspaces. Backspaces are left out of
            // the collected line, but the characters they would erase on a terminal stay in it.
            if (output.character) output.character(buf[i]);
            if (buf[i] == '\n') {
                if (output.line) output.line(line);
                line.clear();
            } else if (buf[i] != '\b') {
                line += buf[i];
            }
        }
    }
    close(fds[0]);
    // Delivers a last line that did not end in a newline.
    if (!line.empty() && output.line) output.line(line);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
