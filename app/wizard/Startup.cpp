/*
 * Brings the program up in a fixed order: the input service wait when not hosted, the log, the
 * volume probe, then the application object and its start. What depends on the machine goes
 * through StartupEnv, whose toolkit-up variant turns the sleeps and the file test into no-ops that
 * succeed. The application object sits in one holder behind a mutex, and it is stored there before
 * start() so that code reached from the start can already find it.
 */
#include "app/wizard/Startup.h"

#include <mutex>

#include "app/HostMode.h"
#include "filesystems/volinfo/VolumeInfoProbe.h"
#include "runtime/core/Thread.h"
#include "runtime/gui/App.h"
#include "runtime/io/File.h"
#include "runtime/io/FileLog.h"
#include "runtime/io/StdIO.h"

namespace {

constexpr u32 kServiceTries = 2;
constexpr u64 kServiceTryMs = 1000;
constexpr u64 kServiceSettleMs = 1500;

struct AppHolder {
    std::mutex mutex;
    Ref<WizardApp> app;
};

AppHolder& holder() {
    // Built at the first call, so it does not depend on the order in which the program's other
    // statics are initialised.
    static AppHolder h;
    return h;
}

class MachineStartup : public StartupEnv {
public:
    bool isHosted() override { return isW32Host(); }
    void sleep(u64 ms) override { Thd::sleep(ms); }
    bool fileOpens(std::string_view path) override { return static_cast<bool>(File::open(path, File::kRead)); }
    bool openLog(std::string_view name, u32 maxBytes) override {
        const Ref<FileLog> log = FileLog::out(name, false, maxBytes);
        if (!log) return false;
        StdIO::stdOut(log);
        return true;
    }
    Ref<WizardApp> createApp() override { return WizardApp::createForMachine(); }
};

class ToolkitUpStartup : public MachineStartup {
public:
    void sleep(u64) override {}
    bool fileOpens(std::string_view) override { return true; }
};

}  // namespace

Ref<WizardApp> theApp() {
    std::lock_guard lock(holder().mutex);
    // The caller gets a reference of its own, so the object outlives the lock and a clearTheApp on
    // another thread.
    return holder().app;
}

Ref<Frame> mainFrame() {
    const Ref<WizardApp> app = theApp();
    return app ? app->frame() : nullptr;
}

void setTheApp(Ref<WizardApp> app) {
    std::lock_guard lock(holder().mutex);
    holder().app = std::move(app);
}

void clearTheApp() {
    Ref<WizardApp> app;
    {
        std::lock_guard lock(holder().mutex);
        // Moved out under the mutex but shut down after its release: shutdown() may then call
        // theApp(), which answers null, without blocking on a mutex its own thread holds. A second
        // clearTheApp finds null and returns.
        app = std::move(holder().app);
    }
    if (!app) return;
    AppLock lock;
    app->shutdown();
}

Ref<StartupEnv> StartupEnv::machine() { return makeRef<MachineStartup>(); }
Ref<StartupEnv> StartupEnv::toolkitUp() { return makeRef<ToolkitUpStartup>(); }

void waitForInputService(StartupEnv& env) {
    for (u32 i = 0; i < kServiceTries; ++i) {
        env.sleep(kServiceTryMs);
        // A log that opens at the first try gives 1000 + 1500 = 2500 ms in all; one that never
        // opens gives 3500 ms, and the start goes on regardless.
        if (env.fileOpens(StartupEnv::kInputServiceLog)) break;
    }
    env.sleep(kServiceSettleMs);
}

int vantoraMain(StartupEnv& env) {
    if (!env.isHosted()) waitForInputService(env);
    (void)env.openLog(StartupEnv::kLogName, StartupEnv::kLogMaxBytes);
    StdIO::stdOutPrinter()
        ->print(" main = ")
        .printHex(reinterpret_cast<u64>(&vantoraMain))
        .eol();
    // The drive scan's partitions learn their file systems, labels, free space and
    // statuses (the image pages offer a partition by its statuses).
    installVolumeInfoProbe();
    const Ref<WizardApp> app = env.createApp();
    setTheApp(app);
    app->start();
    return 0;
}
