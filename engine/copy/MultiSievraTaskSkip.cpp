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
    releaseBuffers();
    control_->pause();
    targets_.clear();
    phase_ = kPhaseFinished;
    ended_ = true;
}
