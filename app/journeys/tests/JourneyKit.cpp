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
#include "app/journeys/WizardClicks.h"
#include "runtime/core/Clock.h"
#include "runtime/core/Sys.h"
#include "runtime/gui/TextButton.h"
#include "runtime/io/RuntimeConfig.h"
#include "runtime/ipc/Chn.h"
#include "runtime/ipc/DeviceService.h"

namespace journey {

namespace {

constexpr u64 kPatienceMs = 20000;
constexpr u64 kScanStepMs = 5;
// The system-information word that makes the run hosted on Windows.
constexpr u32 kHostedInfoWord = 40;  // a bound on the stand-in's start, never reached when all is well

// Gives "Suite.Test" for the screenshot names. It needs a running test, since googletest has no
// current test info outside one.
std::string testName() {
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(t->test_suite_name()) + "." + t->name();
}

}  // namespace

// A failed ASSERT leaves only the function it stands in, so callers wrap this and the other void
// steps in ASSERT_NO_FATAL_FAILURE to stop as well.
void Journey::makeDemoDisks() {
    const testkit::CommandResult made = testkit::runTool(
        {"bash", std::string(QUENDA_SOURCE_DIR) + "/tools/demo/demo-disks.sh", dir_.path(), "small"});
    ASSERT_TRUE(made.ok()) << made.describe();
}

void Journey::begin(const JourneySetup& setup) {
    ASSERT_NO_FATAL_FAILURE(makeDemoDisks());
    ASSERT_NO_FATAL_FAILURE(writeConfiguration(setup));

    // The stand-in this journey started is ended with it; the scan's own start of the
    // program then finds the service there and ends at once.
    standIn_ = Binary::create("svc.spidisk.srv");
    ASSERT_TRUE(standIn_);
    ASSERT_TRUE(ChnClient::connect("SCSI000", kPatienceMs)) << "the disk stand-in did not come up";
    const Ref<DeviceClient> service = DeviceClient::create("SCSI0");
    ASSERT_TRUE(service && service->wait(kPatienceMs));
    ASSERT_NO_FATAL_FAILURE(startProgram(setup.display));
}

void Journey::beginHosted(const HostedSetup& setup) {
    ASSERT_NO_FATAL_FAILURE(makeDemoDisks());
    // Read before the changed configuration is installed, so that TearDown can write the earlier
    // value back.
    hostedWord_ = Sys::info(kHostedInfoWord);
    std::string text = hostFile(dir_.file("quenda.ini"));
    const std::string at = "[sysinfo]\n";
    ASSERT_NE(text.find(at), std::string::npos) << text;
    // The entry goes directly behind the section's header line, so it belongs to [sysinfo]
    // whatever follows: the text then reads "[sysinfo]", "40 = 1", and the section's former first
    // line.
    text.insert(text.find(at) + at.size(), std::to_string(kHostedInfoWord) + " = 1\n");
    installConfiguration(text);
    ASSERT_TRUE(Sys::info(kHostedInfoWord)) << "the configuration does not make the run hosted";
    ASSERT_NO_FATAL_FAILURE(writeHostDescription(setup));
    ASSERT_NO_FATAL_FAILURE(startProgram(nullptr));
}

void Journey::writeHostDescription(const HostedSetup& setup) {
    const std::vector<TablePartition> backup = partitionsOf(file("backup.img"));
    // Guards the use of backup[0] in the last volume's pieces below.
    ASSERT_EQ(backup.size(), 1u);
    // Writes one extent as disk:start:sectors; a partition of 4096 sectors at sector 2048 of disk
    // 0 becomes "0:2048:4096".
    const auto piece = [](u32 disk, const Partition& p) {
        return std::to_string(disk) + ":" + std::to_string(p.start) + ":" + std::to_string(p.sectors);
    };
    // The setup's texts are placed by section: host directly after the [host] keys, volumeE and
    // volumeF at the end of their own [volume]. Each must therefore end with a line break, or the
    // next section's header would run into its last line.
    const std::string text = "[host]\nsystem = C\n" + setup.host +
                             "[disk]\nnumber = 0\npath = ../source.img\nmodel = Demo Source\n"
                             "[disk]\nnumber = 1\npath = ../target.img\nmodel = Demo Target\n"
                             "[disk]\nnumber = 2\npath = ../backup.img\nmodel = Demo Backup\n"
                             "[volume]\nletter = E\npieces = " + piece(0, kFat) +
                             "\nfs = FAT32\nlabel = DEMOFAT\n" + setup.volumeE +
                             "[volume]\nletter = F\npieces = " + piece(0, kNtfs) +
                             "\nfs = NTFS\nlabel = DemoNTFS\n" + setup.volumeF +
                             "[volume]\nletter = G\npieces = " + piece(2, backup[0].region()) +
                             "\nfs = FAT32\nlabel = BACKUP\n";
    // Where the program looks for the host's description, in the runtime root.
    const std::string path = RuntimeConfig::current()->root() + "/w32host.ini";
    // The temporary stream closes at the end of this statement, so the whole text is on disk
    // before fromFile reads it.
    std::ofstream(path) << text;
    // A process loads the description once; every journey installs its own.
    host_ = W32Host::fromFile(path);
    ASSERT_TRUE(host_) << text;
    W32Host::install(host_);
}

void Journey::startProgram(const Ref<Display>& display) {
    if (display) {
        ui_ = UiDriver::startOn(display);
    } else {
        ui_ = UiDriver::start();
    }
    // The start as the program's main does it; the input service is the test driver's
    // toolkit, already up.
    const Ref<StartupEnv> env = StartupEnv::toolkitUp();
    ASSERT_EQ(vantoraMain(*env), 0);
    ASSERT_TRUE(app());
}

// Starts from the quenda.ini already in the journey's folder, adds the setup's faults and extra
// disks, and writes the result over the same file.
void Journey::writeConfiguration(const JourneySetup& setup) {
    std::string text = hostFile(dir_.file("quenda.ini"));
    if (!setup.sourceFaults.empty()) {
        const std::string at = "model = Demo Source\n";
        // The faults follow the model line directly and so fall into the source disk's section.
        // The model line must be present in the configuration for this.
        text.replace(text.find(at), at.size(), at + setup.sourceFaults);
    }
    for (const ExtraDisk& d : setup.extra) {
        // Widened before the shift, so sizes of 4096 MiB and more do not overflow 32 bits; 100 MiB
        // gives 104857600 bytes.
        ASSERT_TRUE(testkit::makeSparseFile(dir_.file(d.file), u64(d.mib) << 20));
        text += "\n[blockdev]\nname = " + d.name + "\npath = " + d.file + "\nmodel = " + d.model + "\n";
    }
    installConfiguration(text);
}

// The file is written first, then named in the environment, and only then loaded, because the load
// looks the name up through getenv.
void Journey::installConfiguration(const std::string& text) {
    const std::string ini = dir_.file("quenda.ini");
    std::ofstream(ini) << text;
    // For this process and, through the environment, the stand-in.
    ::setenv("QUENDA_CONFIG", ini.c_str(), 1);
    RuntimeConfig::install(RuntimeConfig::load([](const char* name) { return std::getenv(name); }));
}

void Journey::TearDown() {
    if (HasFailure()) {
        // What the program logged tells why a step did not come.
        const std::string log = hostFile(dir_.file("root/logs/vantora.log"));
        // Prints at most the last 6000 bytes: a log of 10000 starts at 4000, a shorter one at 0.
        std::printf("--- the program's log (last part) ---\n%s\n", log.substr(log.size() > 6000 ? log.size() - 6000 : 0).c_str());
    }
    clearTheApp();
    // A scan still waiting for its drivers' settle time on the virtual clock would
    // never end: from here on the clock is the real one.
    Clock::useReal();
    // Detection is stopped before the registry is reset, so no scan is left to work on the
    // registry being emptied.
    DriveRegistry::stopDetection();
    DriveRegistry::reset();
    // Null when the setup failed before startProgram; standIn_ is likewise null in a hosted
    // journey.
    if (ui_) ui_->stop();
    Clock::useReal();
    if (standIn_) {
        (void)standIn_->terminate();
        (void)standIn_->wait(kPatienceMs);
    }
    // Set only by a hosted journey, so it also tells whether the information word has to be
    // restored.
    if (host_) {
        W32Host::install(nullptr);
        host_ = nullptr;
        Sys::setInfo(kHostedInfoWord, hostedWord_);
    }
    ::unsetenv("QUENDA_CONFIG");
    ::unsetenv("DISPLAY");
}

// Polls done under AppLock on the test's thread. The condition may call helpers that take the lock
// again, such as topWindowText. The limit counts real seconds even when the program's clock is
// virtual, and done is tried at least once before it applies.
bool Journey::waitFor(const std::function<bool()>& done, u64 stepMs, unsigned realSeconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(realSeconds);
    for (;;) {
        ui_->waitIdle();
        bool now = false;
        {
            // The lock covers the check alone; it is released before the clock moves, since the
            // program's threads may need it to make progress.
            AppLock lock;
            now = done();
        }
        if (now) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        if (Clock::isVirtual()) {
            // Each unsuccessful round costs the program stepMs of its own time, so a small step
            // gives real work more rounds before a virtual timeout expires.
            ui_->advance(stepMs);
        } else {
            // The SDL journey runs on the real clock: let the copy's threads work.
            std::this_thread::yield();
        }
    }
}

// Queues fn for the event thread and returns true once it has run, or false when the real time is
// up.
bool Journey::onEventThread(const std::function<void()>& fn, unsigned realSeconds) {
    // The step may wait for another thread that sleeps on the virtual clock (a rescan
    // waits for the drivers' settle times): move the clock until the step has run.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    // The step and its flag are captured by value because a timeout returns from here while the
    // step may still be queued. Whatever fn itself refers to must live that long too.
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

// Clicks the button with exactly this text in the topmost window, so an equal label in a window
// beneath is not hit. Returns false when there is no window or no such button; with duplicates the
// last one found is taken.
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
    // Clicked after the lock is released, as in the other click helpers, because handling the
    // click is the program's work.
    return button && ui_->click(button);
}

bool Journey::clickText(const std::string& text) {
    const Ref<Comp> c = ui_->findByText(text);
    return c && ui_->click(c);
}

WizardPages& Journey::pages() {
    const Ref<WizardPages> p = refCast<WizardPages>(app()->pages());
    EXPECT_TRUE(p) << "the program does not show its own page set";
    return *p;
}

// True means the click was made, not that the wizard moved on; a caller that depends on the next
// step waits for choice().step.
bool Journey::clickNext() {
    Ref<Comp> b;
    {
        AppLock lock;
        b = pages().nextButton();
    }
    return ui_->click(b);
}

bool Journey::clickAction() {
    Ref<Comp> b;
    {
        AppLock lock;
        b = pages().actionButton();
    }
    return ui_->click(b);
}

void Journey::clickDriveRow(bool target, s32 i) {
    Point p{};
    {
        AppLock lock;
        p = driveRowPoint(pages(), target, i);
    }
    ui_->clickAt(p.x, p.y);
}

// Takes the wizard from its opening dialog to step 1. The kinds are set on the page directly under
// the lock, not by clicks.
void Journey::passCopyType(s32 sourceKind, s32 targetKind) {
    shot("start");
    ASSERT_TRUE(press("OK"));
    {
        AppLock lock;
        pages().copyTypePage()->setSourceKind(sourceKind);
        pages().copyTypePage()->setTargetKind(targetKind);
    }
    shot("copy-type");
    // The Next of the first page waits for the drive scan, whose drivers settle on the
    // clock: the button's request is made here while the clock moves.
    ASSERT_TRUE(onEventThread([this] { app()->nextRequested(); }));
    // Small steps: the scan's volume probes read through the stand-in in real time
    // under a timeout on the clock, which large steps would use up on a busy machine.
    ASSERT_TRUE(waitFor([this] { return app()->choice().step == 1; }, kScanStepMs));
}

// With several targets "Fanvor" is clicked before any row: for {1, 2} the clicks are "Fanvor", row
// 1, row 2. A single target goes straight to its row.
void Journey::chooseDisks(const std::vector<u32>& targets) {
    clickDriveRow(false, Drive::Source);
    shot("source");
    ASSERT_TRUE(clickNext());
    if (targets.size() > 1) {
        ASSERT_TRUE(clickText("Fanvor"));
    }
    for (u32 t : targets) clickDriveRow(true, static_cast<s32>(t));
    shot("target");
    ASSERT_TRUE(clickNext());
}

void Journey::chooseVerifyAndUsedBlocks() {
    ASSERT_TRUE(clickText("Verify"));
    Ref<Comp> sievra;
    {
        AppLock lock;
        sievra = pages().optionsPage()->usedBlocksButton();
    }
    ASSERT_TRUE(ui_->click(sievra));
}

// An empty answer means no resize question is expected; otherwise it must be the exact text of a
// button in the top window.
void Journey::startCopy(const std::string& resizeAnswer) {
    ASSERT_TRUE(clickAction());
    if (!resizeAnswer.empty()) {
        shot("resize");
        ASSERT_TRUE(press(resizeAnswer)) << screenText();
    }
    ASSERT_NO_FATAL_FAILURE(confirmAndRun());
}

void Journey::confirmAndRun() {
    shot("confirm");
    ASSERT_TRUE(press("Start copy")) << screenText();
    ui_->advance(1000);
    shot("copying");
    // The task is tested for null first, because it may not exist yet in the first rounds.
    ASSERT_TRUE(waitFor([this] { return app()->run().copyTask && app()->run().copyTask->finished(); }));
    // A finished task does not yet mean its closing dialog is shown, so the second window is
    // awaited separately; callers read or press in it next.
    ASSERT_TRUE(waitFor([this] { return ui_->app()->windows().size() > 1; }));
}

// Joins the non-empty texts of the topmost window, one per line, for searching. It needs at least
// one open window.
std::string Journey::topWindowText() {
    AppLock lock;
    const std::vector<Ref<Frame>> windows = ui_->app()->windows();
    std::string all;
    for (const Ref<Comp>& c : ui_->components()) {
        if (c->frame() == windows.back().get() && c->text() && !c->text()->empty()) all += c->text()->str() + "\n";
    }
    return all;
}

// Takes the texts of all the driver's components, whatever their window, which suits failure
// messages better than searches for a dialog.
std::string Journey::screenText() {
    AppLock lock;
    std::string all;
    for (const Ref<Comp>& c : ui_->components()) {
        if (c->text() && !c->text()->empty()) all += c->text()->str() + "\n";
    }
    return all;
}

// The counter keeps a journey's pictures in the order taken, as in "Suite.Test-03-source.png". The
// mkdir result is not looked at, since the folder usually exists from an earlier picture.
void Journey::shot(const std::string& step) {
    const std::string folder = JOURNEY_SHOTS_DIR;
    ::mkdir(folder.c_str(), 0755);
    char number[8];
    std::snprintf(number, sizeof number, "%02u", ++shots_);
    EXPECT_TRUE(ui_->screenshot(folder + "/" + testName() + "-" + number + "-" + step + ".png"));
}

// Reads the table from sfdisk's dump in the order of its lines, which callers rely on when they
// index the result.
std::vector<TablePartition> partitionsOf(const std::string& image) {
    std::vector<TablePartition> out;
    const testkit::CommandResult dump = testkit::sfdiskDump(image);
    EXPECT_TRUE(dump.ok()) << dump.describe();
    std::istringstream lines(dump.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t start = line.find("start=");
        const size_t size = line.find("size=");
        const size_t type = line.find("type=");
        // Skips the dump's header lines, which lack these fields.
        if (start == std::string::npos || size == std::string::npos || type == std::string::npos) continue;
        TablePartition p;
        // stoull passes over the blanks that sfdisk pads with and stops at the comma: "start=
        // 2048, size=" gives 2048.
        p.start = std::stoull(line.substr(start + 6));
        p.sectors = std::stoull(line.substr(size + 5));
        // Cuts the type at the next comma or blank, so "type=c, bootable" gives "c". With nothing
        // behind it the count becomes very large and substr stops at the line's end.
        p.type = line.substr(type + 5, line.find_first_of(", ", type + 5) - type - 5);
        out.push_back(p);
    }
    return out;
}

// Reads inside the whole image at the partition's byte offset. A failed read is recorded as a test
// failure and the output is returned all the same.
std::string fatFile(const std::string& image, const Partition& p, const std::string& path) {
    const testkit::CommandResult r = testkit::fatRead(image, p.offset(), "::/" + path);
    EXPECT_TRUE(r.ok()) << r.describe();
    return r.out;
}

std::string extFile(const std::string& image, const Partition& p, const std::string& path) {
    testkit::TempDir scratch;
    const std::string part = scratch.file("ext.img");
    // The partition is copied into a file of its own, so that debugfs finds the file system at
    // offset 0; ntfsFile does the same for ntfscat.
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

// Reads bytes unchanged, so binary files compare exactly. A file that cannot be opened gives an
// empty string and no failure here.
std::string hostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Expects FAT, ext and NTFS in this table order, checks each file system with its own tool and
// then compares file contents with the originals in filesDir.
void expectDemoVolumes(const std::string& image, const std::string& filesDir) {
    const std::vector<TablePartition> parts = partitionsOf(image);
    // Fatal, because the fixed indexes below need all three entries.
    ASSERT_EQ(parts.size(), 3u) << testkit::sfdiskDump(image).out;
    EXPECT_EQ(parts[0].type, "c");
    EXPECT_EQ(parts[1].type, "83");
    EXPECT_EQ(parts[2].type, "7");
    const Partition fat = parts[0].region(), ext = parts[1].region(), ntfs = parts[2].region();
    const testkit::CommandResult fsckFat = testkit::checkFat(image, fat.offset(), fat.bytes());
    EXPECT_TRUE(fsckFat.ok()) << fsckFat.out << fsckFat.err;
    const testkit::CommandResult fsckExt = testkit::checkExt(image, ext.offset(), ext.bytes());
    EXPECT_TRUE(fsckExt.ok()) << fsckExt.out << fsckExt.err;
    const testkit::CommandResult fsckNtfs = testkit::checkNtfs(image, ntfs.offset(), ntfs.bytes());
    EXPECT_TRUE(fsckNtfs.ok()) << fsckNtfs.out << fsckNtfs.err;
    for (const char* name : {"README.TXT", "DATA.BIN"}) {
        EXPECT_EQ(fatFile(image, fat, name), hostFile(filesDir + "/fat/" + name)) << name;
        EXPECT_EQ(extFile(image, ext, name), hostFile(filesDir + "/ext/" + name)) << name;
        EXPECT_EQ(ntfsFile(image, ntfs, name), hostFile(filesDir + "/ntfs/" + name)) << name;
    }
    // One file in a subfolder shows that directories came across too; the FAT name is in upper
    // case, while ext needs the exact lower-case spelling.
    EXPECT_EQ(fatFile(image, fat, "DOCS/NOTE.TXT"), hostFile(filesDir + "/fat/DOCS/NOTE.TXT"));
    EXPECT_EQ(extFile(image, ext, "docs/note.txt"), hostFile(filesDir + "/ext/docs/note.txt"));
}

}  // namespace journey
