#pragma once
// The copy stages of the program: the volume check before the confirmation, the copy
// setup that builds and starts the engine task, the copy poll that follows it to its
// end, and the end-of-copy flow (wipe question, media-direct removal, MBR fix-up,
// report). Everything runs on the toolkit's event thread; the engine's threads are
// reached only through CopyTask.
#include "app/wizard/CopyEngine.h"
#include "app/wizard/CopyRunDialogs.h"
#include "app/wizard/CopyStages.h"
#include "app/wizard/VolumeLocking.h"
#include "runtime/core/Thread.h"
#include "ui/report/CopyOutcome.h"

class WizardApp;

// A disk or partition copy copies every sector when the used-blocks decision is off,
// and only what the file systems use when it is on.
constexpr bool kCopyAllUnlessUsedBlocks = true;

class CopyRun : public CopyStages {
public:
    // app owns the stages and outlives them (WizardApp::shutdown drops them).
    static Ref<CopyRun> create(WizardApp& app, Ref<CopyEngine> engine, Ref<CopyRunDialogs> dialogs);

    void checkVolumes() override;
    void startVolumeLocking(bool lockSource, bool lockTarget) override;
    void setupCopy() override;
    void tick() override { pollCopy(); }
    void finishCopy() override;
    void wipeTargets(bool wipe) override;
    void afterCopy() override;
    void removeMediaThenAfterCopy() override;
    void mbrStep(bool showDialog, bool skip) override;
    void mbrCancelled() override;
    void executeMbr(const MbrHelperOptions& options, bool notify) override;
    void showReport() override;
    void showDetails(const Ref<Frame>& parent) override;
    void startFormat() override;
    void updateHostDisks() override;
    bool isLocking() override { return locking_; }
    void closeRunNotices() override;

    // The locking thread's work and its completion (under the application lock).
    void lockVolumes();
    void volumeLockingDone();
    // Waits (real time) for the locking thread to end; false when the time ran out.
    bool waitForLocking(u64 timeoutMs);

    void pollCopy();
    void updateProgress();
    void prepareCopyScreen();
    void applyDeviceOptions(const Ref<Disk>& disk, u32 firstOption);

    // The record of the last copy (null before the first one ended).
    const Ref<CopyOutcome>& outcome() const noexcept { return outcome_; }
    // The used-blocks decision of the last setup.
    bool usedBlocks() const noexcept { return usedBlocks_; }
    // The last locking run's result.
    const VolumeLockResult& lockResult() const noexcept { return lockResult_; }
    bool sourcesLocked() const noexcept { return sourcesLocked_; }

private:
    CopyRun(WizardApp& app, Ref<CopyEngine> engine, Ref<CopyRunDialogs> dialogs);

    u64 partitionStart(s32 drive, s32 partition);
    u64 hostedStart(const char* side, s32* drive, s32* partition, s32* letter);
    bool systemVolumeIsFat32();
    void offerImageEstimate(CopyTask& task, u32 state, u64 done, u64 total, u32 runTime);
    Ref<Medium> sourceMedium();
    Ref<Medium> targetMedium(u32 i, bool named);
    Ref<MediumList> targetMedia(bool named);
    Ref<CopyTask> createTask();
    Ref<CopyTask> createBackup();
    Ref<CopyTask> createRestore();
    u32 imageBufferSize();
    bool option(u32 id);
    bool hosted();
    u32 elapsedSeconds();
    void fillOutcome(CopyTask& task);
    void showFinalCounters();
    Ref<String> windowText(bool on, u64 first, u64 last);
    Ref<String> sourceDriveLine();
    Ref<String> sourcePartitionLine();
    void firstTargetGeometry(MbrHelperOptions* record);
    bool recommendationDiffers(const Ref<Partition>& chosen, u32 type, u64 size, bool* larger);
    Ref<Medium> processSourceMedium();
    Ref<Medium> processTargetMedium(u32 i);

    WizardApp* app_;
    Ref<CopyEngine> engine_;
    Ref<CopyRunDialogs> dialogs_;
    Ref<CopyOutcome> outcome_;
    bool usedBlocks_ = false;
    bool sourcesLocked_ = false;
    bool runStarted_ = false;
    bool estimateOffered_ = false;
    // The locking run: set on the event thread before the thread starts and read by
    // the thread; the result is written by the thread and read by its completion.
    bool locking_ = false;
    VolumeLockRequest lockRequest_;
    VolumeLockResult lockResult_;
    Ref<Thd> lockThread_;
    Ref<FormatJob> formatJob_;
};
