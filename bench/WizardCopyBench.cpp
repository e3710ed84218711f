// The disk copy of the first journey (used blocks with verification, onto the larger
// demo target, without resizing) through the wizard of the program and through the
// engine alone, on the same demo disks served by the SCSI stand-in; and how fast the
// wizard answers a key press while the copy runs.
//
//   wizard_copy_bench [DIR [demo|small|bench [ROUNDS]]]
//     DIR    where the demo disks are made (default /var/tmp/wizard_copy_bench); kept
//     size   of tools/demo/demo-disks.sh (default bench: 4 GiB partitions, 1.6 GiB used)
//
// Wizard: from the press of "Start copy" until the next window (the MBR question) is
// up; the program notices the end at its 1000 ms poll. Engine: from the task's start
// until it reports finished, polled every 10 ms. Key press: the round trip of one Tab
// key through the toolkit (queued, handled, painted) every 100 ms during the copy.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/DriveRegistry.h"
#include "app/journeys/WizardClicks.h"
#include "app/wizard/Startup.h"
#include "disk/Disk.h"
#include "engine/copy/MultiSievraTask.h"
#include "runtime/gui/TextButton.h"
#include "runtime/gui/UiDriver.h"
#include "runtime/io/RuntimeConfig.h"
#include "runtime/ipc/Binary.h"
#include "runtime/ipc/Chn.h"
#include "runtime/testkit/Fixtures.h"
#include "ui/wizard/WizardPages.h"

namespace {

using Steady = std::chrono::steady_clock;
double msSince(Steady::time_point t) { return std::chrono::duration<double, std::milli>(Steady::now() - t).count(); }


// Waits (real time, bounded) until done() holds under the lock.
bool waitUntil(UiDriver& ui, const std::function<bool()>& done, double boundMs = 600000) {
    const auto start = Steady::now();
    for (;;) {
        ui.waitIdle();
        {
            AppLock lock;
            if (done()) return true;
        }
        if (msSince(start) > boundMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool press(UiDriver& ui, const std::string& text) {
    Ref<Comp> button;
    {
        AppLock lock;
        const Ref<Frame> top = ui.app()->windows().back();
        for (const Ref<Comp>& c : ui.components())
            if (refCast<TextButton>(c) && c->text() && sv(c->text()) == text && c->frame() == top.get()) button = c;
    }
    return button && ui.click(button);
}

WizardPages& pages() { return *refCast<WizardPages>(theApp()->pages()); }

void clickRow(UiDriver& ui, bool target, s32 i) {
    Point p{};
    {
        AppLock lock;
        p = driveRowPoint(pages(), target, i);
    }
    ui.clickAt(p.x, p.y);
}

bool clickComp(UiDriver& ui, const std::function<Ref<Comp>()>& which) {
    Ref<Comp> c;
    {
        AppLock lock;
        c = which();
    }
    return ui.click(c);
}

struct WizardFigures {
    double copyMs = 0;
    std::vector<double> keyMs;
};

bool wizardCopy(WizardFigures& f) {
    const Ref<UiDriver> ui = UiDriver::startOn(HeadlessDisplay::create());
    const Ref<StartupEnv> env = StartupEnv::toolkitUp();
    if (vantoraMain(*env) != 0 || !press(*ui, "OK")) return false;
    ui->app()->invokeLater([] { theApp()->nextRequested(); });
    if (!waitUntil(*ui, [] { return theApp()->choice().step == 1; })) return false;
    clickRow(*ui, false, 0);
    if (!clickComp(*ui, [] { return Ref<Comp>(pages().nextButton()); })) return false;
    clickRow(*ui, true, 1);
    if (!clickComp(*ui, [] { return Ref<Comp>(pages().nextButton()); })) return false;
    if (!ui->click(ui->findByText("Verify"))) return false;
    if (!clickComp(*ui, [] { return Ref<Comp>(pages().optionsPage()->usedBlocksButton()); })) return false;
    if (!clickComp(*ui, [] { return Ref<Comp>(pages().nextButton()); })) return false;
    if (!clickComp(*ui, [] { return Ref<Comp>(pages().actionButton()); })) return false;
    if (!press(*ui, "Copy without resizing")) return false;
    const auto start = Steady::now();
    if (!press(*ui, "Start copy")) return false;
    for (bool ended = false; !ended;) {
        const auto key = Steady::now();
        ui->pressKey(0x2B);  // Tab
        f.keyMs.push_back(msSince(key));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        AppLock lock;
        ended = ui->app()->windows().size() > 1;
    }
    f.copyMs = msSince(start);
    clearTheApp();
    DriveRegistry::stopDetection();
    DriveRegistry::reset();
    ui->stop();
    return true;
}

bool engineCopy(double& ms) {
    const Ref<Disk> source = Disk::createByName(str("SCSI000"));
    const Ref<Disk> target = Disk::createByName(str("SCSI010"));
    if (!source || !target) return false;
    const Ref<MediumList> targets = MediumList::create();
    targets->add(Medium::create(target, Medium::kWholeDevice, target->deviceName()));
    const auto start = Steady::now();
    const Ref<CopyTask> task = MultiSievraTask::create(Medium::create(source, Medium::kWholeDevice), targets,
                                                       0x80000, false, true, true, nullptr, false, false, 0);
    if (!task) return false;
    task->start();
    while (!task->finished()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ms = msSince(start);
    return task->copyCompleted();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/var/tmp/wizard_copy_bench";
    const std::string size = argc > 2 ? argv[2] : "bench";
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    testkit::CommandOptions slow;
    slow.timeoutMs = 3600000;
    const testkit::CommandResult made =
        testkit::runCommand({"bash", std::string(QUENDA_SOURCE_DIR) + "/tools/demo/demo-disks.sh", dir, size}, slow);
    if (!made.ok()) {
        std::fprintf(stderr, "the demo disks could not be made: %s\n", made.describe().c_str());
        return 1;
    }
    const std::string ini = dir + "/quenda.ini";
    ::setenv("QUENDA_CONFIG", ini.c_str(), 1);
    RuntimeConfig::install(RuntimeConfig::load([](const char* name) { return std::getenv(name); }));
    const Ref<Binary> standIn = Binary::create("svc.spidisk.srv");
    if (!standIn || !ChnClient::connect("SCSI000", 20000)) {
        std::fprintf(stderr, "the disk stand-in did not come up\n");
        return 1;
    }
    for (int r = 0; r < rounds; ++r) {
        double engineMs = 0;
        if (!engineCopy(engineMs)) {
            std::fprintf(stderr, "the engine's copy failed\n");
            return 1;
        }
        WizardFigures w;
        if (!wizardCopy(w)) {
            std::fprintf(stderr, "the wizard's copy did not run through\n");
            return 1;
        }
        std::printf("round %d: engine %.0f ms, wizard %.0f ms (%+.1f %%); key press median %.1f ms, max %.1f ms "
                    "over %zu presses\n",
                    r + 1, engineMs, w.copyMs, 100.0 * (w.copyMs - engineMs) / engineMs, median(w.keyMs),
                    *std::max_element(w.keyMs.begin(), w.keyMs.end()), w.keyMs.size());
    }
    (void)standIn->terminate();
    (void)standIn->wait(10000);
    return 0;
}
