// The program's start: the input-service wait and the order of the start's steps, the
// main frame as it stands while the start still holds the application lock, the
// hosted notices and the power-off watcher's close request.
#include <fstream>
#include <iterator>
#include <thread>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "app/Config.h"
#include "app/Resources.h"
#include "app/wizard/PowerOffThread.h"
#include "app/wizard/Startup.h"
#include "app/wizard/UiScreens.h"
#include "app/wizard/tests/WizardFakes.h"
#include "disk/VolumeProbe.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/core/Clock.h"
#include "runtime/core/Sys.h"
#include "runtime/gui/App.h"
#include "runtime/gui/Label.h"
#include "runtime/gui/UiDriver.h"
#include "runtime/io/RootPath.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"
#include "ui/logo/AnimatedLogo.h"

using namespace wizardtest;

namespace {

// An application whose start only says that it ran.
class StartRecordingApp : public WizardApp {
public:
    StartRecordingApp(Ref<Journal> j)
        : WizardApp(makeRef<FakeScreens>(j), makeRef<FakeDialogs>(j), makeRef<FakePlatform>(j),
                    makeRef<FakeDrives>(j)),
          journal(std::move(j)) {}
    void start() override { journal->add("start"); }
    Ref<Journal> journal;
};

class RecordingStartup : public StartupEnv {
public:
    explicit RecordingStartup(Ref<Journal> j) : journal(std::move(j)) {}
    Ref<Journal> journal;
    bool hosted = false;
    // Tries (counted from 1) at which the input service's file opens.
    std::set<int> opensAt;
    int tries = 0;
    Ref<WizardApp> created;

    bool isHosted() override { return hosted; }
    void sleep(u64 ms) override { journal->add("sleep " + std::to_string(ms)); }
    bool fileOpens(std::string_view path) override {
        journal->add("open " + std::string(path));
        return opensAt.count(++tries) != 0;
    }
    bool openLog(std::string_view name, u32 maxBytes) override {
        journal->add("log " + std::string(name) + " " + std::to_string(maxBytes));
        return true;
    }
    Ref<WizardApp> createApp() override {
        journal->add("createApp");
        created = makeRef<StartRecordingApp>(journal);
        return created;
    }
};

TEST(Startup, InputServiceWaitAndOrder) {
    const std::string open = "open /logs/svc.keymouse.init.log";
    const std::string log = "log vantora.log 131072";
    struct Case {
        const char* name;
        bool hosted;
        std::set<int> opensAt;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"file there at the first try", false, {1},
         {"sleep 1000", open, "sleep 1500", log, "createApp", "start"}},
        {"file there at the second try", false, {2},
         {"sleep 1000", open, "sleep 1000", open, "sleep 1500", log, "createApp", "start"}},
        {"file never there", false, {},
         {"sleep 1000", open, "sleep 1000", open, "sleep 1500", log, "createApp", "start"}},
        {"hosted: no wait", true, {1}, {log, "createApp", "start"}},
    };
    for (const Case& c : cases) {
        const Ref<Journal> j = makeRef<Journal>();
        const Ref<RecordingStartup> env = makeRef<RecordingStartup>(j);
        env->hosted = c.hosted;
        env->opensAt = c.opensAt;
        EXPECT_EQ(vantoraMain(*env), 0) << c.name;
        EXPECT_EQ(j->lines, c.lines) << c.name;
        EXPECT_EQ(theApp(), env->created) << c.name;
        setTheApp(nullptr);
    }
}

// The start teaches the drive scan what volumes hold: without it every partition of
// the selection pages showed "[no label]".
TEST(Startup, PartitionsLearnTheirVolumesFromTheStart) {
    testkit::TempDir dir;
    const std::string image = dir.file("fat32.img");
    ASSERT_TRUE(testkit::makeSparseFile(image, 40ull << 20));
    ASSERT_TRUE(testkit::makeFat(image, {.fatBits = 32, .clusterSectors = 1, .sectorSize = 0, .offset = 0,
                                         .size = 40ull << 20, .label = "STARTFAT"}));
    VolumeProbe::install(nullptr);
    const Ref<RecordingStartup> env = makeRef<RecordingStartup>(makeRef<Journal>());
    env->hosted = true;
    EXPECT_EQ(vantoraMain(*env), 0);
    setTheApp(nullptr);
    VolumeFacts facts;
    const bool known = VolumeProbe::probe(FileBlockDev::open(image), facts);
    VolumeProbe::install(nullptr);
    ASSERT_TRUE(known);
    EXPECT_EQ(sv(facts.label), "STARTFAT");
    EXPECT_EQ(sv(facts.fileSystemName), "FAT32");
}

class StartupFrameTest : public ::testing::Test {
protected:
    void SetUp() override { ui_ = UiDriver::start(); }
    void TearDown() override {
        if (app) {
            AppLock lock;
            app->shutdown();
        }
        app = nullptr;
        ui_->stop();
    }
    void startApp() {
        app = WizardApp::create(screens, dialogs, platform, drives);
        app->setCopyStages(makeRef<FakeStages>(journal));
        app->start();
    }

    Ref<UiDriver> ui_;
    Ref<Journal> journal = makeRef<Journal>();
    Ref<FakeScreens> screens = makeRef<FakeScreens>(journal);
    Ref<FakeDialogs> dialogs = makeRef<FakeDialogs>(journal);
    Ref<FakePlatform> platform = makeRef<FakePlatform>(journal);
    Ref<FakeDrives> drives = makeRef<FakeDrives>(journal);
    Ref<WizardApp> app;
};

// The notice is shown as the last step under the start's lock: the frame is complete.
TEST_F(StartupFrameTest, FrameBeforeTheLockIsReleased) {
    bool checked = false;
    dialogs->onStartupNotice = [&](const Ref<Frame>& f) {
        checked = true;
        EXPECT_EQ(f, app->frame());
        EXPECT_TRUE(f->isShown());
        EXPECT_EQ(f->bounds(), (Rect{0, 0, 640, 480}));
        EXPECT_EQ(sv(f->title()), "Vantora");
        const Ref<Comp> content = f->content();
        ASSERT_EQ(content->childCount(), 3u);
        EXPECT_EQ(content->child(0), screens->logo);
        EXPECT_EQ(content->child(1), screens->panel->component());
        EXPECT_EQ(content->child(2), screens->pages->component());
        EXPECT_FALSE(journal->has("powerOffThread"));
    };
    startApp();
    EXPECT_TRUE(checked);
    expectInOrderLines(*journal, {"keyboard /emb/us.klayout", "startDetection", "createLogo", "highlight 0",
                                  "createPages", "setApplication", "startupNotice"});
    for (s32 i = 0; i < 4; ++i) EXPECT_EQ(screens->panel->header[i], txt(Config::line(static_cast<u32>(i))));
    EXPECT_FALSE(journal->has("windowServerNotice"));
    EXPECT_FALSE(journal->has("powerOffThread"));
    EXPECT_EQ(app->choice().step, 0u);
    EXPECT_FALSE(app->timer()->isRunning());
}

TEST_F(StartupFrameTest, HostedNotices) {
    struct Case {
        const char* name;
        bool windowServer;
        std::vector<std::string> inOrder;
        std::string absent;
    };
    const std::vector<Case> cases = {
        {"hosted", false, {"startupNotice", "powerOffThread"}, "windowServerNotice"},
        {"hosted as the window server", true, {"powerOffThread", "windowServerNotice"}, "startupNotice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal->clear();
        platform->hosted = true;
        platform->windowServer = c.windowServer;
        startApp();
        expectInOrderLines(*journal, c.inOrder);
        EXPECT_FALSE(journal->has(c.absent));
        AppLock lock;
        app->shutdown();
    }
}

TEST_F(StartupFrameTest, KeyboardMapByLanguage) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"de", "keyboard /emb/de.klayout"}, {"en", "keyboard /emb/us.klayout"}, {"pt", "keyboard /emb/pt.klayout"},
        {"it", "keyboard /emb/it.klayout"}, {"fr", ""}};
    for (const auto& [language, line] : cases) {
        journal->clear();
        platform->language = language;
        startApp();
        const std::vector<std::string> loaded = journal->starting("keyboard ");
        if (line.empty()) EXPECT_TRUE(loaded.empty()) << language;
        else EXPECT_EQ(loaded, std::vector<std::string>{line}) << language;
        EXPECT_TRUE(journal->has("startupNotice")) << language;
        AppLock lock;
        app->shutdown();
    }
}

// The host's close request reaches WizardApp::closeRequest on the event thread, once
// per request.
TEST_F(StartupFrameTest, PowerOffRequestRunsTheCloseRequest) {
    startApp();
    setTheApp(app);
    std::mutex m;
    std::condition_variable cv;
    int quits = 0;
    bool onEventThread = false;
    dialogs->onQuit = [&] {
        std::lock_guard lock(m);
        ++quits;
        onEventThread = App::getApp()->isEventThread();
        cv.notify_all();
    };
    Sys::setCommandAnswer(PowerOffThread::kCloseQueryCommand, 1);
    const Ref<Thd> watcher = startPowerOffThread();
    ASSERT_TRUE(watcher);
    for (int round = 0; round < 200; ++round) {
        ui_->advance(PowerOffThread::kPollMs);
        std::unique_lock lock(m);
        if (cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return quits > 0; })) break;
    }
    Sys::setCommandAnswer(PowerOffThread::kCloseQueryCommand, 0);
    watcher->cancel();
    ui_->advance(PowerOffThread::kPollMs);
    watcher->join();
    ui_->waitIdle();
    std::lock_guard lock(m);
    EXPECT_GE(quits, 1);
    EXPECT_TRUE(onEventThread);
    setTheApp(nullptr);
}

}  // namespace

namespace {

// The program's own pieces (the logo, the information panel, a stand-in page set): the
// three lie in order inside the frame.
TEST_F(StartupFrameTest, ProgramFrame) {
    app = WizardApp::create(programScreens(), dialogs, platform, drives);
    app->start();
    ui_->waitIdle();
    const char* shot = std::getenv("WIZARD_SHOT");
    if (shot) ui_->screenshot(shot);
    // Step 0's caption is highlighted, the source row's is not.
    const Ref<Label> copyType = refCast<Label>(ui_->findByText(txt(uiText(TXT_TITLE_COPY_TYPE))));
    const Ref<Label> source = refCast<Label>(ui_->findByText(txt(uiText(TXT_SOURCE))));
    ASSERT_TRUE(copyType && source);
    EXPECT_EQ(copyType->colour(), 0xFFFFFFu);
    EXPECT_EQ(source->colour(), 0u);
    AppLock lock;
    clearLogo();
    const Ref<Comp> content = app->content();
    ASSERT_EQ(content->childCount(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const Rect r = content->child(i)->bounds();
        EXPECT_GE(r.y, 10) << i;
        EXPECT_LE(r.y + r.h, 470) << i;
    }
    EXPECT_LT(content->child(0)->bounds().y, content->child(1)->bounds().y);
    EXPECT_LT(content->child(1)->bounds().y, content->child(2)->bounds().y);
}

}  // namespace

namespace {

// Once the toolkit's display is open, the machine's start finds the input service's
// start-up log at the first try.
TEST_F(StartupFrameTest, ToolkitAnnouncesItsInput) {
    ui_->stop();
    const std::string path = RootPath::host(StartupEnv::kInputServiceLog);
    ASSERT_FALSE(path.empty());
    // Other test programs share the runtime root and may start their toolkits at any
    // moment, so the file is not checked for absence; a stale text in it must be
    // replaced by the toolkit's own line.
    {
        std::ofstream stale(path, std::ios::trunc);
        stale << "stale\n";
    }
    ui_ = UiDriver::start();
    ui_->waitIdle();
    // Another program may be between truncating and writing the file: an empty read is
    // read again; the stale text means no toolkit replaced it.
    std::string written;
    for (int tries = 0; tries < 10000 && written.empty(); ++tries) {
        std::ifstream in(path);
        written.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (written.empty()) std::this_thread::yield();
    }
    EXPECT_EQ(written, "keyboard and mouse ready\n");
    EXPECT_TRUE(StartupEnv::machine()->fileOpens(StartupEnv::kInputServiceLog));
}

}  // namespace
