#pragma once
// The application object of the main program: it holds what the user chose in the
// five-step wizard, checks each step before the wizard moves on, presets the options,
// runs the analysis that may offer a partition resize, asks for the confirmation and
// hands over to the copy stages. The page set, the panel and every dialog call it
// back through the small interfaces it implements. Everything here runs on the
// toolkit's event thread or under its application lock.
#include <functional>
#include <vector>

#include "app/wizard/CopyStages.h"
#include "app/wizard/WizardPlatform.h"
#include "app/wizard/WizardScreens.h"
#include "disk/Medium.h"
#include "engine/CopyTask.h"
#include "runtime/gui/Container.h"
#include "ui/format/FormatConfirmation.h"
#include "ui/report/CopyOutcome.h"

// Options are addressed by number through the page set.
namespace WizardOption {
constexpr u32 FastMode = 0;
constexpr u32 RescueMode = 1;
constexpr u32 Verify = 2;
constexpr u32 CopyAll = 3;
constexpr u32 Unused4 = 4;
constexpr u32 DifferentDrives = 5;
constexpr u32 CopyScreenDisplay = 6;
constexpr u32 ShadowFallback = 7;
constexpr u32 ShadowFirst = 8;
constexpr u32 SourceBitsFirst = 9;   // 9 to 15
constexpr u32 SourceWindow = 16;
constexpr u32 TargetBitsFirst = 17;  // 17 to 23
constexpr u32 TargetWindow = 24;
constexpr u32 Value256 = 25;
constexpr u32 UsedBlocks = 26;
constexpr u32 RemoveMediaDirect = 27;
constexpr u32 WriteErrorLimitOn = 28;
constexpr u32 WriteErrorLimit = 29;
// The device option bits of options 9 to 15 and 17 to 23, in option order.
constexpr u32 kDeviceBits[7] = {0x1, 0x2, 0x4, 0x8, 0x200, 0x100, 0x1000000};
}  // namespace WizardOption

// The steps of the wizard, which are also the pages of the page set.
namespace WizardStep {
constexpr u32 CopyType = 0;
constexpr u32 Source = 1;
constexpr u32 Targets = 2;
constexpr u32 Options = 3;
constexpr u32 Copy = 4;
constexpr u32 Count = 5;
}  // namespace WizardStep

// Whether the resize dialog has something to offer: the smallest target is larger than
// every area of the source together (volumes at their current size, boot area, gaps and
// trailing sectors), so the volumes could grow.
bool areaVolumeSizeFits(const AreaInfoList& areas, u64 smallestTargetSectors);

// What the user chose, and what the copy stages need of it.
struct WizardChoice {
    u32 step = WizardStep::CopyType;
    u32 sourceKind = CopyKind::Disk, targetKind = CopyKind::Disk;
    s32 sourceDrive = 0, sourcePartition = 0;
    s32 targetDrive = 0, targetPartition = 0;
    s32 sourceVolumeLetter = -1;
    std::vector<s32> targetVolumeLetters;
    bool severalTargets = false;
    std::vector<u32> targetDrives;
    std::vector<s32> targetPartitions;
    std::vector<Ref<Disk>> targetDisks;
    Ref<Disk> sourceDisk;
    u64 sourceStart = Medium::kWholeDevice;
    std::vector<u64> targetStarts;
    bool sourceWindowOn = false, targetWindowOn = false;
    u64 sourceWindowFirst = 0, sourceWindowLast = 0;
    u64 targetWindowFirst = 0, targetWindowLast = 0;
    Ref<String> sourceImageName, targetImageName;
    Ref<ImageDescriptor> sourceImage;
    bool resizeAsked = false, resize = false, areasEdited = false;
    Ref<AreaInfoList> areas;

    u32 targetCount() const noexcept { return static_cast<u32>(targetDrives.size()); }
};

// The copy run as the controller follows it.
struct WizardRun {
    Ref<CopyTask> copyTask;
    u32 startTime = 0, pauseTime = 0, runStart = 0;
    bool verifyConflict = false;
    bool targetsWiped = false;
    // The user aborted the running copy: the next poll ends it.
    bool aborted = false;
    std::vector<u32> formatDrives;
    std::vector<s32> formatPartitions;
};

class WizardApp : public PageSetListener,
                  public WizardActions,
                  public ReadyCallback,
                  public TimerAction,
                  public MbrOptionsResultListener,
                  public HostDiskRefresh,
                  public FormatTargetStore {
public:
    // The area analysis of a source medium (the engine's, unless a test gives another).
    using AreaAnalyzer = std::function<Ref<AreaInfoList>(const Ref<Medium>&)>;

    static Ref<WizardApp> create(Ref<WizardScreens> screens, Ref<WizardDialogs> dialogs, Ref<WizardPlatform> platform,
                                 Ref<WizardDrives> drives);
    // The program's own screens, dialogs, machine and registry.
    static Ref<WizardApp> createForMachine();
    // Replaces the copy stages (the application starts with the pending ones).
    void setCopyStages(Ref<CopyStages> stages) { stages_ = std::move(stages); }
    void setAreaAnalyzer(AreaAnalyzer analyzer) { analyzer_ = std::move(analyzer); }

    // Builds the main frame and shows it; see the start-up sequence in the source.
    virtual void start();
    // Drops the frame, the screens, the timer, the copy stages and the machine, which
    // may hold the application in turn (the program's end, tests); the application
    // takes no further calls afterwards. Under the application lock.
    void shutdown();

    // The wizard's steps.
    void next(bool rescan);
    void back();
    void analyzeAreas();
    void setResize(bool resize, Ref<AreaInfoList> areas) override;
    void confirmStart();
    void startConfirmed(bool lockSource, bool lockTarget) override;
    void pauseRequest();
    void closeRequest();
    void resume() override;
    void abort() override;
    void answerPause(bool resume) override;
    void restart() override;
    void end() override;
    void resetToFirstStep();
    void setOptionDefaults();
    void prepareOptions();
    void copyModeStatus();

    bool validateCopyType(bool rescan);
    bool validateSource();
    bool validateTargets();
    bool validateOptions();

    // PageSetListener. While the locking thread runs (it reads the choice), the page
    // set's requests are ignored.
    void nextRequested() override {
        if (!stages_->isLocking()) next(true);
    }
    void backRequested() override {
        if (!stages_->isLocking()) back();
    }
    void startRequested() override {
        if (!stages_->isLocking()) analyzeAreas();
    }
    void pauseRequested() override {
        if (!stages_->isLocking()) pauseRequest();
    }
    void reservedRequest() override {}
    void closeRequested() override {
        if (!stages_->isLocking()) closeRequest();
    }
    // ReadyCallback: the copy-type step again, without a new scan.
    void next() override { next(false); }
    // TimerAction: the copy poll.
    void tick() override { stages_->tick(); }
    // CopyFlowListener and WizardActions: the copy stages' operations.
    void abortPostCopy() override { abort(); }
    void resumePostCopy() override { resume(); }
    void showReport() override { stages_->showReport(); }
    void afterCopy() override { stages_->afterCopy(); }
    void removeMediaThenAfterCopy() override { stages_->removeMediaThenAfterCopy(); }
    void mbrStep(bool recommended, bool manual) override { stages_->mbrStep(recommended, manual); }
    void setupCopy() override { stages_->setupCopy(); }
    void finishCopy() override { stages_->finishCopy(); }
    void wipeTargets(bool wipe) override { stages_->wipeTargets(wipe); }
    void startFormat() override { stages_->startFormat(); }
    void showDetails(const Ref<Frame>& parent) override { stages_->showDetails(parent); }
    // MbrOptionsResultListener.
    void cancelled() override { stages_->mbrCancelled(); }
    void execute(const MbrHelperOptions& options, bool notify) override { stages_->executeMbr(options, notify); }

    // HostDiskRefresh: the report of a hosted copy.
    void updateHostDisks() override { stages_->updateHostDisks(); }
    // The image page's format selection (FormatTargetStore takes over the arrays).
    void setFormatTargets(std::vector<u32> drives, std::vector<s32> partitions);
    void setFormatTargets(u32* drives, s32* partitions, u32 count) override;

    WizardChoice& choice() noexcept { return choice_; }
    WizardRun& run() noexcept { return run_; }
    const Ref<Frame>& frame() const noexcept { return frame_; }
    const Ref<Container>& content() const noexcept { return content_; }
    const Ref<Comp>& logo() const noexcept { return logo_; }
    const Ref<InfoPanelInt>& infoPanel() const noexcept { return panel_; }
    const Ref<WizardPagesInt>& pages() const noexcept { return pages_; }
    const Ref<ActionTimer>& timer() const noexcept { return timer_; }
    const Ref<WizardDialogs>& dialogs() const noexcept { return dialogs_; }
    const Ref<WizardPlatform>& platform() const noexcept { return platform_; }
    const Ref<WizardDrives>& drives() const noexcept { return drives_; }
    const Ref<Comp>& finalScreen() const noexcept { return finalScreen_; }

    // The source as a device: the chosen partition for a partition source, else the drive.
    Ref<BlockDev> sourceDevice();
    // Sizes in sectors: the source window's limit, and the largest and smallest target.
    u64 sourceLimit();
    u64 targetSize(u32 t);
    u64 largestTargetSize();
    u64 smallestTargetSize();

protected:
    WizardApp(Ref<WizardScreens> screens, Ref<WizardDialogs> dialogs, Ref<WizardPlatform> platform,
              Ref<WizardDrives> drives);

private:
    void resetChoice();
    void buildFrame();
    bool failNoTarget();
    void describeSource();
    void describeTargets();
    void presetDeviceOptions(const Ref<Disk>& disk, u32 firstOption);
    bool sourceHasSector3Data();
    Ref<String> mediumDescription();

    Ref<WizardScreens> screens_;
    Ref<WizardDialogs> dialogs_;
    Ref<WizardPlatform> platform_;
    Ref<WizardDrives> drives_;
    Ref<CopyStages> stages_ = PendingCopyStages::create();
    AreaAnalyzer analyzer_;

    Ref<Frame> frame_;
    Ref<Container> content_;
    Ref<Comp> logo_;
    Ref<InfoPanelInt> panel_;
    Ref<WizardPagesInt> pages_;
    Ref<ActionTimer> timer_;
    Ref<Comp> finalScreen_;

    WizardChoice choice_;
    WizardRun run_;
};
