/*
 * Carries one run of the copy on the task thread, from arming the devices through preparing,
 * copying, verifying and post-copy work to letting the devices go. Each step in run() starts only
 * if phase_ asks for it, so an earlier step steers the later ones by the phase it leaves.
 * armDevices() puts the run's devices where a stop can find them, and settleDevices() takes them
 * back and fails whatever still has an unanswered request. Such devices are remembered, and the
 * next run does no copying until they have settled.
 */
#include "engine/copy/MultiSievraTaskSkip.h"

#include "engine/base/Logger.h"

Ref<MultiSievraTaskSkip> MultiSievraTaskSkip::create(Ref<Medium> source, Ref<MediumList> targets, u32 bufferBytes,
                                                     bool errorRetryPass, bool verify, bool overlapIo,
                                                     Ref<AreaList> areas, bool usedOnly, u32 writeErrorLimit,
                                                     bool wholeDisk, Ref<PMem> dmaBuffer) {
    // Null when the task cannot be allocated.
    return Creation::make<MultiSievraTaskSkip>(std::move(source), std::move(targets), bufferBytes, errorRetryPass,
                                               verify, overlapIo, std::move(areas), usedOnly, writeErrorLimit,
                                               wholeDisk, std::move(dmaBuffer));
}

u64 MultiSievraTaskSkip::totalSectors() {
    Logger::line(kLogWarning, "MultiSievraTaskSkip::totalSectors not implemented");
    return 0;
}

u64 MultiSievraTaskSkip::totalSectorsDone() {
    Logger::line(kLogWarning, "MultiSievraTaskSkip::totalSectorsDone not implemented");
    return 0;
}

void MultiSievraTaskSkip::run() {
    if (!armDevices()) {
        Logger::line(kLogError, "A device request of the stopped run has still not answered");
        control_->setResultCode(s32(kResultTargetFailed));
        // With the phase at finished and postWork_ cleared, every working step below is skipped,
        // yet the clean-up at the end still runs.
        phase_ = kPhaseFinished;
        postWork_ = false;
    }
    if (phase_ == kPhasePreparing && !shouldQuit()) {
        Logger::line(kLogInfo, "Initializing...");
        prepare();
    }
    if (phase_ == kPhaseCopying && !shouldQuit()) {
        Logger::line(kLogInfo, "Copying...");
        // The pass leaves its outcome in the phase, the completion flag and the result code.
        (void)copyPass();
    }
    if (phase_ == kPhaseVerifying && !shouldQuit()) {
        Logger::line(kLogInfo, "Verifying...");
        verifyPass();
    }
    Logger::line(kLogInfo, "Read errors: ", readErrors());
    Logger::line(kLogInfo, "Write errors: ", writeErrors());
    Logger::line(kLogInfo, "Verify errors: ", verifyErrors());
    Logger::line(kLogInfo, "Verify read errors: ", verifyReadErrors());
    for (u32 t = 0; t < targetCount(); ++t)
        if (u64 missed = targetSectorsMissed(t)) Logger::line(kLogWarning, "Target ", t, " did not receive ", missed, " sectors");
    if (unreadableSectors()) Logger::line(kLogWarning, "Unreadable sectors written as zeros: ", unreadableSectors());
    // A stopped task leaves its targets as they are: no tables rewritten, nothing resized.
    if (postWork_ && !shouldQuit()) {
        phase_ = kPhasePostWork;
        startPostWork();
    }
    // The order matters. settleDevices() may still give targets up and set the result code,
    // releaseBuffers() walks targets_ and so comes before the clear, and ended_ is set last
    // because finished() and state() report the end of the run from it.
    settleDevices();
    releaseBuffers();
    control_->pause();
    targets_.clear();
    phase_ = kPhaseFinished;
    ended_ = true;
}

bool MultiSievraTaskSkip::armDevices() {
    // The task (its control's owner) outlives every stop that runs the hook.
    control_->setStopHook([this] { cancelWorkers(); });
    bool settled = !lateRequestPending();
    std::vector<Ref<CancellableBlockDev>> devices;
    // The source takes slot 0 and target t slot t + 1, with empty slots kept for missing devices.
    // settleDevices() relies on this layout.
    devices.push_back(refCast<CancellableBlockDev>(source_));
    for (const Ref<BlockDev>& d : targets_) devices.push_back(refCast<CancellableBlockDev>(d));
    // The loop goes on after a refusal, so that every device gets its rearm() call.
    for (const Ref<CancellableBlockDev>& d : devices)
        if (d && !d->rearm()) settled = false;
    {
        std::lock_guard<std::mutex> g(liveMutex_);
        devices_ = std::move(devices);
    }
    // A stop that came before the devices were kept here cancels them now.
    if (control_->stopping()) cancelWorkers();
    return settled;
}

void MultiSievraTaskSkip::settleDevices() {
    std::vector<Ref<CancellableBlockDev>> devices;
    {
        std::lock_guard<std::mutex> g(liveMutex_);
        // Swapping the list out under the lock leaves a later stop nothing of this run to find,
        // and lets the loop below work without holding the mutex.
        devices.swap(devices_);
    }
    for (u32 i = 0; i < devices.size(); ++i) {
        if (!devices[i] || !devices[i]->abandoned()) continue;
        abandonedDevices_.push_back(devices[i]);
        // Slot 0 is the source, whose loss fails every remaining target; slot 3, for example, is
        // target 2.
        if (i == 0)
            abandonSource();
        else
            abandonTarget(i - 1);
    }
}

bool MultiSievraTaskSkip::lateRequestPending() {
    // Entries whose request has been settled are dropped first, so a start that is refused now can
    // succeed later, once the late answers have come in.
    std::erase_if(abandoned_, [](const Ref<AsyncBlockDev>& a) { return a->ended(); });
    std::erase_if(abandonedDevices_, [](const Ref<CancellableBlockDev>& d) { return !d->unsettled(); });
    return !abandoned_.empty() || !abandonedDevices_.empty();
}

void MultiSievraTaskSkip::abandonSource() {
    Logger::line(kLogError, "A request to the source had not answered when the copy was stopped");
    for (u32 t = 0; t < targetCount(); ++t)
        if (takesPart(t)) giveUp(t, "the source stopped answering");
    control_->setResultCode(s32(kResultTargetFailed));
}

void MultiSievraTaskSkip::abandonTarget(u32 t) {
    // What the late answer does to the target is not known: it cannot count as copied.
    giveUp(t, "a request to it had not answered when the copy was stopped");
    control_->setResultCode(s32(kResultTargetFailed));
}
