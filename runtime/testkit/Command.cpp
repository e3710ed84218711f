/*
 * Runs external programs for tests, with input, both outputs and a time limit handled in one call.
 * runTool() resolves the name through findTool(), records a test failure if the tool is absent,
 * and otherwise calls runCommand(). That spawns the program on three pipes, lets pump() move the
 * data until both outputs end, then waits for the exit. One deadline covers the pumping and the
 * waiting; past it the program is killed and reaped. Failures to start are reported in the result,
 * not thrown.
 */
#include "runtime/testkit/Command.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>

extern char** environ;

namespace testkit {
namespace {

// Owns both ends of a pipe; -1 marks an end that is closed or handed over, so close() may be
// called twice. O_CLOEXEC keeps the originals out of the program, which would otherwise hold its
// own input open and never see it end.
struct Pipe {
    int fd[2] = {-1, -1};
    bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
    void close(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
    ~Pipe() { close(0); close(1); }
};

// The parent's environment with the given entries added or replaced; LC_ALL=C keeps
// tool output stable.
std::vector<std::string> environment(const std::vector<std::string>& extra) {
    std::map<std::string, std::string> vars;
    auto add = [&](const std::string& e) {
        const size_t eq = e.find('=');
        // Only the first '=' separates, so "A=b=c" sets A to "b=c". An entry without one gets an
        // empty value.
        vars[e.substr(0, eq)] = eq == std::string::npos ? "" : e.substr(eq + 1);
    };
    for (char** e = environ; e && *e; ++e) add(*e);
    // Later additions replace earlier ones: LC_ALL=C overrides the inherited value, and the
    // caller's entries can override that in turn.
    add("LC_ALL=C");
    for (const std::string& e : extra) add(e);
    std::vector<std::string> out;
    for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
}

// The pointers refer into v, which must outlive them and stay unmodified. The closing null is what
// the spawn call needs to find the end.
std::vector<char*> pointers(std::vector<std::string>& v) {
    std::vector<char*> p;
    for (std::string& s : v) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

std::string joined(const std::vector<std::string>& argv) {
    std::string s;
    for (const std::string& a : argv) s += (s.empty() ? "" : " ") + a;
    return s;
}

// Feeds input and collects both outputs until the program closes them or time runs out.
using Deadline = std::chrono::steady_clock::time_point;

// Serves all three pipes from one poll loop, since writing all input before reading could deadlock
// once both sides have full pipes. Returns true when both outputs have ended, false on timeout or
// a failed poll.
bool pump(int in, int out, int err, const std::string& input, CommandResult& r, Deadline deadline) {
    size_t written = 0;
    // Without input the pipe is closed at once, so a program that reads standard input sees its
    // end.
    if (input.empty() && in >= 0) { ::close(in); in = -1; }
    char buf[65536];
    while (out >= 0 || err >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // poll() ignores negative descriptors, so streams already closed can keep their places in
        // the array.
        pollfd fds[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {in, POLLOUT, 0}};
        if (::poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? out : err;
            if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR) { ::close(fd); fd = -1; }
        }
        if (in >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = ::write(in, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            // A write error such as EPIPE means the program stopped reading. The rest of the input
            // is dropped by counting it as written, and its output is still collected.
            if (n < 0 && errno != EINTR && errno != EAGAIN) written = input.size();
            if (written == input.size()) { ::close(in); in = -1; }
        }
    }
    if (in >= 0) ::close(in);
    return true;
}

}  // namespace

std::string CommandResult::describe() const {
    std::ostringstream s;
    s << "command: " << commandLine << "\n";
    if (!started) s << "  could not be started\n";
    else if (timedOut) s << "  timed out and was ended\n";
    else s << "  exit code " << exitCode << "\n";
    if (!err.empty()) s << "  stderr: " << err << (err.back() == '\n' ? "" : "\n");
    if (!out.empty()) s << "  stdout: " << out.substr(0, 2000) << (out.back() == '\n' ? "" : "\n");
    return s.str();
}

CommandResult runCommand(const std::vector<std::string>& argv, const CommandOptions& options) {
    CommandResult r;
    r.commandLine = joined(argv);
    if (argv.empty()) return r;
    Pipe in, out, err;
    if (!in.open() || !out.open() || !err.open()) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The duplicates on 0, 1 and 2 lack the close-on-exec flag and are what the program keeps.
    posix_spawn_file_actions_adddup2(&fa, in.fd[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err.fd[1], 2);
    // The spawn call takes char* without const, so it gets copies; they live until the function
    // returns.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment(options.env);
    std::vector<char*> argp = pointers(args), envp = pointers(env);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argp[0], &fa, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawnp() returns the error number itself and does not report through errno.
    if (rc != 0) {
        r.err = std::string("spawn failed: ") + strerror(rc);
        return r;
    }
    r.started = true;
    in.close(0);
    ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);  // never block on input while output waits
    // The parent must drop its write ends, or reading the outputs would never reach end of file.
    out.close(1);
    err.close(1);
    // Writing to a program that ends early must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
    bool finished = pump(in.fd[1], out.fd[0], err.fd[0], options.input, r, deadline);
    in.fd[1] = out.fd[0] = err.fd[0] = -1;  // pump closed them
    int status = 0;
    // The program may still run after closing its outputs: wait for it until the deadline.
    while (finished) {
        // WNOHANG with a pause of a millisecond lets the deadline apply even to a program that
        // closed its outputs but keeps running.
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid || (w < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() >= deadline) finished = false;
        else ::usleep(1000);
    }
    if (!finished) {
        r.timedOut = true;
        ::kill(pid, SIGKILL);  // the program this call started, by its id
        // After SIGKILL a blocking wait is enough, and it reaps the process so that no zombie
        // stays behind.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // A program ended by a signal, or by the timeout, has no exit code to store.
    if (!r.timedOut && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    return r;
}

std::string findTool(const std::string& name) {
    // A name with a slash is taken as a path and not searched for.
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
    std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The system directories come last, so PATH takes precedence; sbin is often missing from an
    // ordinary user's PATH.
    dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            const std::string p = dir + "/" + name;
            struct stat st;
            // The regular-file test is needed because access() with X_OK also succeeds for
            // directories that can be searched.
            if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0) return p;
        }
        start = end + 1;
    }
    return "";
}

std::string toolPackage(const std::string& name) {
    static const std::map<std::string, std::string> packages = {
        {"sfdisk", "fdisk"},       {"mkfs.fat", "dosfstools"}, {"fsck.fat", "dosfstools"},
        {"mcopy", "mtools"},       {"mmd", "mtools"},          {"mdir", "mtools"},
        {"mtype", "mtools"},       {"mke2fs", "e2fsprogs"},    {"e2fsck", "e2fsprogs"},
        {"debugfs", "e2fsprogs"},  {"resize2fs", "e2fsprogs"}, {"dumpe2fs", "e2fsprogs"},
        {"mkntfs", "ntfs-3g"},     {"ntfsfix", "ntfs-3g"},     {"ntfsls", "ntfs-3g"},
        {"ntfscat", "ntfs-3g"},    {"ntfsinfo", "ntfs-3g"},    {"ntfsresize", "ntfs-3g"},
        {"hivexget", "libhivex-bin"}, {"hivexsh", "libhivex-bin"}, {"hivexregedit", "libhivex-bin"},
        {"xxd", "xxd"},
    };
    auto it = packages.find(name);
    return it == packages.end() ? "" : it->second;
}

// ADD_FAILURE() marks the test as failed but does not leave it, so callers must act on the result.
bool requireTool(const std::string& name) {
    if (!findTool(name).empty()) return true;
    const std::string pkg = toolPackage(name);
    ADD_FAILURE() << "required tool '" << name << "' is not installed"
                  << (pkg.empty() ? std::string() : " (install the Debian package '" + pkg + "')");
    return false;
}

CommandResult runTool(std::vector<std::string> argv, const CommandOptions& options) {
    if (argv.empty() || !requireTool(argv[0])) {
        CommandResult r;
        r.commandLine = joined(argv);
        return r;
    }
    // The full path contains a slash, so the spawn call runs exactly this file, even one found
    // outside PATH.
    argv[0] = findTool(argv[0]);
    return runCommand(argv, options);
}

}  // namespace testkit
