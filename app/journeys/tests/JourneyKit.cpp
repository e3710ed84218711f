#include "app/journeys/tests/JourneyKit.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "app/DriveRegistry.h"
#include "runtime/core/Clock.h"
#include "runtime/gui/TextButton.h"
#include "runtime/io/RuntimeConfig.h"
#include "runtime/ipc/Chn.h"
#include "runtime/ipc/DeviceService.h"

namespace journey {

namespace {

constexpr u64 kPatienceMs = 20000;  // a bound on the stand-in's start, never reached when all is well

// The start as the program's main does it, on the journey's machine: the input service
// is the test driver's toolkit, already up.
class JourneyStartup : public StartupEnv {
public:
    bool isHosted() override { return false; }
    void sleep(u64) override {}
    bool fileOpens(std::string_view) override { return true; }
    bool openLog(std::string_view name, u32 maxBytes) override { return machine_->openLog(name, maxBytes); }
    Ref<WizardApp> createApp() override { return WizardApp::createForMachine(); }

private:
    Ref<StartupEnv> machine_ = StartupEnv::machine();
};

std::string testName() {
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(t->test_suite_name()) + "." + t->name();
}

}  // namespace

void Journey::begin(const JourneySetup& setup) {
    const testkit::CommandResult made = testkit::runTool(
        {"bash", std::string(QUENDA_SOURCE_DIR) + "/tools/demo/demo-disks.sh", dir_.path(), "small"});
    ASSERT_TRUE(made.ok()) << made.describe();
    writeConfiguration(setup);

    // The stand-in this journey started is ended with it; the scan's own start of the
    // program then finds the service there and ends at once.
    standIn_ = Binary::create("svc.spidisk.srv");
    ASSERT_TRUE(standIn_);
    ASSERT_TRUE(ChnClient::connect("SCSI000", kPatienceMs)) << "the disk stand-in did not come up";
    const Ref<DeviceClient> service = DeviceClient::create("SCSI0");
    ASSERT_TRUE(service && service->wait(kPatienceMs));

    if (setup.display) {
        ui_ = UiDriver::startOn(setup.display);
    } else {
        ui_ = UiDriver::start();
    }
    const Ref<StartupEnv> env = makeRef<JourneyStartup>();
    ASSERT_EQ(vantoraMain(*env), 0);
    ASSERT_TRUE(app());
}

void Journey::writeConfiguration(const JourneySetup& setup) {
    const std::string ini = dir_.file("quenda.ini");
    std::string text;
    {
        std::ifstream in(ini);
        std::stringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    if (!setup.sourceUnreadable.empty()) {
        const std::string at = "model = Demo Source\n";
        text.replace(text.find(at), at.size(), at + "unreadable = " + setup.sourceUnreadable + "\n");
    }
    for (const ExtraDisk& d : setup.extra) {
        ASSERT_TRUE(testkit::makeSparseFile(dir_.file(d.file), u64(d.mib) << 20));
        text += "\n[blockdev]\nname = " + d.name + "\npath = " + d.file + "\nmodel = " + d.model + "\n";
    }
    std::ofstream(ini) << text;
    // For this process and, through the environment, the stand-in.
    ::setenv("QUENDA_CONFIG", ini.c_str(), 1);
    RuntimeConfig::install(RuntimeConfig::load([](const char* name) { return std::getenv(name); }));
}

void Journey::TearDown() {
    clearTheApp();
    DriveRegistry::stopDetection();
    DriveRegistry::reset();
    if (ui_) ui_->stop();
    Clock::useReal();
    if (standIn_) {
        (void)standIn_->terminate();
        (void)standIn_->wait(kPatienceMs);
    }
    ::unsetenv("QUENDA_CONFIG");
}

bool Journey::waitFor(const std::function<bool()>& done, u64 stepMs, unsigned realSeconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(realSeconds);
    for (;;) {
        ui_->waitIdle();
        bool now = false;
        {
            AppLock lock;
            now = done();
        }
        if (now) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        if (Clock::isVirtual()) {
            ui_->advance(stepMs);
        } else {
            // The SDL journey runs on the real clock: let the copy's threads work.
            std::this_thread::yield();
        }
    }
}

bool Journey::onEventThread(const std::function<void()>& fn, unsigned realSeconds) {
    // The step may wait for another thread that sleeps on the virtual clock (a rescan
    // waits for the drivers' settle times): move the clock until the step has run.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    ui_->app()->invokeLater([fn, ran] {
        fn();
        ran->store(true);
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(realSeconds);
    while (!ran->load()) {
        if (std::chrono::steady_clock::now() > until) return false;
        if (Clock::isVirtual()) Clock::advance(10);
        std::this_thread::yield();
    }
    ui_->waitIdle();
    return true;
}

bool Journey::press(const std::string& text) {
    Ref<Comp> button;
    {
        AppLock lock;
        const std::vector<Ref<Frame>> windows = ui_->app()->windows();
        if (windows.empty()) return false;
        const Ref<Frame> top = windows.back();
        for (const Ref<Comp>& c : ui_->components()) {
            if (refCast<TextButton>(c) && c->text() && sv(c->text()) == text && c->frame() == top.get()) button = c;
        }
    }
    return button && ui_->click(button);
}

std::string Journey::screenText() {
    AppLock lock;
    std::string all;
    for (const Ref<Comp>& c : ui_->components()) {
        if (c->text() && !c->text()->empty()) all += c->text()->str() + "\n";
    }
    return all;
}

void Journey::shot(const std::string& step) {
    const std::string folder = JOURNEY_SHOTS_DIR;
    ::mkdir(folder.c_str(), 0755);
    char number[8];
    std::snprintf(number, sizeof number, "%02u", ++shots_);
    EXPECT_TRUE(ui_->screenshot(folder + "/" + testName() + "-" + number + "-" + step + ".png"));
}

std::string fatFile(const std::string& image, const Partition& p, const std::string& path) {
    const testkit::CommandResult r = testkit::fatRead(image, p.offset(), "::/" + path);
    EXPECT_TRUE(r.ok()) << r.describe();
    return r.out;
}

std::string extFile(const std::string& image, const Partition& p, const std::string& path) {
    testkit::TempDir scratch;
    const std::string part = scratch.file("ext.img");
    EXPECT_TRUE(testkit::extractRegion(image, p.offset(), p.bytes(), part));
    const testkit::CommandResult r = testkit::runTool({"debugfs", "-R", "cat /" + path, part});
    EXPECT_TRUE(r.ok()) << r.describe();
    return r.out;
}

std::string ntfsFile(const std::string& image, const Partition& p, const std::string& path) {
    testkit::TempDir scratch;
    const std::string part = scratch.file("ntfs.img");
    EXPECT_TRUE(testkit::extractRegion(image, p.offset(), p.bytes(), part));
    const testkit::CommandResult r = testkit::runTool({"ntfscat", part, path});
    EXPECT_TRUE(r.ok()) << r.describe();
    return r.out;
}

std::string hostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace journey
