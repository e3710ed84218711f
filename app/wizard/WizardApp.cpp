/*
 * Moves a copy wizard from page to page. next() runs the check of the current step, which reads
 * the pages into choice_; later steps, the panel rows and the copy stages work from that record.
 * Starting a copy is a chain of calls and dialogs: analyzeAreas() reaches confirmStart() directly
 * or through setResize(), and startConfirmed() hands over to stages_. start() has to run first,
 * since it creates the frame, panel, pages and timer that the steps use. pauseRequest() stamps a
 * time that resume() and abort() subtract, so one of those two has to follow it.
 */
#include "app/wizard/WizardApp.h"

#include <algorithm>
#include <array>

#include "app/Config.h"
#include "app/Resources.h"
#include "app/TextFmt.h"
#include "disk/Partition.h"
#include "engine/copy/MultiSievraTask.h"
#include "runtime/core/Sys.h"
#include "runtime/gui/App.h"
#include "runtime/gui/Filler.h"
#include "runtime/gui/Layout.h"
#include "runtime/io/StdIO.h"

namespace {

// The largest number of sectors that 32 bits can hold. The checks refuse only larger values, so a
// disk with exactly 0xFFFFFFFF sectors still passes.
constexpr u64 kMaxSectors = 0xFFFFFFFFull;
constexpr u32 kContentColour = 0x06274E;
constexpr s32 kContentSpacing = 10;
constexpr s32 kFinalSpacerHeight = 40;
constexpr u32 kEndHostedCommand = 0x8002;
constexpr u32 kPostCopyStateFirst = 5;  // states above 4 except 7: verifying, post work
constexpr u32 kRemoveMediaSector = 3;
constexpr u32 kSectorBytes = 512;

// The status line's labels of the fast, rescue and used-blocks modes.
constexpr std::string_view kFastLabel = "Fast=";
constexpr std::string_view kRescueLabel = "Rescue=";
constexpr std::string_view kUsedBlocksLabel = "Sievra=";
constexpr std::string_view kStatusSeparator = "  |  ";

// Keyboard maps by language code; other codes load none.
struct KeyboardMap {
    std::string_view language, file;
};
constexpr std::array<KeyboardMap, 4> kKeyboardMaps{{
    {"de", "/emb/de.klayout"},
    {"en", "/emb/us.klayout"},
    {"pt", "/emb/pt.klayout"},
    {"it", "/emb/it.klayout"},
}};

void log(std::string_view line) { StdIO::stdOutPrinter()->print(line).eol(); }

// Cut to 32 bits. Differences of two readings are taken in unsigned arithmetic, so they stay right
// across one wrap of the counter.
u32 runtimeClock() { return static_cast<u32>(Sys::info(0)); }

// first <= last <= limit - 1 (and so first <= limit - 1).
bool windowFits(u64 first, u64 last, u64 limit) { return limit > 0 && first <= last && last <= limit - 1; }

// A text that is not there becomes an empty string, so callers can join the result to a line
// without a null check.
Ref<String> onOff(bool on) {
    Ref<String> t = uiText(on ? TXT_ON : TXT_OFF);
    return t ? t : str("");
}

}  // namespace

// Adds up the current size of every area and compares the sum with the smallest target. An empty
// list sums to 0 and so fits any target that is not itself 0.
bool areaVolumeSizeFits(const AreaInfoList& areas, u64 smallestTargetSectors) {
    u64 total = 0;
    for (const AreaInfo& area : areas) {
        // A sum that wraps cannot fit any target.
        if (__builtin_add_overflow(total, area.currentSize, &total)) return false;
    }
    // Strictly larger: areas of 100 and 200 sectors fit a target of 301 but not one of 300, where
    // nothing would be left to hand out.
    return smallestTargetSectors > total;
}

// The engine's analysis is the default. setAreaAnalyzer() can replace it later, as long as that
// happens before analyzeAreas() runs.
WizardApp::WizardApp(Ref<WizardScreens> screens, Ref<WizardDialogs> dialogs, Ref<WizardPlatform> platform,
                     Ref<WizardDrives> drives)
    : screens_(std::move(screens)),
      dialogs_(std::move(dialogs)),
      platform_(std::move(platform)),
      drives_(std::move(drives)),
      analyzer_([](const Ref<Medium>& m) { return MultiSievraTask::analyzeAreas(m); }) {}

Ref<WizardApp> WizardApp::create(Ref<WizardScreens> screens, Ref<WizardDialogs> dialogs, Ref<WizardPlatform> platform,
                                 Ref<WizardDrives> drives) {
    return Ref<WizardApp>(
        new WizardApp(std::move(screens), std::move(dialogs), std::move(platform), std::move(drives)));
}

// ---- start-up ----

void WizardApp::start() {
    // The application lock is held while the frame and its screens are built, and is given back
    // before the power-off thread starts.
    Ref<App> app = App::getApp();
    app->lock();
    // Has to come before buildFrame(), which reads the panel's header lines from Config.
    Config::build();
    const Ref<String> language = platform_->languageCode();
    for (const KeyboardMap& map : kKeyboardMaps) {
        // The language can be null, in which case no map is loaded. A map that fails to load is
        // only logged and start-up goes on.
        if (language && sv(language) == map.language) {
            if (!platform_->loadKeyboardMap(map.file)) log("keyboard map not loaded");
        }
    }
    (void)Resources::load();
    // Detection may still be running when the first page is used, so validateCopyType() asks
    // isReady() before it lets the user go on.
    drives_->startDetection();
    resetChoice();
    // The timer is only created here, not started.
    timer_ = screens_->createTimer(1000, Ref<TimerAction>(this));
    buildFrame();
    // The dialogs need the application before the first of them is shown a few steps further down.
    dialogs_->setApplication(Ref<WizardActions>(this));
    frame_->show();
    const bool windowServer = platform_->isHosted() && platform_->isWindowServer();
    if (!windowServer) dialogs_->showStartupNotice(frame_);
    app->unlock();
    if (platform_->isHosted()) platform_->startPowerOffThread();
    // This notice comes after the unlock and the power-off thread, so the lock is taken again just
    // for it. The startup notice above is shown under the first lock instead.
    if (windowServer) {
        AppLock lock;
        dialogs_->showWindowServerNotice(frame_);
    }
}

void WizardApp::shutdown() {
    // Stopped before anything is dropped, so that no further poll is set off while the members go
    // away. Both checks allow for a start() that never ran.
    if (timer_) timer_->stop();
    if (frame_) frame_->dispose();
    // The pending stages take the place of the real ones instead of null, because tick() and the
    // other forwarding methods call stages_ without a check.
    stages_ = PendingCopyStages::create();
    pages_ = nullptr;
    panel_ = nullptr;
    logo_ = nullptr;
    finalScreen_ = nullptr;
    content_ = nullptr;
    frame_ = nullptr;
    timer_ = nullptr;
    run_ = WizardRun{};
    choice_ = WizardChoice{};
    screens_ = nullptr;
    dialogs_ = nullptr;
    platform_ = nullptr;
    drives_ = nullptr;
}

// Resets the whole choice but, of the run, only the two format lists. The task and the times in
// run_ stay as they are.
void WizardApp::resetChoice() {
    choice_ = WizardChoice{};
    run_.formatDrives.clear();
    run_.formatPartitions.clear();
}

void WizardApp::buildFrame() {
    frame_ = Frame::create(str("Vantora"), 1);
    frame_->setBounds({0, 0, App::kScreenW, App::kScreenH});
    frame_->setIcon(Resources::get().frameIcon);
    content_ = Container::create(1, kContentColour);
    frame_->setContent(content_);
    content_->setLayout(VLayout::create(kContentSpacing));
    content_->setInsets(kContentSpacing);
    logo_ = screens_->createLogo(frame_);
    panel_ = screens_->createInfoPanel();
    panel_->highlightStep(0);
    for (u32 i = 0; i < 4; ++i) panel_->setHeaderLine(static_cast<s32>(i), Config::line(i));
    pages_ = screens_->createPages(Ref<PageSetListener>(this));
    content_->add(logo_);
    content_->add(panel_->component());
    content_->add(pages_->component());
    // The page set hears the wizard's keys (help, About, Escape) from the start.
    pages_->component()->requestFocus();
}

// ---- steps ----

void WizardApp::next(bool rescan) {
    // Stays true for the copy step, which has no check of its own.
    bool passed = true;
    switch (choice_.step) {
        case WizardStep::CopyType: passed = validateCopyType(rescan); break;
        case WizardStep::Source: passed = validateSource(); break;
        case WizardStep::Targets: passed = validateTargets(); break;
        case WizardStep::Options: passed = validateOptions(); break;
        default: break;
    }
    // False does not always mean a refusal: with an image as target, validateSource() has already
    // moved the step on by itself.
    if (!passed) return;
    // The last step wraps to the first: (4 + 1) % 5 is 0.
    choice_.step = (choice_.step + 1) % WizardStep::Count;
    pages_->showPage(static_cast<s32>(choice_.step));
}

void WizardApp::back() {
    // The step is unsigned, so going back from 0 would wrap to a huge page number.
    if (choice_.step == 0) return;
    --choice_.step;
    pages_->showPage(static_cast<s32>(choice_.step));
    // Works on the step just returned to and clears the panel row which that page is about to fill
    // again. Going from Options (3) to Targets (2) clears the target row.
    switch (choice_.step) {
        case WizardStep::Options: panel_->clearOptions(); break;
        case WizardStep::Targets: panel_->clearTarget(); break;
        case WizardStep::Source:
            // Hosted with equal kinds, the target page's volume or partition box goes
            // back to the source page.
            if (platform_->isHosted() && choice_.sourceKind == choice_.targetKind) {
                if (choice_.sourceKind == CopyKind::Disk) pages_->setSourceShowVolumes(pages_->targetShowVolumes());
                if (choice_.sourceKind == CopyKind::Partition)
                    pages_->setSourceShowPartitions(pages_->targetShowPartitions());
            }
            panel_->clearSource();
            break;
        // Only the copy-type step gets here.
        default: panel_->clearKinds(); break;
    }
    panel_->highlightStep(static_cast<s32>(choice_.step));
}

bool WizardApp::validateCopyType(bool rescan) {
    s32 source = CopyKind::Disk, target = CopyKind::Disk;
    pages_->chosenKinds(&source, &target);
    choice_.sourceKind = static_cast<u32>(source);
    choice_.targetKind = static_cast<u32>(target);
    // A click on the page asks for a new scan, but the wait dialog's callback does not. Otherwise
    // each finished scan would set off the next one and the wizard would never leave this step.
    if (rescan) {
        drives_->requestRescan();
        pages_->reset();
    }
    // The step stays where it is while the dialog waits. The callback then runs next(false), which
    // reads the kinds from the page again and repeats this test.
    if (!drives_->isReady()) {
        dialogs_->showStartWait(frame_, Ref<ReadyCallback>(this), drives_);
        return false;
    }
    panel_->setKinds(source, target);
    panel_->highlightStep(1);
    return true;
}

bool WizardApp::validateSource() {
    WizardChoice& c = choice_;
    // Ends without a dialog from here, and the wizard stays on the source page.
    if (c.sourceKind == CopyKind::Image && !pages_->sourceImageReady()) return false;
    c.sourceDrive = pages_->sourceIndex();
    // A negative index means nothing is selected. It ends up as a null disk, just like a number
    // the registry has no disk for, so one test below covers both.
    c.sourceDisk = c.sourceDrive < 0 ? nullptr : drives_->get(c.sourceDrive);
    if (!c.sourceDisk) {
        if (c.sourceKind == CopyKind::Disk) dialogs_->showNoSourceDriveSelected(frame_);
        else dialogs_->showNoSourceItemSelected(frame_);
        return false;
    }
    c.sourcePartition = pages_->sourcePartitionIndex();
    // The limit applies to the disk being read from. With an image source, the chosen disk only
    // holds the image, so its size does not matter here.
    if (c.sourceKind != CopyKind::Image && c.sourceDisk->sectorCount() > kMaxSectors) {
        dialogs_->showDiskTooLarge(frame_);
        return false;
    }
    describeSource();
    panel_->highlightStep(2);
    // With equal kinds, the volume or partition box set on the source page is carried over to the
    // target page. back() carries it the other way.
    if (platform_->isHosted() && c.sourceKind == c.targetKind) {
        if (c.sourceKind == CopyKind::Disk) pages_->setTargetShowVolumes(pages_->sourceShowVolumes());
        if (c.sourceKind == CopyKind::Partition) pages_->setTargetShowPartitions(pages_->sourceShowPartitions());
    }
    if (c.targetKind == CopyKind::Image) {
        // The image-target page comes up by itself once the size estimate is there.
        pages_->startImageEstimate(sourceDevice());
        // The step goes from Source to Targets here, and the false keeps next() from raising it a
        // second time and from showing the page at once.
        ++c.step;
        return false;
    }
    return true;
}

// Picks the message by target kind and returns false, so that validateTargets() can report and
// refuse in one statement.
bool WizardApp::failNoTarget() {
    if (choice_.targetKind == CopyKind::Disk) dialogs_->showNoTargetDriveSelected(frame_);
    else dialogs_->showNoTargetItemSelected(frame_);
    return false;
}

bool WizardApp::validateTargets() {
    WizardChoice& c = choice_;
    c.targetDrive = pages_->targetIndex();
    if (c.targetDrive < 0) return failNoTarget();
    if (c.targetKind == CopyKind::Image) {
        if (!pages_->targetImageReady()) return false;
        s32 reason = 0;
        if (!pages_->imageTargetCheck(sourceDevice(), &reason)) {
            dialogs_->showImageTargetError(frame_, reason);
            return false;
        }
    }
    c.severalTargets = false;
    c.targetDrives = pages_->targetDrives();
    // Whole-disk targets get -1, the mark for no partition: three drives give {-1, -1, -1}.
    if (c.targetKind == CopyKind::Disk) c.targetPartitions.assign(c.targetDrives.size(), -1);
    else c.targetPartitions = pages_->targetPartitions();
    // Every target has a partition entry, whatever the page answered.
    c.targetPartitions.resize(c.targetDrives.size(), -1);
    c.severalTargets = c.targetCount() > 1;
    c.targetDrive = pages_->targetIndex();
    if (c.targetDrive < 0 || c.targetDrives.empty()) return failNoTarget();
    c.targetPartition = pages_->targetPartitionIndex();
    const Ref<Disk> first = drives_->get(c.targetDrive);
    // describeTargets() fetches the same disk again and uses it without a test, so a missing one
    // has to be caught here.
    if (!first) return failNoTarget();
    if (c.sourceKind != CopyKind::Image && first->sectorCount() > kMaxSectors) {
        dialogs_->showDiskTooLarge(frame_);
        return false;
    }
    // Two partitions of one disk can be source and target of the same copy, so the same-disk test
    // is left out when both sides name a partition.
    const bool bothPartitionsChosen = c.sourceKind == CopyKind::Partition && c.targetKind == CopyKind::Partition &&
                                      c.sourcePartition >= 0 && c.targetPartition >= 0;
    if (platform_->isHosted() && !bothPartitionsChosen && c.targetKind != CopyKind::Image &&
        platform_->sameDisk(c.sourceDisk, first)) {
        dialogs_->showSameDiskMessage(frame_);
        return false;
    }
    describeTargets();
    panel_->highlightStep(3);
    // Runs each time the targets pass. Options it presets lose what the user set on an earlier
    // visit to the options page.
    prepareOptions();
    return true;
}

bool WizardApp::validateOptions() {
    WizardChoice& c = choice_;
    // When a window is off, its old first and last numbers stay in the choice, so readers have to
    // look at these flags first.
    c.sourceWindowOn = pages_->isOptionSet(WizardOption::SourceWindow) != 0;
    c.targetWindowOn = pages_->isOptionSet(WizardOption::TargetWindow) != 0;
    if (c.sourceWindowOn) {
        u64 first = 0, last = 0;
        pages_->sourceWindow(&first, &last);
        // With a limit of 1000 sectors, 0 to 999 passes and 0 to 1000 does not. A limit of 0, as
        // for a missing partition, refuses every window.
        if (!windowFits(first, last, sourceLimit())) {
            dialogs_->showInvalidSectorRange(frame_);
            return false;
        }
        // Stored only after the check, so a refused range leaves the previous numbers in place.
        c.sourceWindowFirst = first;
        c.sourceWindowLast = last;
    }
    if (c.targetWindowOn) {
        u64 first = 0, last = 0;
        pages_->targetWindow(&first, &last);
        // Measured against the largest target: with targets of 200 and 500 sectors, the last
        // sector may be up to 499.
        if (!windowFits(first, last, largestTargetSize())) {
            dialogs_->showInvalidSectorRange(frame_);
            return false;
        }
        c.targetWindowFirst = first;
        c.targetWindowLast = last;
    }
    copyModeStatus();
    panel_->highlightStep(4);
    pages_->setKinds(static_cast<s32>(c.sourceKind), static_cast<s32>(c.targetKind), c.targetCount() > 1);
    return true;
}

// ---- sizes and devices ----

Ref<BlockDev> WizardApp::sourceDevice() {
    const WizardChoice& c = choice_;
    if (!c.sourceDisk) return nullptr;
    // Covers partition and image sources alike. If the partition cannot be found, the whole disk
    // is returned instead.
    if (c.sourceKind != CopyKind::Disk && c.sourcePartition >= 0) {
        if (Ref<Partition> p = c.sourceDisk->partition(static_cast<u32>(c.sourcePartition))) return p;
    }
    return c.sourceDisk;
}

u64 WizardApp::sourceLimit() {
    const WizardChoice& c = choice_;
    if (!c.sourceDisk) return 0;
    // Unlike sourceDevice(), only a partition source uses the partition's size here, and a missing
    // partition gives 0 rather than the size of the disk.
    if (c.sourceKind == CopyKind::Partition && c.sourcePartition >= 0) {
        const Ref<Partition> p = c.sourceDisk->partition(static_cast<u32>(c.sourcePartition));
        return p ? p->sectorCount() : 0;
    }
    return c.sourceDisk->sectorCount();
}

u64 WizardApp::targetSize(u32 t) {
    const WizardChoice& c = choice_;
    // Unknown entries, drives and partitions count as size 0, which keeps them out of
    // largestTargetSize() but pulls smallestTargetSize() down to 0.
    if (t >= c.targetDrives.size()) return 0;
    const Ref<Disk> disk = drives_->get(static_cast<s32>(c.targetDrives[t]));
    if (!disk) return 0;
    const s32 p = t < c.targetPartitions.size() ? c.targetPartitions[t] : -1;
    // A partition number counts only when the target kind is not a whole disk. A negative one
    // falls through to the disk's size.
    if (c.targetKind != CopyKind::Disk && p >= 0) {
        const Ref<Partition> part = disk->partition(static_cast<u32>(p));
        return part ? part->sectorCount() : 0;
    }
    return disk->sectorCount();
}

u64 WizardApp::largestTargetSize() {
    u64 largest = 0;
    for (u32 t = 0; t < choice_.targetCount(); ++t) largest = std::max(largest, targetSize(t));
    return largest;
}

u64 WizardApp::smallestTargetSize() {
    // Without this, an empty list would return the start value of all ones and every resize would
    // seem to fit.
    if (choice_.targetDrives.empty()) return 0;
    u64 smallest = ~u64(0);
    for (u32 t = 0; t < choice_.targetCount(); ++t) smallest = std::min(smallest, targetSize(t));
    return smallest;
}

// ---- the information panel's rows ----

void WizardApp::describeSource() {
    // Relies on validateSource() having stored a disk that is not null.
    const WizardChoice& c = choice_;
    const Ref<Disk>& disk = c.sourceDisk;
    const Ref<String> diskText =
        disk->isLogical() ? TextFmt::volumeLine(disk) : TextFmt::withSizeMB(disk, static_cast<u32>(c.sourceDrive));
    Ref<Partition> part;
    if (c.sourcePartition >= 0) part = disk->partition(static_cast<u32>(c.sourcePartition));
    // A partition that is not chosen or not found gives an empty text, so the panel still receives
    // a string.
    const Ref<String> partText = part ? TextFmt::partitionWithSizeMB(part, c.sourcePartition) : str("");
    switch (c.sourceKind) {
        case CopyKind::Disk: panel_->setSourceDisk(diskText); break;
        case CopyKind::Partition: panel_->setSourcePartition(diskText, partText); break;
        default: panel_->setSourceImage(diskText, partText, pages_->sourceImageName()); break;
    }
}

void WizardApp::describeTargets() {
    const WizardChoice& c = choice_;
    const Ref<Disk> disk = drives_->get(c.targetDrive);
    const u32 n = c.targetCount();
    const Ref<String> diskText = disk->isLogical() ? TextFmt::volumeLine(disk)
                                                   : TextFmt::withSizeMB(disk, static_cast<u32>(c.targetDrive));
    Ref<Partition> part;
    if (c.targetPartition >= 0) part = disk->partition(static_cast<u32>(c.targetPartition));
    const Ref<String> partText = part ? TextFmt::partitionWithSizeMB(part, c.targetPartition) : str("");
    switch (c.targetKind) {
        case CopyKind::Disk:
            // Several targets are shown as a list made from the drive numbers. A single one gets
            // its full description with name or size.
            panel_->setTargetDisk(n > 1 ? TextFmt::describeList(c.targetDrives.data(), n) : diskText);
            break;
        case CopyKind::Partition:
            if (n > 1) {
                panel_->setTargetPartition(TextFmt::describeDrives(c.targetDrives.data(), n),
                                           TextFmt::partitionNumberList(c.targetDrives.data(), c.targetPartitions.data(), n));
            } else {
                panel_->setTargetPartition(diskText, partText);
            }
            break;
        default: panel_->setTargetImage(diskText, partText, pages_->targetImageName()); break;
    }
}

// ---- options ----

void WizardApp::presetDeviceOptions(const Ref<Disk>& disk, u32 firstOption) {
    // Without a disk both masks are 0, so all seven options end up disabled and off.
    const u32 supported = disk ? disk->supportedOptions() : 0;
    const u32 current = disk ? disk->options() : 0;
    for (u32 i = 0; i < 7; ++i) {
        // Option firstOption + i stands for bit kDeviceBits[i]. With firstOption 9, supported 0x3
        // and current 0x1, options 9 and 10 are enabled and only 9 is switched on.
        const u32 bit = WizardOption::kDeviceBits[i];
        pages_->setOptionEnabled(static_cast<s32>(firstOption + i), (supported & bit) != 0);
    }
    for (u32 i = 0; i < 7; ++i) {
        pages_->setOption(firstOption + i, (current & WizardOption::kDeviceBits[i]) != 0 ? 1 : 0);
    }
}

bool WizardApp::sourceHasSector3Data() {
    const Ref<Disk>& disk = choice_.sourceDisk;
    if (!disk) return false;
    std::array<u8, kSectorBytes> sector{};
    // Anything but exactly one sector read counts as no data, so an unreadable sector leaves the
    // option that depends on it disabled.
    if (disk->read(kRemoveMediaSector, 1, sector.data()) != 1) {
        log("sector 3 of the source could not be read");
        return false;
    }
    // One byte other than zero is enough.
    return std::any_of(sector.begin(), sector.end(), [](u8 b) { return b != 0; });
}

void WizardApp::prepareOptions() {
    using namespace WizardOption;
    WizardChoice& c = choice_;
    Ref<WizardPagesInt>& p = pages_;
    // These two options are preset only on a hosted platform and are left alone otherwise.
    if (platform_->isHosted()) {
        p->setOption(ShadowFallback, 1);
        p->setOption(ShadowFirst, 0);
    }
    p->setOption(Verify, 0);
    p->setOption(Unused4, 1);
    // Fewer distinct drives than targets means that a drive occurs twice, as with partitions on
    // one disk: {1, 1, 2} has two distinct drives for three targets.
    const bool driveTwice = c.severalTargets && countDistinct(c.targetDrives.data(), c.targetCount()) < c.targetCount();
    p->setOption(DifferentDrives, c.sourceDrive != c.targetDrive && !driveTwice ? 1 : 0);
    p->setOption(UsedBlocks, 0);
    p->setOption(CopyScreenDisplay, 1);

    presetDeviceOptions(c.sourceDisk, SourceBitsFirst);
    p->setOption(SourceWindow, 0);
    const u64 sourceSize = c.sourceKind == CopyKind::Image ? 0 : sourceLimit();
    // A size of 1000 presets the window 0 to 999. The test for 0 keeps the unsigned subtraction
    // from wrapping, and image sources take this path too.
    p->setSourceWindow(0, sourceSize > 0 ? sourceSize - 1 : 0);

    presetDeviceOptions(drives_->get(c.targetDrive), TargetBitsFirst);
    p->setOption(TargetWindow, 0);
    const u64 targetSizeMax = c.targetKind == CopyKind::Image ? 0 : largestTargetSize();
    p->setTargetWindow(0, targetSizeMax > 0 ? targetSizeMax - 1 : 0);

    const bool diskToDisk = c.sourceKind == CopyKind::Disk && c.targetKind == CopyKind::Disk;
    // The sector is read only for a disk-to-disk copy, because the second operand is skipped
    // otherwise.
    p->setOptionEnabled(RemoveMediaDirect, diskToDisk && sourceHasSector3Data());
    p->setOption(RemoveMediaDirect, 0);

    p->setOption(Value256, 256);
    p->setOptionEnabled(WriteErrorLimitOn, false);
    p->setOption(WriteErrorLimitOn, 0);
    p->setOption(WriteErrorLimit, 0);
    // Switched on and then disabled, so the page shows it as set but fixed.
    p->setOption(CopyAll, 1);
    p->setOptionEnabled(CopyAll, false);
}

void WizardApp::setOptionDefaults() {
    using namespace WizardOption;
    // For restart(), when no disk is chosen whose options could be read. prepareOptions() replaces
    // the device options as soon as targets are accepted.
    Ref<WizardPagesInt>& p = pages_;
    p->setOption(Verify, 0);
    p->setOption(Unused4, 1);
    p->setOption(DifferentDrives, 1);
    p->setOption(CopyScreenDisplay, 1);
    p->setOption(UsedBlocks, 0);
    // In each group of seven, the first six go on and the last goes off: 9 to 14 are on and 15 is
    // off, then 17 to 22 are on and 23 is off.
    for (u32 i = 0; i < 6; ++i) p->setOption(SourceBitsFirst + i, 1);
    p->setOption(SourceBitsFirst + 6, 0);
    for (u32 i = 0; i < 6; ++i) p->setOption(TargetBitsFirst + i, 1);
    p->setOption(TargetBitsFirst + 6, 0);
    p->setOption(Value256, 256);
}

void WizardApp::copyModeStatus() {
    using namespace WizardOption;
    const WizardChoice& c = choice_;
    // concat() returns the joined string, so each step has to assign its result back to the line.
    Ref<String> line = str(kFastLabel)->concat(onOff(pages_->isOptionSet(FastMode) != 0));
    line = line->concat(kStatusSeparator)->concat(kRescueLabel)->concat(onOff(pages_->isOptionSet(RescueMode) != 0));
    Ref<String> verify = uiText(TXT_OPTION_VERIFY);
    line = line->concat(kStatusSeparator)
               ->concat(verify ? verify : str(""))
               ->concat("=")
               ->concat(onOff(pages_->isOptionSet(Verify) != 0));
    // An image target has its own setting on the image page, while copies between disks and
    // partitions use the numbered option. An image restored to a disk or partition gets no such
    // entry.
    if (c.targetKind == CopyKind::Image) {
        line = line->concat(kStatusSeparator)->concat(kUsedBlocksLabel)->concat(onOff(pages_->targetImageOption()));
    } else if (c.sourceKind != CopyKind::Image) {
        line = line->concat(kStatusSeparator)
                   ->concat(kUsedBlocksLabel)
                   ->concat(onOff(pages_->isOptionSet(UsedBlocks) != 0));
    }
    panel_->setOptions(line);
}

// ---- analysis and confirmation ----

Ref<String> WizardApp::mediumDescription() {
    const WizardChoice& c = choice_;
    // Only a whole-disk source with at least two partitions gets a description. In every other
    // case the result is null.
    if (c.sourceKind != CopyKind::Disk || !c.sourceDisk || c.sourceDisk->partitionCount() <= 1) return nullptr;
    Ref<String> description;
    for (u32 i = 0; i < c.sourceDisk->partitionCount(); ++i) {
        const Ref<Partition> p = c.sourceDisk->partition(i);
        // Later partitions overwrite earlier ones, so the last allocated one decides. If all are
        // unallocated, the result stays null.
        if (p && !p->isUnallocated()) description = p->description();
    }
    return description;
}

void WizardApp::analyzeAreas() {
    WizardChoice& c = choice_;
    // Answers from an earlier start are cleared first, since the user can leave the confirmation
    // and start again with other choices.
    c.resizeAsked = true;
    c.resize = false;
    c.areas = nullptr;
    c.areasEdited = false;
    stages_->checkVolumes();
    // Rebuilt in the order of targetDrives, so both lists share one index. A drive that is gone
    // leaves a null entry.
    c.targetDisks.clear();
    for (u32 drive : c.targetDrives) c.targetDisks.push_back(drives_->get(static_cast<s32>(drive)));
    const u64 largest = largestTargetSize();
    const u64 smallest = smallestTargetSize();
    if (c.sourceKind == CopyKind::Image) {
        u64 contentSectors = 0;
        // The question makes sense only if a target has room to spare: content of 1000 sectors
        // asks for a target of 1001 but not of 1000.
        if (c.sourceImage && c.sourceImage->getGeometry(&contentSectors, nullptr, nullptr) && largest > contentSectors) {
            dialogs_->askImageRestoreMode(frame_, TXT_RESTORE_MODE_TEXT, 1);
            // The copy is not confirmed while a dialog is open. setResize() is the way on to
            // confirmStart().
            return;
        }
    } else if (c.targetKind != CopyKind::Image && c.sourceDisk) {
        const Ref<Medium> medium = Medium::create(c.sourceDisk, c.sourceStart, mediumDescription());
        // The analyzer can be an empty function, which counts as having no areas to offer.
        const Ref<AreaInfoList> areas = analyzer_ ? analyzer_(medium) : nullptr;
        // Judged by the smallest target, because one layout has to fit on all of them.
        if (areas && areaVolumeSizeFits(*areas, smallest)) {
            dialogs_->showResizeDialog(frame_, areas, smallest, c.targetCount());
            return;
        }
    }
    // Reached when there is nothing to resize, such as with an image target or a source that fills
    // the smallest target.
    c.resize = false;
    confirmStart();
}

void WizardApp::setResize(bool resize, Ref<AreaInfoList> areas) {
    choice_.resize = resize;
    // Has to be worked out before the next statement moves the areas out of the parameter. It
    // stays false if a resize is wanted but no list was given.
    choice_.areasEdited = resize && areas;
    choice_.areas = std::move(areas);
    confirmStart();
}

void WizardApp::confirmStart() {
    stages_->checkVolumes();
    const WizardChoice& c = choice_;
    // The dialog gets a record of its own, filled field by field. A new field of the choice
    // reaches the confirmation only if it is copied here as well.
    CopyConfirmation copy;
    copy.sourceKind = c.sourceKind;
    copy.sourceDrive = c.sourceDrive;
    copy.sourcePartition = c.sourcePartition;
    copy.sourceWindowOn = c.sourceWindowOn;
    copy.sourceWindowFirst = c.sourceWindowFirst;
    copy.sourceWindowLast = c.sourceWindowLast;
    copy.targetKind = c.targetKind;
    copy.targetDrive = c.targetDrive;
    copy.targetPartition = c.targetPartition;
    copy.targetWindowOn = c.targetWindowOn;
    copy.targetWindowFirst = c.targetWindowFirst;
    copy.targetWindowLast = c.targetWindowLast;
    copy.targetDrives = c.targetDrives;
    copy.targetPartitions = c.targetPartitions;
    copy.sourceImageName = c.sourceImageName;
    copy.targetImageName = c.targetImageName;
    copy.sourceImage = c.sourceImage;
    copy.areasEdited = c.areasEdited;
    dialogs_->confirmCopyStart(frame_, Ref<CopyFlowListener>(this), copy);
}

void WizardApp::startConfirmed(bool lockSource, bool lockTarget) {
    run_.targetsWiped = false;
    if (platform_->isHosted() && (lockSource || lockTarget)) {
        // An image is a file on a volume the copy still has to reach, so that side is not locked.
        // If no lock is left, the locking stage is still called, with both flags false.
        if (choice_.targetKind == CopyKind::Image) lockTarget = false;
        if (choice_.sourceKind == CopyKind::Image) lockSource = false;
        stages_->startVolumeLocking(lockSource, lockTarget);
        return;
    }
    stages_->setupCopy();
}

// ---- the running copy ----

void WizardApp::pauseRequest() {
    // A local reference keeps the task alive for the whole method. Without a task there is nothing
    // to pause.
    const Ref<CopyTask> task = run_.copyTask;
    if (!task) return;
    task->pause();
    // With the timer stopped, no poll can advance the copy while the question is open.
    timer_->stop();
    pages_->holdProgress();
    run_.pauseTime = runtimeClock();
    // Read after pause(), so the question matches the phase in which the task was held.
    const u32 state = task->state();
    if (state >= kPostCopyStateFirst && state != kTaskStatePreparing) {
        dialogs_->askAbortPostCopy(frame_, Ref<CopyFlowListener>(this));
    } else {
        dialogs_->askAbortCopy(frame_, Ref<CopyFlowListener>(this), choice_.severalTargets);
    }
}

void WizardApp::closeRequest() {
    // Closing during a copy asks about the copy instead of the program. Once the task has
    // finished, or before one exists, the quit question is shown.
    if (choice_.step == WizardStep::Copy && run_.copyTask && !run_.copyTask->finished()) {
        pauseRequest();
        return;
    }
    dialogs_->askQuitProgram(frame_);
}

void WizardApp::resume() {
    // Moves the start by the length of the pause, so elapsed time leaves it out. Started at 100,
    // paused at 500 and resumed at 800, the start becomes 400 and 400 units have been used.
    run_.startTime += runtimeClock() - run_.pauseTime;
    pages_->resumeProgress();
    timer_->start();
    // The task goes on last, after the progress display and the polling are running again.
    if (run_.copyTask) run_.copyTask->resume();
}

void WizardApp::abort() {
    run_.startTime += runtimeClock() - run_.pauseTime;
    pages_->resumeProgress();
    // The timer is needed for an abort too, because it is a poll that ends the copy once it sees
    // the flag.
    timer_->start();
    run_.aborted = true;
    if (run_.copyTask) run_.copyTask->stop();
}

void WizardApp::answerPause(bool resumeCopy) {
    if (resumeCopy) resume();
    else abort();
}

// ---- starting over and the end ----

void WizardApp::restart() {
    drives_->reset();
    // Dropped so that closeRequest() and pauseRequest() no longer find a copy to hold.
    run_.copyTask = nullptr;
    pages_->reset();
    choice_.step = WizardStep::CopyType;
    pages_->showPage(0);
    panel_->clearSource();
    panel_->clearTarget();
    panel_->clearOptions();
    panel_->clearKinds();
    panel_->highlightStep(0);
    // -1 means nothing is chosen, and validateSource() and validateTargets() refuse it. The target
    // lists and windows of the last run stay until those steps fill them again.
    choice_.sourceDrive = choice_.targetDrive = choice_.sourcePartition = choice_.targetPartition = -1;
    pages_->setSourceIndex(-1);
    pages_->setTargetIndex(-1);
    pages_->setSourcePartitionIndex(-1);
    pages_->setTargetPartitionIndex(-1);
    choice_.sourceKind = choice_.targetKind = CopyKind::Disk;
    pages_->setKinds(CopyKind::Disk, CopyKind::Disk, false);
    setOptionDefaults();
}

void WizardApp::resetToFirstStep() {
    // A lighter return than restart(): the drives are not reset, and the kinds, the chosen indexes
    // and the options keep their values.
    choice_.step = WizardStep::CopyType;
    pages_->showPage(0);
    panel_->clearSource();
    panel_->clearTarget();
    panel_->clearOptions();
}

void WizardApp::end() {
    // The host's drives are stopped before the hosted end command is sent, and the result of that
    // command is ignored.
    platform_->stopHostDrives();
    if (platform_->isHosted()) (void)platform_->command(kEndHostedCommand);
    content_->remove(pages_->component());
    content_->remove(panel_->component());
    // A second call would otherwise add another final screen and spacer to the content.
    if (finalScreen_) return;
    finalScreen_ = screens_->createFinalScreen();
    content_->add(finalScreen_);
    content_->add(Filler::create(1, kFinalSpacerHeight));
}

void WizardApp::setFormatTargets(std::vector<u32> drives, std::vector<s32> partitions) {
    // Both lists are taken over by move, and entry i of one belongs to entry i of the other. They
    // stay until the next call or resetChoice().
    run_.formatDrives = std::move(drives);
    run_.formatPartitions = std::move(partitions);
}
