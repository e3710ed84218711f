/*
 * Carries one copy from the user's choice to the final report. The choice is first turned into
 * drives and start sectors, volumes are locked on a separate thread where possible, and then the
 * setup builds an engine task and starts it together with the timer. Polling shows progress until
 * the task ends, fills an outcome record and enters the end-of-copy flow of wiping, media removal,
 * boot record work and report. The steps share WizardChoice and WizardRun, which the app owns, so
 * each relies on what the earlier ones stored there. Questions go through the dialogs object, and
 * the code continues when the matching method is called.
 */
#include "app/wizard/CopyRun.h"

#include <algorithm>
#include <cstring>

#include "app/DriveRegistry.h"
#include "app/HostVolumeCheck.h"
#include "app/Resources.h"
#include "app/TextFmt.h"
#include "app/wizard/ThreadCall.h"
#include "app/wizard/WizardApp.h"
#include "disk/RangeBlockDev.h"
#include "engine/mbr/MbrHelper.h"
#include "runtime/core/Sys.h"
#include "runtime/io/StdIO.h"
#include "ui/copyflow/CopyQuestions.h"
#include "ui/mbr/MbrOptionsDialog.h"

namespace {

constexpr u32 kCopyBufferBytes = 0x80000;
// 2 MiB, four times the ordinary 512 KiB buffer; imageBufferSize picks it for a hosted image job
// with a single target.
constexpr u32 kHostedSingleImageBuffer = 0x200000;
// Place of the four-byte disk signature within an MBR sector, read by executeMbr.
constexpr u32 kSignatureOffset = 0x1B8;
// The image estimate waits for this much copy time; fast mode overlaps reading and
// writing, which at best halves a pass.
constexpr u32 kEstimateAfterSeconds = 10;
constexpr u64 kFastModeSpeedup = 2;

// Copy screen lines and counters.
constexpr s32 kLineBlockSize = 1, kLineElapsed = 4, kLineRemaining = 5, kLineRate = 6;
constexpr s32 kCounterDone = 0, kCounterReadErrors = 2, kCounterWriteErrors = 3, kCounterVerifyErrors = 7;

// Cut to 32 bits, so the value can wrap; elapsedSeconds uses it only as a difference from the
// start time.
u32 clockNow() { return static_cast<u32>(Sys::info(0)); }
// A zero answer falls back to 1000, which keeps elapsedSeconds from dividing by zero.
u32 ticksPerSecond() {
    const u64 t = Sys::info(6);
    return t ? static_cast<u32>(t) : 1000;
}

CharPrinter& out() { return *StdIO::stdOutPrinter(); }

Ref<String> blockSizeText(CopyTask& task) { return TextFmt::groupDigits(task.blockBytes() / 1024)->concat(" KB"); }

// Pseudo entries: free space, unallocated space and the whole disk.
bool isPseudoType(u8 type) { return type == 0x30 || type == 0x31 || type == 0x32; }

void defaultChs(MbrHelperOptions* o) {
    o->cylinders[MbrHelperOptions::kChsNormal] = 1;
    o->heads[MbrHelperOptions::kChsNormal] = 255;
    o->sectors[MbrHelperOptions::kChsNormal] = 63;
}

}  // namespace

Ref<CopyRun> CopyRun::create(WizardApp& app, Ref<CopyEngine> engine, Ref<CopyRunDialogs> dialogs) {
    return Ref<CopyRun>(new CopyRun(app, std::move(engine), std::move(dialogs)));
}

CopyRun::CopyRun(WizardApp& app, Ref<CopyEngine> engine, Ref<CopyRunDialogs> dialogs)
    : app_(&app), engine_(std::move(engine)), dialogs_(std::move(dialogs)) {}

// isOptionSet returns a number, not just a flag; the write error limit in createTask needs that
// number and so does not go through here.
bool CopyRun::option(u32 id) { return app_->pages()->isOptionSet(id) != 0; }
bool CopyRun::hosted() { return app_->platform()->isHosted(); }

// ---- the volume check ----

u64 CopyRun::partitionStart(s32 drive, s32 partition) {
    // A missing disk, a negative partition number or a partition the disk does not have gives
    // kWholeDevice, so callers need no check of their own.
    const Ref<Disk> disk = app_->drives()->get(drive);
    const Ref<Partition> part = disk && partition >= 0 ? disk->partition(static_cast<u32>(partition)) : nullptr;
    return part ? u64(part->entry().startLba) : Medium::kWholeDevice;
}

// Hosted: a volume chosen as a whole becomes the partition of the physical disk that
// holds it, where it is exactly one; then the start sector of what is copied.
u64 CopyRun::hostedStart(const char* side, s32* drive, s32* partition, s32* letter) {
    if (*partition == -1) {
        const Ref<Disk> volume = app_->drives()->get(*drive);
        s32 physicalDrive = -1, physicalPartition = -1;
        // Suppose the chosen volume is entry 5 and maps to partition 2 of drive 0: drive becomes
        // 0, partition 2, the letter keeps the volume's number, and the start sector is then
        // looked up on drive 0. The caller's values change only if the mapping succeeds.
        if (volume && *drive >= 0 &&
            hostVolumeToPartition(static_cast<u32>(*drive), -1, &physicalDrive, &physicalPartition)) {
            out().print(side).print(" volume convertable, old letter = ").print(volume->number()).eol();
            out().print(side).print(" partition, drive = ").print(physicalDrive).print(", partition = ")
                .print(physicalPartition).eol();
            *letter = volume->number();
            *drive = physicalDrive;
            *partition = physicalPartition;
        } else {
            out().print(side).print(" volume not convertable").eol();
        }
    } else {
        out().print(side).print(" findVolume not found").eol();
    }
    if (*partition != -1) return partitionStart(*drive, *partition);
    // Reached when the partition is still -1, so the volume stays the device. It starts at 0 if
    // the host volume is itself a partition, otherwise it counts as a whole device.
    return *drive >= 0 && hostVolumeIsPartition(static_cast<u32>(*drive)) ? 0 : Medium::kWholeDevice;
}

void CopyRun::checkVolumes() {
    WizardChoice& c = app_->choice();
    // Results of an earlier locking must not carry over: setupCopy reads both flags, one to allow
    // a used-blocks copy and one to refuse verification.
    sourcesLocked_ = false;
    app_->run().verifyConflict = false;
    s32 sk = 0, tk = 0;
    app_->pages()->chosenKinds(&sk, &tk);
    if (sk == CopyKind::Image) {
        c.sourceImageName = app_->pages()->sourceImageName();
        c.sourceImage = app_->pages()->sourceImage();
    }
    if (tk == CopyKind::Image) c.targetImageName = app_->pages()->targetImageName();
    c.sourceVolumeLetter = -1;
    c.targetVolumeLetters.assign(c.targetDrives.size(), -1);
    // Unlike the letters and starts, which are reset, partitions already chosen are kept and only
    // missing entries become -1. After this the target vectors match targetDrives index by index.
    c.targetPartitions.resize(c.targetDrives.size(), -1);
    out().print("src volume check").eol();
    out().print("_srcDrive = ").print(c.sourceDrive).eol();
    out().print("srcPartition = ").print(c.sourcePartition).eol();
    c.targetStarts.assign(c.targetDrives.size(), Medium::kWholeDevice);

    // Without a host the choice already names physical drives, so only start sectors are looked
    // up. A side that is not a whole disk, an image included, starts at its partition.
    if (!hosted()) {
        c.sourceStart = sk != CopyKind::Disk ? partitionStart(c.sourceDrive, c.sourcePartition) : Medium::kWholeDevice;
        if (tk != CopyKind::Disk) {
            for (size_t i = 0; i < c.targetDrives.size(); ++i)
                c.targetStarts[i] = partitionStart(static_cast<s32>(c.targetDrives[i]), c.targetPartitions[i]);
        }
    } else {
        c.sourceStart = Medium::kWholeDevice;
        if (sk == CopyKind::Partition)
            c.sourceStart = hostedStart("src", &c.sourceDrive, &c.sourcePartition, &c.sourceVolumeLetter);
        out().print("dst volume check").eol();
        // The kind test sits in the loop condition, so disk and image targets are left as chosen,
        // with kWholeDevice as their start.
        for (size_t i = 0; i < c.targetDrives.size() && tk == CopyKind::Partition; ++i) {
            s32 drive = static_cast<s32>(c.targetDrives[i]);
            c.targetStarts[i] = hostedStart("dst", &drive, &c.targetPartitions[i], &c.targetVolumeLetters[i]);
            c.targetDrives[i] = static_cast<u32>(drive);
            // The single-target fields repeat entry 0 and must follow it when a volume was
            // replaced by its physical disk and partition.
            if (i == 0) {
                c.targetDrive = drive;
                c.targetPartition = c.targetPartitions[0];
            }
        }
    }
    // Fetched last because hostedStart may have changed sourceDrive to the physical disk.
    c.sourceDisk = app_->drives()->get(c.sourceDrive);
}

// ---- the hosted volume locking ----

void CopyRun::startVolumeLocking(bool lockSource, bool lockTarget) {
    // A second call while locking runs must not get past here, since it would overwrite the
    // request and result the thread is working with.
    if (locking_) return;
    const WizardChoice& c = app_->choice();
    VolumeLockRequest& q = lockRequest_;
    q = VolumeLockRequest{};
    q.sourceKind = c.sourceKind;
    q.targetKind = c.targetKind;
    // A side that is an image is left unlocked whatever the caller asks for.
    q.lockSources = lockSource && c.sourceKind != CopyKind::Image;
    q.lockTargets = lockTarget && c.targetKind != CopyKind::Image;
    dialogs_->showLockWait(app_->frame());
    q.shadowFallback = option(WizardOption::ShadowFallback);
    q.shadowFirst = option(WizardOption::ShadowFirst);
    // The reference c is const, so the write goes through app_->choice(); both name the same
    // object, and the next line already sees the new disk.
    if (!c.sourceDisk) app_->choice().sourceDisk = app_->drives()->get(c.sourceDrive);
    q.sourceDisk = c.sourceDisk;
    q.sourcePartition = c.sourcePartition;
    q.sourceVolumeLetter = c.sourceVolumeLetter;
    // A source disk that holds the system volume gets its shadow copy first if that volume is
    // FAT32. The volume scan runs only if the user has not already asked for this order.
    if (hosted() && !q.shadowFirst && c.sourceKind == CopyKind::Disk && q.sourceDisk && q.sourceDisk->hasSystemVolume())
        q.shadowFirst = systemVolumeIsFat32();
    for (u32 d : c.targetDrives) q.targetDisks.push_back(app_->drives()->get(static_cast<s32>(d)));
    q.targetVolumeLetters = c.targetVolumeLetters;
    // Padded with -1 so that each target disk has a letter entry at its own index.
    q.targetVolumeLetters.resize(q.targetDisks.size(), -1);
    lockResult_ = VolumeLockResult{};
    app_->run().verifyConflict = false;
    // Set before the thread starts, because volumeLockingDone clears it; set afterwards, it could
    // stay true and block later locking.
    locking_ = true;
    lockThread_ = runInThread(this, &CopyRun::lockVolumes, &CopyRun::volumeLockingDone);
    // Both steps are then called directly in the same order, so the flow goes on as usual, but
    // this call returns only after the locking is done.
    if (!lockThread_) {
        // No thread: the locking runs here, on the event thread.
        out().print("volume locking thread not started").eol();
        lockVolumes();
        volumeLockingDone();
    }
}

// The host's system volume, when it is a FAT32 volume: its shadow copy is tried first,
// because the host cannot lock it.
bool CopyRun::systemVolumeIsFat32() {
    for (u32 i = 0; i < DriveRegistry::volumeCount(); ++i) {
        const Ref<Disk> v = DriveRegistry::volume(i);
        if (v && v->isSystemVolume() && v->hostText() && sv(v->hostText()) == "FAT32") return true;
    }
    return false;
}

// May run outside the event thread, so it touches only lockRequest_ and lockResult_. Results reach
// the choice, and dialogs are shown, in volumeLockingDone.
void CopyRun::lockVolumes() { lockResult_ = lockHostVolumes(lockRequest_); }

void CopyRun::volumeLockingDone() {
    dialogs_->closeLockWait();
    locking_ = false;
    WizardChoice& c = app_->choice();
    const VolumeLockResult& r = lockResult_;
    // A disk in the result replaces the chosen source, as when a shadow copy is to be read
    // instead. Without one the choice stays.
    if (r.sourceDisk) c.sourceDisk = r.sourceDisk;
    app_->run().verifyConflict = r.verifyConflict;
    // Only ever switched on here; checkVolumes switches it off. It records locks that were both
    // asked for and obtained.
    if (lockRequest_.lockSources && r.sourcesLocked) sourcesLocked_ = true;
    if (r.locksOk) {
        setupCopy();
        return;
    }
    // Targets are reported first, so if both sides failed the user sees only the target letters.
    // In either case the copy is not set up.
    if (!r.failedTargetLetters.empty()) {
        dialogs_->showTargetLockFailed(app_->frame(), str(r.failedTargetLetters));
        return;
    }
    // The used-blocks choice is passed on to the dialog only for copies whose target is not an
    // image.
    const bool usedBlocks = option(WizardOption::UsedBlocks) && c.targetKind != CopyKind::Image;
    dialogs_->showSourceLockFailed(app_->frame(), str(r.failedSourceLetters), usedBlocks, c.sourceKind, c.targetKind);
}

// The local Ref keeps the thread object alive during the join even if the member changes. With no
// thread there is nothing to wait for, which counts as success.
bool CopyRun::waitForLocking(u64 timeoutMs) {
    const Ref<Thd> thread = lockThread_;
    return !thread || thread->join(timeoutMs);
}

// Does nothing without a host. Otherwise it gathers the same kinds, disks and letters the locking
// used, so that the release finds the same volumes.
void CopyRun::updateHostDisks() {
    if (!hosted()) return;
    const WizardChoice& c = app_->choice();
    HostDiskRelease h;
    h.sourceKind = c.sourceKind;
    h.targetKind = c.targetKind;
    // The registry's entry: the volumes locked on it stay locked whatever shadow copy
    // replaced it for the copy.
    h.sourceDisk = app_->drives()->get(c.sourceDrive);
    h.sourceVolumeLetter = c.sourceVolumeLetter;
    for (u32 d : c.targetDrives) h.targetDisks.push_back(app_->drives()->get(static_cast<s32>(d)));
    h.targetVolumeLetters = c.targetVolumeLetters;
    releaseHostDisks(h);
}

// ---- the copy setup ----

Ref<Medium> CopyRun::sourceMedium() {
    // Without a window the medium is the source disk from its start sector. With one, the sectors
    // count from the start of the chosen partition, or from the start of the disk if there is
    // none; the range device already holds that offset, so the medium itself starts at 0.
    const WizardChoice& c = app_->choice();
    if (!c.sourceWindowOn) return Medium::create(c.sourceDisk, c.sourceStart);
    Ref<BlockDev> under = c.sourceDisk;
    if (c.sourceKind == CopyKind::Partition && c.sourcePartition >= 0) {
        const Ref<Partition> part = c.sourceDisk->partition(static_cast<u32>(c.sourcePartition));
        if (part) under = part;
    }
    return Medium::create(RangeBlockDev::create(under, c.sourceWindowFirst, c.sourceWindowLast), 0);
}

// Needs i below targetCount and targetDisks and targetStarts filled by setupCopy. The device name
// is attached only if no window is on.
Ref<Medium> CopyRun::targetMedium(u32 i, bool named) {
    const WizardChoice& c = app_->choice();
    const Ref<Disk>& disk = c.targetDisks[i];
    if (!c.targetWindowOn) return Medium::create(disk, c.targetStarts[i], named ? disk->deviceName() : nullptr);
    Ref<BlockDev> under = disk;
    const s32 p = i < c.targetPartitions.size() ? c.targetPartitions[i] : -1;
    if (c.targetKind == CopyKind::Partition && p != -1) {
        const Ref<Partition> part = disk->partition(static_cast<u32>(p));
        if (part) under = part;
    }
    return Medium::create(RangeBlockDev::create(under, c.targetWindowFirst, c.targetWindowLast), 0);
}

// The list order is the target index, which fillOutcome later uses to ask the task for per-target
// counts.
Ref<MediumList> CopyRun::targetMedia(bool named) {
    const Ref<MediumList> list = MediumList::create();
    for (u32 i = 0; i < app_->choice().targetCount(); ++i) list->add(targetMedium(i, named));
    return list;
}

u32 CopyRun::imageBufferSize() {
    if (!hosted() || app_->choice().severalTargets) return kCopyBufferBytes;
    return kHostedSingleImageBuffer;
}

// Builds the settings from the pages and options, then takes one of two factories. Hosted targets
// are passed as plain drive numbers; otherwise each becomes a medium at its start sector.
Ref<CopyTask> CopyRun::createBackup() {
    const WizardChoice& c = app_->choice();
    const Ref<WizardPagesInt>& pages = app_->pages();
    const Ref<BackupSettings> s = BackupSettings::create();
    s->setName(pages->targetImageName());
    s->setVerify(option(WizardOption::Verify));
    s->setErrorRetryPass(option(WizardOption::RescueMode));
    s->setWholeDisk(option(WizardOption::CopyAll));
    s->setRawImage(pages->targetRawImage());
    s->setUsedOnly(pages->targetImageOption());
    s->setOverlapIo(option(WizardOption::FastMode));
    s->setBufferSize(imageBufferSize());
    if (hosted()) {
        const Ref<TList<u32>> numbers = TList<u32>::create();
        for (const Ref<Disk>& d : c.targetDisks) numbers->add(static_cast<u32>(d->number()));
        return engine_->createImageHosted(sourceMedium(), numbers, s);
    }
    const Ref<MediumList> targets = MediumList::create();
    for (u32 i = 0; i < c.targetCount(); ++i) targets->add(Medium::create(c.targetDisks[i], c.targetStarts[i]));
    return engine_->createImage(sourceMedium(), targets, s);
}

// Reads an image back to the targets. When hosted, the drive holding the image is named by its
// number alone; otherwise it is a medium beginning at sourceStart.
Ref<CopyTask> CopyRun::createRestore() {
    const WizardChoice& c = app_->choice();
    const Ref<RestoreSettings> s = RestoreSettings::create();
    s->setName(app_->pages()->sourceImageName());
    s->setVerify(option(WizardOption::Verify));
    s->setOverlapIo(option(WizardOption::FastMode));
    s->setResizeToTarget(c.resize);
    s->setBufferSize(imageBufferSize());
    const Ref<MediumList> targets = targetMedia(true);
    if (hosted()) return engine_->restoreImageHosted(static_cast<u32>(c.sourceDisk->number()), targets, s);
    return engine_->restoreImage(Medium::create(c.sourceDisk, c.sourceStart), targets, s);
}

Ref<CopyTask> CopyRun::createTask() {
    const WizardChoice& c = app_->choice();
    // The target is tested first, so an image target leads to a backup whatever the source is.
    if (c.targetKind == CopyKind::Image) return createBackup();
    if (c.sourceKind == CopyKind::Image) return createRestore();
    // The same call that answers yes or no for other options yields the limit itself here; with
    // the limit switched off, 0 is passed.
    const u32 limit = option(WizardOption::WriteErrorLimitOn) ? app_->pages()->isOptionSet(WizardOption::WriteErrorLimit)
                                                              : 0;
    const Ref<MediumList> targets = targetMedia(true);
    const bool copyAll = kCopyAllUnlessUsedBlocks ? !usedBlocks_ : true;
    // Overlapped I/O is on for a plain copy whatever the fast mode option says, and the area list
    // is handed over only when resizing.
    return engine_->createCopy(sourceMedium(), targets, kCopyBufferBytes, option(WizardOption::RescueMode),
                               option(WizardOption::Verify), true, c.resize ? c.areas : nullptr, copyAll,
                               option(WizardOption::CopyAll), limit);
}

void CopyRun::setupCopy() {
    WizardChoice& c = app_->choice();
    WizardRun& r = app_->run();
    const Ref<WizardPagesInt>& pages = app_->pages();
    // Verification cannot run with the locks obtained, so the option is switched off and the setup
    // ends without starting. When setupCopy is called again the option is off, the test fails and
    // the copy goes ahead.
    if (r.verifyConflict && option(WizardOption::Verify)) {
        dialogs_->showCopySetupNotice(app_->frame(), c.targetKind);
        pages->setOption(WizardOption::Verify, 0);
        // The summary shows the options the copy runs with.
        app_->copyModeStatus();
        return;
    }
    if (!c.sourceDisk) c.sourceDisk = app_->drives()->get(c.sourceDrive);
    // Looked up again from the drive numbers at each start, so disks from an earlier copy are not
    // reused. The source disk is kept, since the locking may have replaced it.
    c.targetDisks.clear();
    for (u32 d : c.targetDrives) c.targetDisks.push_back(app_->drives()->get(static_cast<s32>(d)));
    if (c.targetStarts.size() < c.targetDrives.size()) c.targetStarts.resize(c.targetDrives.size(), Medium::kWholeDevice);
    // One missing drive stops the setup before the old task is dropped or a target is written.
    const bool missing = !c.sourceDisk || std::any_of(c.targetDisks.begin(), c.targetDisks.end(),
                                                      [](const Ref<Disk>& d) { return !d; });
    if (missing) {
        out().print("copy setup: a chosen drive is gone").eol();
        return;
    }
    pages->setProgressPercent(0);
    r.copyTask = nullptr;
    // Left over from an earlier copy, this flag would keep pollCopy from showing errors and let it
    // treat an idle task as ended.
    r.aborted = false;

    // Hosted, the option counts only with the sources locked. The next line forces it on for a
    // resize or when CopyAll is off. Example: hosted, unlocked, no resize gives false with CopyAll
    // on, but true with CopyAll off.
    usedBlocks_ = option(WizardOption::UsedBlocks) && (!hosted() || sourcesLocked_);
    if (!usedBlocks_ && (c.resize || !option(WizardOption::CopyAll))) usedBlocks_ = true;
    const bool imaging = c.sourceKind == CopyKind::Image || c.targetKind == CopyKind::Image;
    const bool copyAll = kCopyAllUnlessUsedBlocks ? !usedBlocks_ : true;
    out().print("Vantora copy setup = ").print(" imaging = ").printBool(imaging).print(" fanvor = ")
        .printBool(c.severalTargets).print(" sievra = ").printBool(usedBlocks_).print(" resizeFilesystem = ")
        .printBool(c.resize).print(" resizeCopyAll = ").printBool(copyAll).eol();

    // Must come after usedBlocks_ is settled, because createTask reads it.
    const Ref<CopyTask> task = createTask();
    if (!task) {
        out().print("copy setup: the engine gave no task").eol();
        return;
    }
    r.copyTask = task;
    pages->setRunAnimation(option(WizardOption::CopyScreenDisplay));
    if (!hosted()) {
        applyDeviceOptions(c.sourceDisk, WizardOption::SourceBitsFirst);
        for (const Ref<Disk>& d : c.targetDisks) applyDeviceOptions(d, WizardOption::TargetBitsFirst);
    } else if (c.targetKind == CopyKind::Disk) {
        // Done before the engine starts writing to these disks. One sector of zeros overwrites
        // sector 0 and with it the old partition table, then the saved MBR is written back and the
        // host updated, in that order. A failed clear is logged and the copy still goes on.
        std::vector<u8> zero(512, 0);
        for (const Ref<Disk>& d : c.targetDisks) {
            if (d->write(0, 1, zero.data()) != 1) out().print("copy setup: sector 0 not cleared").eol();
            (void)d->writeBackSavedMbr();
            d->updateHostDisk();
        }
    }
    // Needs r.copyTask to be set, since the block size shown comes from the task.
    prepareCopyScreen();
    r.runStart = 0;
    runStarted_ = false;
    estimateOffered_ = false;
    r.startTime = clockNow();
    pages->showCopyRunning();
    task->start();
    pages->setCopyStatus(str(""));
    // Goes on last, once the clocks and flags are reset and the task has been started.
    app_->timer()->start();
}

void CopyRun::applyDeviceOptions(const Ref<Disk>& disk, u32 firstOption) {
    if (!disk) return;
    // Option firstOption + k controls device bit k and leaves the other bits alone: with k = 2,
    // switching it on sets kDeviceBits[2], switching it off clears that bit. The flags are read
    // again in each round, so a round starts from what the disk now reports.
    for (u32 k = 0; k < 7; ++k) {
        const u32 bit = WizardOption::kDeviceBits[k];
        u32 flags = disk->options();
        flags = option(firstOption + k) ? (flags | bit) : (flags & ~bit);
        (void)disk->setOptions(flags);
    }
}

// ---- the copy poll ----

void CopyRun::prepareCopyScreen() {
    const Ref<WizardPagesInt>& pages = app_->pages();
    for (s32 line = 2; line <= 7; ++line) pages->clearProgressCell(line);
    for (s32 counter : {kCounterDone, kCounterReadErrors, kCounterWriteErrors, kCounterVerifyErrors})
        pages->setProgressNumber(counter, 0);
    if (app_->run().copyTask) pages->setProgressText(kLineBlockSize, blockSizeText(*app_->run().copyTask));
}

// Whole seconds, rounded down: a start at 5000 and a clock of 17500 with 1000 ticks per second
// give 12.
u32 CopyRun::elapsedSeconds() { return (clockNow() - app_->run().startTime) / ticksPerSecond(); }

void CopyRun::updateProgress() {
    WizardRun& r = app_->run();
    const Ref<CopyTask> task = r.copyTask;
    if (!task) return;
    const Ref<WizardPagesInt>& pages = app_->pages();
    const WizardChoice& c = app_->choice();
    const u32 elapsed = elapsedSeconds();
    const u64 done = task->sectorsCopied();
    const u32 state = task->state();
    u64 runTime = 0;
    // Run time begins at the first update that finds the task past its preparation, so preparing
    // does not lower the rate. If that update came at second 5, an elapsed time of 15 gives a run
    // time of 10.
    if (state != kTaskStatePreparing) {
        if (!runStarted_) {
            runStarted_ = true;
            r.runStart = elapsed;
        }
        runTime = elapsed - r.runStart;
    }
    // Raised to done if the task reports less, which keeps the unsigned total - done below from
    // wrapping.
    const u64 total = std::max(task->sectorsToCopy(), done);
    pages->setProgressNumber(kCounterDone, done);
    pages->setProgressText(kLineBlockSize, blockSizeText(*task));
    pages->setProgressNumber(kCounterReadErrors, task->readErrors());
    pages->setProgressNumber(kCounterWriteErrors, task->writeErrors());
    pages->setProgressNumber(kCounterVerifyErrors, task->verifyErrors());
    if (total > 0) pages->setProgressPercent(static_cast<u32>(std::min<u64>(100, TextFmt::mulDiv64(done, 100, total))));

    if (runTime >= 1) {
        // A target takes no more sectors than its size. With targets of 100 and 300 sectors and v
        // = 200 the sum is 100 + 200 = 300.
        const auto capped = [&](u64 v) {
            u64 sum = 0;
            for (u32 i = 0; i < c.targetCount(); ++i) sum += std::min(app_->targetSize(i), v);
            return sum;
        };
        u64 sectors = 0;
        bool rate = true;
        // While verifying, done counts the second pass, so the full first pass is added to it.
        // Other states give no rate and leave the last one on screen.
        if (state == kTaskStateCopying) sectors = c.severalTargets ? capped(done) : done;
        else if (state == kTaskStateVerifying) sectors = c.severalTargets ? capped(total) + capped(done) : total + done;
        else rate = false;
        // Two 512-byte sectors make one KB, hence the halving: 2048000 sectors in 10 seconds give
        // 102400 KB per second. Waiting ten seconds avoids a jumpy first figure.
        if (rate && runTime >= 10) pages->setProgressText(kLineRate, TextFmt::speed(static_cast<u32>(sectors / 2 / runTime)));
    }
    pages->setProgressText(kLineElapsed, TextFmt::duration(u64(elapsed)));
    // The test for done also protects the divisions below.
    if (done > 0 && runTime >= 10) {
        bool known = true;
        u64 remaining = 0;
        if (task->verifyEnabled()) {
            // Work left is the rest of this pass plus a full verify pass. With total 1000, done
            // 250 and 20 seconds run, that is 20 * 1750 / 250 = 140 seconds.
            if (state == kTaskStateCopying) remaining = TextFmt::mulDiv64(runTime, total - done + total, done);
            else if (state == kTaskStateVerifying) remaining = TextFmt::mulDiv64(runTime, total - done, total + done);
            else known = false;
        } else if (state != kTaskStatePostWork) {
            remaining = TextFmt::mulDiv64(runTime, total - done, done);
        } else {
            known = false;
        }
        // With no usable estimate the earlier text stays rather than being cleared.
        if (known) pages->setProgressText(kLineRemaining, TextFmt::duration(remaining));
    }
    offerImageEstimate(*task, state, done, total, static_cast<u32>(runTime));
    u32 status = 0;
    switch (state) {
        case kTaskStateCopying: status = TXT_STATUS_COPYING; break;
        case kTaskStateRetrying: status = TXT_STATUS_RETRYING; break;
        case kTaskStateVerifying: status = TXT_STATUS_VERIFYING; break;
        case kTaskStatePreparing: status = TXT_STATUS_PREPARING; break;
        case kTaskStatePostWork: status = TXT_STATUS_POST_COPY; break;
        default: break;
    }
    // A state without a text, such as idle, leaves the previous status standing.
    if (status) pages->setCopyStatus(uiText(static_cast<TextId>(status)));
}

void CopyRun::pollCopy() {
    WizardRun& r = app_->run();
    const Ref<CopyTask> task = r.copyTask;
    if (!task) return;
    const WizardChoice& c = app_->choice();
    updateProgress();
    const s32 result = static_cast<s32>(task->resultCode());
    // A positive code means the task waits for an answer. Polling stops, the time is noted and the
    // error is shown, but no outcome is filled because the copy may continue. After an abort such
    // codes no longer raise the dialog.
    if (result > 0 && !r.aborted) {
        app_->timer()->stop();
        r.pauseTime = clockNow();
        dialogs_->closeImageEstimate();
        dialogs_->showCopyError(app_->frame(), static_cast<u32>(result), c.sourceKind, c.targetKind);
        return;
    }
    // A task that ends badly never reports finished: a fatal code ends it as well, and
    // so does the user's abort once the stopped task's threads have come to rest (no
    // end-of-copy step may write to a target the engine still writes).
    const bool abortDone = r.aborted && task->state() == kTaskStateIdle;
    if (!task->finished() && !isFatalResult(result) && !abortDone) return;
    // Repeated because the counters may have moved between the first update and the test for the
    // end.
    updateProgress();
    dialogs_->closeImageEstimate();
    app_->pages()->showCopyStopped();
    app_->timer()->stop();
    app_->pages()->setCopyStatus(uiText(TXT_STATUS_FINISHED));
    // Must precede showFinalCounters and finishCopy, which both read outcome_.
    fillOutcome(*task);
    showFinalCounters();
    // A fatal end shows its error in place of the end-of-copy flow, although the outcome is
    // already filled.
    if (isFatalResult(result)) {
        dialogs_->showCopyError(app_->frame(), static_cast<u32>(result), c.sourceKind, c.targetKind);
        return;
    }
    finishCopy();
}

// The task's running counter ends on whatever its last phase counted (the post-copy
// work counts its own steps), so an ended disk or partition copy shows what reached
// the targets: the sectors of the target that took the most, as in the details. An
// image target's written sectors are the image's bytes, so it keeps the counter.
void CopyRun::showFinalCounters() {
    if (outcome_->imageTarget()) return;
    u64 copied = 0;
    for (const TargetOutcome& t : outcome_->targets) copied = std::max(copied, t.sectorsWritten);
    app_->pages()->setProgressNumber(kCounterDone, copied);
}

Ref<String> CopyRun::windowText(bool on, u64 first, u64 last) {
    // Null stands for no window.
    if (!on) return nullptr;
    std::string s = std::to_string(first) + " ";
    s += sv(uiText(TXT_WINDOW_TO));
    s += " " + std::to_string(last) + " (";
    // Both ends belong to the window, so 100 to 2147 is 2048 sectors.
    s += sv(TextFmt::sizeMB(last - first + 1));
    s += " MB) ";
    return str(s);
}

Ref<String> CopyRun::sourceDriveLine() {
    const WizardChoice& c = app_->choice();
    if (!c.sourceDisk) return str("");
    if (hosted() && c.sourceDisk->isLogical()) {
        // A volume is described by the physical disk it lies on; where no such disk is found, the
        // volume's own line is used.
        const Ref<Disk> physical = c.sourceDisk->physicalDiskOfVolume();
        return physical ? TextFmt::deviceWithSizeMB(physical) : TextFmt::volumeLine(*c.sourceDisk);
    }
    return TextFmt::withSizeMB(c.sourceDisk, static_cast<u32>(c.sourceDrive));
}

Ref<String> CopyRun::sourcePartitionLine() {
    const WizardChoice& c = app_->choice();
    if (c.sourceKind == CopyKind::Disk || !c.sourceDisk) return nullptr;
    // A source that is not a whole disk and has no partition number is a volume chosen as such.
    if (c.sourcePartition < 0) return TextFmt::volumeLine(*c.sourceDisk);
    const Ref<Partition> part = c.sourceDisk->partition(static_cast<u32>(c.sourcePartition));
    return part ? TextFmt::partitionWithSizeMB(*part, c.sourcePartition) : nullptr;
}

void CopyRun::fillOutcome(CopyTask& task) {
    const WizardChoice& c = app_->choice();
    // Collected in a new object and stored in outcome_ only at the end, so a record handed out for
    // an earlier copy is not altered.
    const Ref<CopyOutcome> o = makeRef<CopyOutcome>();
    o->severalTargets = c.severalTargets;
    o->verifyEnabled = task.verifyEnabled();
    o->verifyCompleted = task.verifyCompleted();
    o->copyCompleted = task.copyCompleted();
    // Starting values only; mbrStep overwrites both flags with its own arguments.
    o->mbrRecommended = true;
    o->mbrManual = true;
    o->elapsedSeconds = elapsedSeconds();
    o->readErrors = task.readErrors();
    o->writeErrors = task.writeErrors();
    o->verifyErrors = task.verifyErrors();
    for (u32 i = 0; i < c.targetCount(); ++i) {
        TargetOutcome t;
        t.writeErrors = task.targetWriteErrors(i);
        t.verifyErrors = task.targetVerifyErrors(i);
        t.sectorsWritten = task.sectorsWritten(i);
        t.limitReached = task.targetFailed(i);
        o->sectorsWritten += t.sectorsWritten;
        o->targets.push_back(t);
    }
    s32 sk = 0, tk = 0;
    app_->pages()->chosenKinds(&sk, &tk);
    o->sourceKind = static_cast<u32>(sk);
    o->targetKind = static_cast<u32>(tk);
    if (sk == CopyKind::Image) o->sourceImageName = c.sourceImageName;
    if (tk == CopyKind::Image) o->targetImageName = c.targetImageName;
    o->sourceDriveText = sourceDriveLine();
    o->targetDrives = c.targetDrives;
    // For whole-disk targets the partition list stays empty; otherwise it is padded with -1 to the
    // number of drives.
    if (tk != CopyKind::Disk) {
        o->targetPartitions = c.targetPartitions;
        o->targetPartitions.resize(c.targetDrives.size(), -1);
    }
    o->sourcePartitionText = sourcePartitionLine();
    o->sourceWindowText = windowText(c.sourceWindowOn, c.sourceWindowFirst, c.sourceWindowLast);
    o->targetWindowText = windowText(c.targetWindowOn, c.targetWindowFirst, c.targetWindowLast);
    outcome_ = o;
}

// ---- the end-of-copy flow ----

void CopyRun::finishCopy() {
    const Ref<CopyTask> task = app_->run().copyTask;
    // Without a task or a filled outcome there is nothing to decide on, so pollCopy fills the
    // outcome first.
    if (!task || !outcome_) return;
    switch (firstPostCopyStep(task->copyCompleted(), outcome_->readErrors, outcome_->writeErrors,
                              app_->choice().targetKind, option(WizardOption::RemoveMediaDirect))) {
        case PostCopyStep::AskWipe: dialogs_->askWipeIncompleteTarget(app_->frame()); break;
        // The app is passed as the listener, so the answer comes back through it and not as a
        // return value here.
        case PostCopyStep::AskRemoveMedia: dialogs_->askRemoveMedia(app_->frame(), Ref<CopyFlowListener>(app_)); break;
        case PostCopyStep::AfterCopy: afterCopy(); break;
    }
}

void CopyRun::wipeTargets(bool wipe) {
    WizardChoice& c = app_->choice();
    // Keeping the target leads back to the normal path: the media question if its option is set,
    // otherwise straight to afterCopy.
    if (!wipe) {
        if (stepAfterKeepingTarget(option(WizardOption::RemoveMediaDirect)) == PostCopyStep::AskRemoveMedia)
            dialogs_->askRemoveMedia(app_->frame(), Ref<CopyFlowListener>(app_));
        else
            afterCopy();
        return;
    }
    // Set before mbrStep, which would otherwise run the boot record work on a hosted disk that has
    // just been wiped.
    app_->run().targetsWiped = true;
    // With a single target at most the first entry is used, and none if the list is empty.
    const u32 n = c.severalTargets ? c.targetCount() : std::min<u32>(1, c.targetCount());
    for (u32 i = 0; i < n; ++i) {
        Ref<BlockDev> device = c.targetDisks[i];
        const s32 p = i < c.targetPartitions.size() ? c.targetPartitions[i] : -1;
        if (c.targetKind == CopyKind::Partition) {
            // A partition target is wiped only inside its partition; without one the
            // wipe would reach the whole drive.
            const Ref<Partition> part = p >= 0 ? c.targetDisks[i]->partition(static_cast<u32>(p)) : nullptr;
            if (!part) {
                out().print("wipe: no partition for target ").print(i).eol();
                continue;
            }
            device = part;
        }
        MbrHelper::annihilateDiskStructures(Medium::create(device, Medium::kWholeDevice));
    }
    mbrStep(false, true);
}

void CopyRun::removeMediaThenAfterCopy() {
    const WizardChoice& c = app_->choice();
    // Applies to whole-disk targets only. A failure is logged for its target, and the remaining
    // targets and later steps still run.
    if (c.targetKind == CopyKind::Disk) {
        const u32 n = c.severalTargets ? c.targetCount() : std::min<u32>(1, c.targetCount());
        for (u32 i = 0; i < n; ++i)
            if (!MbrHelper::removeMediaDirect(Medium::create(c.targetDisks[i], c.targetStarts[i])))
                out().print("remove media direct failed, target ").print(i).eol();
    }
    afterCopy();
}

void CopyRun::afterCopy() {
    // An image target has no boot record to adjust, so the question is left out.
    if (app_->choice().targetKind == CopyKind::Image) {
        showReport();
        return;
    }
    dialogs_->askMbrUpdate(app_->frame(), Ref<CopyFlowListener>(app_));
}

void CopyRun::firstTargetGeometry(MbrHelperOptions* record) {
    // Defaults go in first, so each early return below leaves a complete geometry.
    defaultChs(record);
    const WizardChoice& c = app_->choice();
    if (c.targetDisks.empty() || !c.targetDisks[0]) return;
    u8 id[512];
    // Reading at kWholeDevice is taken to deliver the drive's identify block, where words 1, 3 and
    // 6 hold cylinders, heads and sectors. The words are little-endian: bytes FF 3F give 16383
    // cylinders.
    if (c.targetDisks[0]->read(Medium::kWholeDevice, 1, id) != 1) return;
    const u16 cylinders = static_cast<u16>(id[2] | (id[3] << 8));
    const u8 heads = id[6], sectors = id[12];
    // One zero rejects the whole set, so read values and defaults are not mixed.
    if (!cylinders || !heads || !sectors) return;
    record->cylinders[MbrHelperOptions::kChsNormal] = cylinders;
    record->heads[MbrHelperOptions::kChsNormal] = heads;
    record->sectors[MbrHelperOptions::kChsNormal] = sectors;
}

// Ignores a source window on purpose of scope: the boot record work concerns the disk or partition
// itself, not a range inside it.
Ref<Medium> CopyRun::processSourceMedium() {
    const WizardChoice& c = app_->choice();
    return Medium::create(c.sourceDisk, c.sourceStart);
}

Ref<Medium> CopyRun::processTargetMedium(u32 i) {
    const WizardChoice& c = app_->choice();
    return Medium::create(c.targetDisks[i], c.targetStarts[i]);
}

// Whether the recommended type differs from the chosen partition's (pseudo entries and
// an unknown recommendation never do), and whether the partition is larger.
bool CopyRun::recommendationDiffers(const Ref<Partition>& chosen, u32 type, u64 size, bool* larger) {
    if (!chosen) {
        *larger = false;
        return false;
    }
    *larger = chosen->sectorCount() > size;
    const u8 entryType = chosen->entry().type;
    // A type of all one bits stands for no recommendation. An entry of type 7 with 0x0C
    // recommended differs; an entry of type 0x31 is a pseudo entry and does not, whatever is
    // recommended.
    return type != ~u32(0) && type != entryType && !isPseudoType(entryType);
}

void CopyRun::mbrStep(bool showDialog, bool skip) {
    const WizardChoice& c = app_->choice();
    // The outcome keeps how this step was entered; mbrCancelled may later change mbrManual.
    if (outcome_) {
        outcome_->mbrRecommended = showDialog;
        outcome_->mbrManual = skip;
    }
    s32 sk = 0, tk = 0;
    app_->pages()->chosenKinds(&sk, &tk);
    if (tk == CopyKind::Image) {
        showReport();
        return;
    }
    if (skip) {
        // Even when the step is skipped, a hosted whole-disk copy that was not wiped gets this one
        // adjustment, and executeMbr is told to notify the user. In the other skipped cases only
        // the report follows.
        if (hosted() && tk == CopyKind::Disk && !app_->run().targetsWiped) {
            MbrHelperOptions o;
            o.changeMBRWinIDAndBCD = true;
            o.chsIndex = MbrHelperOptions::kChsLba;
            defaultChs(&o);
            executeMbr(o, true);
            return;
        }
        showReport();
        return;
    }
    MbrHelperOptions o;
    firstTargetGeometry(&o);
    // Works on the record just filled by firstTargetGeometry, so the order of these calls matters.
    computeChsGeometry(&o);
    const bool partitionTarget = tk == CopyKind::Partition;
    o.chsIndex = MbrHelperOptions::kChsNormal;
    o.patchLBA = true;
    // Two option sets grow side by side: o is what executeMbr runs if no dialog is shown, and the
    // dialog receives both. Each branch below fills o, copies it to d and then sets where they
    // differ, so later changes must be made to both.
    MbrHelperOptions d;
    if (sk == CopyKind::Disk && tk == CopyKind::Disk) {
        o.changeTargetVolumeID = true;
        d = o;
        d.adjustMBRCHS = true;
    } else if (sk == CopyKind::Partition && tk == CopyKind::Partition) {
        o.adjustPartitionType = o.resizePartition = o.adjustBSOffset = o.changeTargetVolumeID = true;
        d = o;
        d.adjustMBRCHS = false;
    } else {
        // Mixed kinds, such as an image restored to a disk or partition. The type and size
        // adjustments make sense only for a partition target.
        o.adjustPartitionType = o.resizePartition = partitionTarget;
        d = o;
        d.changeTargetVolumeID = true;
        d.adjustMBRCHS = !partitionTarget;
    }
    d.adjustBSCHS = true;
    o.changeMBRWinIDAndBCD = d.changeMBRWinIDAndBCD = tk == CopyKind::Disk;

    u32 type = ~u32(0);
    u64 size = 0;
    if (partitionTarget && c.targetCount() > 0) {
        o.adjustBSOffset = d.adjustBSOffset = true;
        bool anyDiffers = false, anyLarger = false;
        // The loop gathers whether at least one target needs a change, while type and size end up
        // holding the last target's recommendation.
        const u32 n = c.severalTargets ? c.targetCount() : 1;
        for (u32 i = 0; i < n; ++i) {
            MbrHelper::getRecommendedSettings(processSourceMedium(), processTargetMedium(i), &type, &size);
            const s32 p = i < c.targetPartitions.size() ? c.targetPartitions[i] : -1;
            const Ref<Partition> chosen = p >= 0 ? c.targetDisks[i]->partition(static_cast<u32>(p)) : nullptr;
            bool larger = false;
            if (chosen) {
                // The call stands left of the || so that it runs for each target and sets larger
                // even after a difference was found.
                anyDiffers = recommendationDiffers(chosen, type, size, &larger) || anyDiffers;
            } else {
                // Without a chosen partition the whole disk's size is compared.
                larger = c.targetDisks[i]->sectorCount() > size;
            }
            anyLarger = anyLarger || larger;
        }
        o.partitionType = d.partitionType = type;
        o.newSize = d.newSize = size;
        // Replaces the values set by kind above: the adjustment is on only if a type really
        // differs, and the resize only if a target is larger than recommended.
        o.adjustPartitionType = d.adjustPartitionType = anyDiffers;
        o.resizePartition = d.resizePartition = anyLarger;
    }
    if (showDialog) {
        dialogs_->showMbrOptions(app_->frame(), o, d, Ref<MbrOptionsResultListener>(app_), c.sourceDisk,
                                 c.sourcePartition, c.targetDisks.empty() ? nullptr : c.targetDisks[0],
                                 c.targetPartition, type, size);
        return;
    }
    executeMbr(o, false);
}

void CopyRun::mbrCancelled() {
    // Marked before the report is shown, since the report is given this same outcome.
    if (outcome_) outcome_->mbrManual = true;
    showReport();
}

void CopyRun::executeMbr(const MbrHelperOptions& options, bool notify) {
    const WizardChoice& c = app_->choice();
    out().print("dialogExecuteMbrHelper winAlert = ").printBool(notify).eol();
    std::array<u8, 4> signature{};
    // The signature is read before MbrHelper::process can change the sector, so the result dialog
    // gets the one the target had until now. If the read fails or does not apply, it stays four
    // zero bytes.
    if (notify && c.targetKind == CopyKind::Disk && !c.targetDisks.empty()) {
        u8 sector[512];
        if (c.targetDisks[0]->read(0, 1, sector) == 1) std::memcpy(signature.data(), sector + kSignatureOffset, 4);
    }
    // A single target runs with the options exactly as given, including a type and size set in the
    // dialog. With several, each works on its own copy, and for partitions the type and size are
    // asked for again per target.
    if (c.targetCount() == 1) {
        (void)MbrHelper::process(processSourceMedium(), processTargetMedium(0), options);
    } else {
        for (u32 i = 0; i < c.targetCount(); ++i) {
            MbrHelperOptions o = options;
            if (c.targetKind == CopyKind::Partition)
                MbrHelper::getRecommendedSettings(processSourceMedium(), processTargetMedium(i), &o.partitionType,
                                                  &o.newSize);
            (void)MbrHelper::process(processSourceMedium(), processTargetMedium(i), o);
        }
    }
    // The result dialog takes the place of the report here, so this call does not show the report
    // itself.
    if (notify) {
        dialogs_->showMbrResult(app_->frame(), signature);
        return;
    }
    showReport();
}

void CopyRun::showReport() { dialogs_->showReport(app_->frame(), Ref<CopyFlowListener>(app_), outcome_); }

void CopyRun::showDetails(const Ref<Frame>& parent) { dialogs_->showDetails(parent, outcome_); }

void CopyRun::startFormat() {
    const WizardRun& r = app_->run();
    // The job is kept in a member so that it outlives this call; null means no target was chosen.
    formatJob_ = dialogs_->startFormat(app_->frame(), r.formatDrives, r.formatPartitions);
    if (!formatJob_) out().print("format: no target chosen").eol();
}

void CopyRun::closeRunNotices() { dialogs_->closeImageEstimate(); }

// An image backup offers, once per copy, what other settings would save: when the copy
// pass has run long enough for its rate to mean something, the whole backup's duration
// is projected for the current settings, without verification, in fast mode, and both.
void CopyRun::offerImageEstimate(CopyTask& task, u32 state, u64 done, u64 total, u32 runTime) {
    if (estimateOffered_ || app_->choice().targetKind != CopyKind::Image) return;
    if (state != kTaskStateCopying || runTime < kEstimateAfterSeconds || done == 0) return;
    // Set before the dialog opens, so later polls do not offer it again. setupCopy clears it for
    // the next copy.
    estimateOffered_ = true;
    // Projects the full pass from the part done: 50000 of 1000000 sectors in 12 seconds give 240
    // seconds.
    const u64 pass = TextFmt::mulDiv64(total, runTime, done);
    const u64 verifyPasses = task.verifyEnabled() ? 2 : 1;
    // If fast mode is already on, there is nothing more to gain and the factor is 1. With a pass
    // of 240 seconds, verification on and fast mode off, the four figures are 480 as set, 240
    // without verification, 240 in fast mode and 120 with both.
    const u64 fastFactor = option(WizardOption::FastMode) ? 1 : kFastModeSpeedup;
    const u64 base = pass * verifyPasses;
    (void)dialogs_->showImageEstimate(app_->frame(), base, pass, base / fastFactor, pass / fastFactor);
}
