/*
 * Starts programs as separate processes or, in in-process mode, as detached threads, and follows
 * them to their end. create and call first try startInProcess; when it answers null they resolve
 * the name to an executable file and launch that, create through two forks and call through
 * posix_spawn. A process is watched through a process descriptor or by its id, a thread through a
 * shared InProcessRun that carries its exit code. The Program functions check a thread-local run
 * to decide whether they act for one program thread or for the whole process.
 */
#include "runtime/ipc/Binary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "runtime/core/Thread.h"
#include "runtime/ipc/IpcLog.h"
#include "runtime/ipc/IpcPaths.h"
#include "runtime/ipc/ProcessState.h"

extern char** environ;

namespace {
std::mutex gDirMutex;
std::string gProgramDir;
// Separates a folder set to "" from one never set: only in the second case does QUENDA_PROGRAMS
// count.
bool gProgramDirSet = false;

// readlink adds no terminating zero, so the string is built from the returned length. "/usr/bin/q"
// gives "/usr/bin", "/q" gives "/", and a failed read gives the current folder.
std::string executableDir() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string p(buf, static_cast<size_t>(n));
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
}

std::string programDir() {
    std::lock_guard<std::mutex> g(gDirMutex);
    if (gProgramDirSet) return gProgramDir;
    const char* env = std::getenv("QUENDA_PROGRAMS");
    return env ? env : "";
}

std::vector<std::string> searchDirs() {
    std::vector<std::string> dirs;
    const std::string configured = programDir();
    if (!configured.empty()) dirs.push_back(configured);
    dirs.push_back(executableDir());
    return dirs;
}

// Without a '/' the name can only mean an entry directly in a search folder. A zero byte would end
// the path early in the C calls, so the file opened would not be the one named.
bool plainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Folders usually have the execute bit too, so the X_OK test in findFile alone would accept them.
// stat follows symbolic links, so a link to a regular file counts.
bool isRegular(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first existing file among the candidate names in the search folders.
std::string findFile(const std::vector<std::string>& candidates, bool executable) {
    // The folder is the outer loop: any candidate in the configured folder beats a better-matching
    // name beside the executable.
    for (const auto& dir : searchDirs()) {
        for (const auto& c : candidates) {
            const std::string path = dir + "/" + c;
            if (isRegular(path) && (!executable || access(path.c_str(), X_OK) == 0)) return path;
        }
    }
    return {};
}

// argv and envp for a started program, ready before any fork.
struct Launch {
    std::vector<std::string> args, env;
    // These point into the strings of args and env. They are filled only after both lists are
    // complete, because a growing vector moves its strings and would leave the pointers dangling;
    // for the same reason a Launch must not be copied and outlive its source.
    std::vector<char*> argv, envp;

    Launch(std::string_view name, const Ref<String>* list, u32 count) {
        args.emplace_back(name);
        for (u32 i = 0; list && i < count; ++i) args.emplace_back(sv(list[i]));
        // The two inherited variables are left out because current values are appended below, and
        // a duplicate name would leave it open which one the program sees. The lengths 12 and 16
        // include the '='.
        for (char** e = environ; e && *e; ++e) {
            if (std::strncmp(*e, "QUENDA_ROOT=", 12) != 0 && std::strncmp(*e, "QUENDA_PROGRAMS=", 16) != 0)
                env.emplace_back(*e);
        }
        env.push_back("QUENDA_ROOT=" + IpcPaths::root());
        const std::string dir = programDir();
        if (!dir.empty()) env.push_back("QUENDA_PROGRAMS=" + dir);
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
};

// Records from the launch helper processes: the started program's id, or why it failed.
struct LaunchNote {
    u32 kind;  // 'P' process id, 'E' errno of a failed start
    s32 value;
};

// A pipe may deliver a record in pieces, so reading goes on until it is complete. End of file and
// errors both answer false, and a partial record is dropped.
bool readNote(int fd, LaunchNote& note) {
    size_t got = 0;
    auto* p = reinterpret_cast<u8*>(&note);
    while (got < sizeof note) {
        const ssize_t n = read(fd, p + got, sizeof note - got);
        if (n > 0) got += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else return false;
    }
    return true;
}

// Runs between fork and exec, so it does nothing but write. The record is far below PIPE_BUF, so
// notes from the helper and the program cannot mix.
void writeNote(int fd, u32 kind, s32 value) {
    const LaunchNote note{kind, value};
    [[maybe_unused]] ssize_t n = write(fd, &note, sizeof note);
}

// Answers -1 when the system call is missing or the process is gone. The descriptor keeps meaning
// the same process even if its id is reused later.
int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

}  // namespace

// A program running as a thread of this process.
struct InProcessRun {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    s32 exitCode = -1;
    std::vector<std::string> args;  // name first
    Binary::InProcessMain main;

    // The code is stored together with done under the mutex, so a waiter that sees done also reads
    // the final code.
    void finish(s32 code) {
        std::lock_guard<std::mutex> g(mutex);
        exitCode = code;
        done = true;
        ended.notify_all();
    }
};

namespace {
struct InProcessTable {
    std::mutex mutex;
    bool on = false;
    // std::less<> lets find take a string_view without building a string.
    std::map<std::string, Binary::InProcessMain, std::less<>> programs;
};
InProcessTable& inProcessTable() {
    static auto* t = new InProcessTable;  // never destroyed: program threads may outlive statics
    return *t;
}

// The in-process program whose main runs on this thread, if any.
thread_local std::shared_ptr<InProcessRun> tRun;

// Reports the program's end once its thread has unwound, so whatever its main held
// (claims, channels) is released before a waiter hears of it.
struct EndReport {
    std::shared_ptr<InProcessRun> run;
    // Stays -1 if the thread unwinds without a result from main or endInProcess.
    s32 code = -1;
    ~EndReport() { run->finish(code); }
};
thread_local EndReport* tEnd = nullptr;

// arg is a heap-allocated shared_ptr that this thread takes over and deletes. The EndReport lives
// in this frame, below everything main creates, so its destructor runs after main's own objects
// are gone.
void* inProcessEntry(void* arg) {
    auto* holder = static_cast<std::shared_ptr<InProcessRun>*>(arg);
    EndReport end{std::move(*holder)};
    delete holder;
    tRun = end.run;
    tEnd = &end;
    end.code = end.run->main();
    tRun.reset();
    tEnd = nullptr;
    return nullptr;
}

// Program::finish and Program::exit on an in-process program's thread end only it; the
// thread unwinds, and the report goes out last.
[[noreturn]] void endInProcess(int exitCode) {
    // Only a flush, since the process and its other programs go on.
    std::fflush(stdout);
    tEnd->code = exitCode;
    tRun.reset();
    tEnd = nullptr;
    // Unwinds the stack down to inProcessEntry, where destroying the EndReport sends the code set
    // above. With glibc, a catch (...) on the way that does not rethrow aborts the process.
    pthread_exit(nullptr);
}
}  // namespace

// Registering a name again replaces its main for later starts; a program already running keeps its
// own copy.
void Binary::registerInProcess(std::string_view name, InProcessMain main) {
    InProcessTable& t = inProcessTable();
    std::lock_guard<std::mutex> g(t.mutex);
    t.programs[std::string(name)] = std::move(main);
}

void Binary::setInProcess(bool on) {
    InProcessTable& t = inProcessTable();
    std::lock_guard<std::mutex> g(t.mutex);
    t.on = on;
}

// Null means the caller should go on with the file lookup: the mode is off, the name is not
// registered, or the thread could not be created.
Ref<Binary> Binary::startInProcess(std::string_view name, u32 priority, const Ref<String>* args, u32 count) {
    auto run = std::make_shared<InProcessRun>();
    {
        InProcessTable& t = inProcessTable();
        std::lock_guard<std::mutex> g(t.mutex);
        auto it = t.on ? t.programs.find(name) : t.programs.end();
        if (it == t.programs.end()) return nullptr;
        // Copied under the lock, so the program runs without holding it and can itself register or
        // start programs.
        run->main = it->second;
    }
    run->args.emplace_back(name);
    for (u32 i = 0; args && i < count; ++i) run->args.emplace_back(sv(args[i]));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    // The thread entry takes a single pointer, so a share of the run travels in a heap object. The
    // new thread deletes it, or the failure branch below does if no thread came to be.
    auto* holder = new std::shared_ptr<InProcessRun>(run);
    const int rc = pthread_create(&thread, &attr, inProcessEntry, holder);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete holder;
        ipcLog("Program not started:", name);
        return nullptr;
    }
    Ref<Binary> b(new Binary(getpid(), -1, priority));
    b->run_ = std::move(run);
    return b;
}

// A program still running and one that ended with -1 look the same here; wait or isRunning tells
// them apart.
s32 Binary::exitCode() const {
    if (!run_) return -1;
    std::lock_guard<std::mutex> g(run_->mutex);
    return run_->done ? run_->exitCode : -1;
}

void* Library::symbol(std::string_view name) const {
    // dlsym needs a terminated string, which a string_view does not promise.
    const std::string n(name);
    return dlsym(handle_, n.c_str());
}

void Binary::setProgramDir(std::string_view dir) {
    std::lock_guard<std::mutex> g(gDirMutex);
    gProgramDir = std::string(dir);
    gProgramDirSet = true;
}

std::string Binary::resolveProgram(std::string_view name) {
    if (!plainName(name)) return {};
    std::vector<std::string> candidates{std::string(name)};
    // "tool.exe" is tried as "tool.exe" and then as "tool". The length check keeps a bare ".exe"
    // from becoming an empty name.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".exe")
        candidates.emplace_back(name.substr(0, name.size() - 4));
    return findFile(candidates, true);
}

Ref<Binary> Binary::create(std::string_view name, u32 priority, const Ref<String>* args, u32 count) {
    if (Ref<Binary> b = startInProcess(name, priority, args, count)) return b;
    const std::string path = resolveProgram(name);
    if (path.empty()) {
        ipcLog("Program not found:", name);
        return nullptr;
    }
    Launch launch(name, args, count);
    int pipeFds[2];
    // O_CLOEXEC closes the program's write end on a successful exec. Without it the read loop
    // below would block until the program itself ended.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return nullptr;
    // Two forks: the program becomes no child of ours, so it never waits to be reaped
    // and runs on independently. Between fork and exec only async-signal-safe calls.
    const pid_t helper = fork();
    if (helper == 0) {
        close(pipeFds[0]);
        const pid_t program = fork();
        if (program == 0) {
            execve(path.c_str(), launch.argv.data(), launch.envp.data());
            // Reached only when execve failed. _exit leaves alone the exit handlers and stdio
            // buffers copied from the parent.
            writeNote(pipeFds[1], 'E', errno);
            _exit(127);
        }
        if (program > 0) writeNote(pipeFds[1], 'P', program);
        else writeNote(pipeFds[1], 'E', errno);
        _exit(0);
    }
    // The parent's own write end must go first, or the read loop would never see the end of the
    // pipe.
    close(pipeFds[1]);
    if (helper < 0) {
        close(pipeFds[0]);
        return nullptr;
    }
    int status = 0;
    while (waitpid(helper, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t program = -1;
    bool failed = false;
    LaunchNote note{};
    // Reads until every writer is gone: the helper has ended, the program's end of the
    // pipe closes on a successful exec.
    while (readNote(pipeFds[0], note)) {
        // After a failed exec both notes arrive, 'P' from the helper and 'E' from the program, in
        // either order. That is why failure is kept in its own flag and outweighs a valid id.
        if (note.kind == 'P') program = note.value;
        else failed = true;
    }
    close(pipeFds[0]);
    if (failed || program <= 0) {
        ipcLog("Program not started:", name);
        return nullptr;
    }
    // A program that has already ended and been reaped gets no descriptor; wait then goes by the
    // id.
    return Ref<Binary>(new Binary(program, openPidFd(program), priority));
}

s32 Binary::call(std::string_view name, u32 priority, const Ref<String>* args, u32 count) {
    if (Ref<Binary> b = startInProcess(name, priority, args, count)) {
        // wait takes any timeout above 0x7FFFFFFF as no limit for an in-process program.
        b->wait(~u64(0));
        return b->exitCode();
    }
    const std::string path = resolveProgram(name);
    if (path.empty()) {
        ipcLog("Program not found:", name);
        return -1;
    }
    Launch launch(name, args, count);
    pid_t pid = -1;
    // The program is a direct child here, unlike in create, so waitpid can deliver its exit
    // status.
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, launch.argv.data(), launch.envp.data()) != 0) {
        ipcLog("Program not started:", name);
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) {
        // posix_spawn reports a failed exec as exit code 127 of the child.
        return WEXITSTATUS(status);
    }
    return -2;
}

Ref<Library> Binary::load(std::string_view name) {
    if (!plainName(name)) return nullptr;
    const std::string n(name);
    // For "x" the order is "x.so", "libx.so", "x". Libraries need no execute permission, hence the
    // false.
    const std::string path = findFile({n + ".so", "lib" + n + ".so", n}, false);
    if (path.empty()) {
        ipcLog("Library not found:", name);
        return nullptr;
    }
    // RTLD_NOW makes unresolved functions fail here and not at their first call; RTLD_LOCAL keeps
    // the library's symbols from serving libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        ipcLog(dlerror(), path);
        return nullptr;
    }
    return Ref<Library>(new Library(handle, path));
}

void* Binary::info(const Ref<Library>& library, std::string_view symbol) {
    return library ? library->symbol(symbol) : nullptr;
}

Binary::~Binary() {
    // Closing the descriptor only ends the watching; the program runs on.
    if (pidFd_ >= 0) close(pidFd_);
}

bool Binary::wait(u64 timeoutMs) const {
    if (run_) {
        std::unique_lock<std::mutex> lock(run_->mutex);
        if (timeoutMs > 0x7FFFFFFF) {
            // The predicate covers a program that ended before the wait began as well as spurious
            // wakeups.
            run_->ended.wait(lock, [&] { return run_->done; });
            return true;
        }
        return run_->ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return run_->done; });
    }
    if (pidFd_ >= 0) {
        pollfd p{pidFd_, POLLIN, 0};
        int rc;
        do {
            // The descriptor becomes readable when the process ends. poll takes an int, in which a
            // larger timeout could turn negative and mean forever, so it is capped.
            rc = poll(&p, 1, timeoutMs > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(timeoutMs));
        } while (rc < 0 && errno == EINTR);
        return rc > 0;
    }
    // Without a process descriptor: look in short steps.
    for (u64 waited = 0;; waited += 10) {
        if (!processRunning(pid_)) return true;
        // Checked after the look at the process, so a timeout of 0 still looks once. With 25 the
        // looks come at 0, 10, 20 and 30 ms, and the last one gives up.
        if (waited >= timeoutMs) return false;
        usleep(10000);
    }
}

bool Binary::isRunning() const { return !wait(0); }

// An in-process program carries this process's own pid, so a signal would hit the whole process;
// run_ rules that out.
bool Binary::terminate() const { return !run_ && ::kill(pid_, SIGTERM) == 0; }
// The :: is needed because the member kill hides the system function.
bool Binary::kill() const { return !run_ && ::kill(pid_, SIGKILL) == 0; }

namespace {
const std::vector<std::string>& commandLine() {
    static const std::vector<std::string> args = [] {
        std::vector<std::string> out;
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t start = 0;
        // Each argument ends in a zero byte, and empty ones are kept: "q", 0, 0, "x", 0 gives "q",
        // "" and "x".
        while (start < all.size()) {
            size_t end = all.find('\0', start);
            if (end == std::string::npos) end = all.size();
            out.push_back(all.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }();
    return args;
}
}  // namespace

u32 Program::argCount() {
    // args holds at least the name, so the subtraction cannot wrap; the process's own list can be
    // empty if /proc is unreadable and is checked below.
    if (tRun) return static_cast<u32>(tRun->args.size() - 1);
    const auto& a = commandLine();
    return a.empty() ? 0 : static_cast<u32>(a.size() - 1);
}

Ref<String> Program::arg(u32 index) {
    if (tRun) return index < tRun->args.size() ? String::create(tRun->args[index]) : nullptr;
    const auto& a = commandLine();
    return index < a.size() ? String::create(a[index]) : nullptr;
}

void Program::finish(int exitCode) {
    // Does not return. tRun belongs to the program's first thread only: a thread the program
    // starts itself has none, and calling finish or exit there ends the whole process.
    if (tRun) endInProcess(exitCode);
    Thd::waitForOthers();
    std::fflush(stdout);
    std::exit(exitCode);
}

void Program::exit(int exitCode) {
    if (tRun) endInProcess(exitCode);
    // No destructors: other threads still run and may use what they would destroy.
    std::fflush(nullptr);
    _exit(exitCode);
}

bool Program::exitWhenEnded(s32 pid, int exitCode) {
    const int fd = pid > 0 ? openPidFd(pid) : -1;
    if (fd < 0) return false;
    // A plain thread, not a runtime one: it must not keep finish() waiting.
    std::thread([fd, exitCode] {
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        // This thread has no tRun, so the whole process ends even if an in-process program asked
        // for the watch.
        Program::exit(exitCode);
    }).detach();
    return true;
}
