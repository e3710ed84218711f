#pragma once
// The program loader: starts programs of the build by name and loads its libraries.
//
// A name is looked up as a file in the configured program folder (setProgramDir, or the
// QUENDA_PROGRAMS environment variable) and then in the folder of the running
// executable; a name that ends in ".exe" is also tried without it. No shell and no
// search path are involved, and a name with a '/' is refused. Arguments reach the
// program exactly as given. The started program inherits the runtime root. Priorities
// are recorded, not applied (as for threads: raising them needs privileges).
//
// In-process mode (tests of driver programs on model machines): while it is on, a name
// registered with registerInProcess starts as a thread of this process running the
// registered main, so the programs and the instances they start share one set of
// hardware models. Program::arg answers the started program's own arguments on that
// thread, and Program::finish / Program::exit end only that thread.
//
// Libraries: "svc.usbstorage" is looked up as "svc.usbstorage.so", "libsvc.usbstorage.so"
// and the plain name, in the same folders. Loaded libraries stay loaded.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/core/Object.h"
#include "runtime/core/String.h"

class QRT_API Library : public virtual Object {
public:
    // Address of an exported function or object; null when the library has none.
    void* symbol(std::string_view name) const;
    const std::string& path() const noexcept { return path_; }

private:
    friend class Binary;
    Library(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    void* handle_;
    std::string path_;
};

struct InProcessRun;

class QRT_API Binary : public virtual Object {
public:
    // The main of a program started in-process; its result is the exit code.
    using InProcessMain = std::function<s32()>;
    static void registerInProcess(std::string_view name, InProcessMain main);
    static void setInProcess(bool on);

    // Starts the program without waiting for it; null when it cannot be found or
    // started. The program runs on independently of this object.
    static Ref<Binary> create(std::string_view name, u32 priority = 0, const Ref<String>* args = nullptr,
                              u32 count = 0);
    // Runs the program and waits for its end: its exit code, -1 when it could not be
    // started, -2 when it was ended by a signal.
    static s32 call(std::string_view name, u32 priority = 0, const Ref<String>* args = nullptr, u32 count = 0);

    static Ref<Library> load(std::string_view name);
    static void* info(const Ref<Library>& library, std::string_view symbol);

    // Where programs and libraries are looked up first ("" for only the executable's
    // folder).
    static void setProgramDir(std::string_view dir);
    // The file a program name stands for; empty when there is none.
    static std::string resolveProgram(std::string_view name);

    ~Binary() override;
    s32 pid() const noexcept { return pid_; }
    u32 priority() const noexcept { return priority_; }
    // Whether the program still runs; wait answers whether it ended within timeoutMs.
    bool isRunning() const;
    bool wait(u64 timeoutMs) const;
    // Asks the program to end (SIGTERM); kill() ends it at once.
    // (Not possible for a program running in-process: false.)
    bool terminate() const;
    bool kill() const;
    // Exit code of a program that ran in-process and ended; -1 otherwise.
    s32 exitCode() const;

private:
    Binary(s32 pid, int pidFd, u32 priority) : pid_(pid), pidFd_(pidFd), priority_(priority) {}
    static Ref<Binary> startInProcess(std::string_view name, u32 priority, const Ref<String>* args, u32 count);
    s32 pid_;
    int pidFd_;
    u32 priority_;
    std::shared_ptr<InProcessRun> run_;
};

// The running program: its arguments and its end.
class QRT_API Program {
public:
    // Arguments after the program's name; arg(0) is the name, null past the end.
    static u32 argCount();
    static Ref<String> arg(u32 index);
    // Ends the program with exitCode once every runtime thread has ended. A program's
    // main calls this instead of returning when its service threads must run on.
    [[noreturn]] static void finish(int exitCode);
    // Ends the program at once with exitCode (standard output flushed), whatever its
    // threads are doing.
    [[noreturn]] static void exit(int exitCode);
    // Ends the program with exitCode as soon as process pid has ended (a helper that
    // must not outlive the program it serves). False when pid cannot be watched.
    static bool exitWhenEnded(s32 pid, int exitCode);
};
