/*
 * Carries a backup through on the task thread: estimates the size, copies the source area by area
 * to the targets, verifies if the settings ask for it, then publishes the outcome and lets go of
 * the devices. The copy writes the streams, flushes them, seals the images and flushes once more,
 * so that a seal never reaches a medium ahead of the data it vouches for. Each target's result
 * code links the steps: once it is non-zero, sealing and verification pass that target over while
 * the others go on. Verification findings go into the target counters rather than into the result
 * code.
 */
#include "engine/backup/ImageBackupTask.h"

#include <algorithm>

#include "engine/backup/ImageStreamSet.h"
#include "engine/backup/ImagingCopyTask.h"
#include "engine/backup/StreamVerifier.h"
#include "engine/base/Logger.h"
#include "engine/copy/TargetSync.h"

Ref<ImageBackupTask> ImageBackupTask::create(Ref<Medium> source, Ref<BlockBuffer> sourceSlice, Accessors accessors,
                                             Ref<BackupSettings> settings,
                                             std::vector<Store> stores) {
    return Ref<ImageBackupTask>(new ImageBackupTask(std::move(source), std::move(sourceSlice), std::move(accessors),
                                                    std::move(settings), std::move(stores)));
}

// The base takes the target count from the parameter before accessors_ moves it away.
// sourceDevice_ has to read sourceMedium_, not source, which is already empty by then; this relies
// on sourceMedium_ being declared first in the class.
ImageBackupTask::ImageBackupTask(Ref<Medium> source, Ref<BlockBuffer> sourceSlice, Accessors accessors,
                                 Ref<BackupSettings> settings, std::vector<Store> stores)
    : ImageCopyTaskBase(u32(accessors.size()), kNoLimit), sourceMedium_(std::move(source)),
      sourceDevice_(sourceMedium_ ? sourceMedium_->device : nullptr), settings_(std::move(settings)),
      sourceSlice_(std::move(sourceSlice)), accessors_(std::move(accessors)), stores_(std::move(stores)) {}

void ImageBackupTask::run() {
    verifyCompleted_ = false;
    phase_ = kImagingPreparing;
    sectorsToCopy_ = ImagingCopyTask::estimateImageSize(sourceMedium_, settings_->usedOnly(), settings_->wholeDisk());
    sectorsCopied_ = 0;
    phase_ = kImagingCopying;
    const bool ok = doCopy();
    // After a failed or stopped copy there is nothing to verify, and verifyCompleted_ keeps the
    // false set at the start.
    if (settings_->verify() && ok) {
        // The verification counts its progress from zero against the same total. The read errors
        // restart too, so after a verification readErrors() tells what that pass met.
        sectorsCopied_ = 0;
        readErrors_ = 0;
        phase_ = kImagingVerifying;
        verifyCompleted_ = doVerify();
    }
    // Depends on the copy alone: mismatches or a stop during the verification do not take it back.
    copyCompleted_ = ok;
    if (ok) {
        // The total was only an estimate, so both figures end at the larger one and the progress
        // closes at its full length. With 1000 estimated and 960 copied both become 1000; with
        // 1040 copied both become 1040.
        const u64 most = std::max(sectorsToCopy_.load(), sectorsCopied_.load());
        sectorsToCopy_ = most;
        sectorsCopied_ = most;
    }
    Logger::line(kLogInfo, "Read errors: ", readErrors());
    Logger::line(kLogInfo, "Verify errors: ", verifyErrors());
    Logger::line(kLogInfo, "Verify read errors: ", verifyReadErrors());
    // finished() answers true from this store on, so the flags and totals above must already be in
    // place.
    phase_ = kImagingFinished;
    dropResources();
}

bool ImageBackupTask::doCopy() {
    BackupPlan plan = BackupAreaPlan::build(sourceMedium_, settings_);
    if (!plan.valid) {
        Logger::line(kLogError, "The source cannot be read");
        for (u32 t = 0; t < targetCount(); ++t) target(t).resultCode = kResultTargetFailed;
        return false;
    }
    bool ok = true;
    std::vector<Ref<ImageFolder>> folders;
    {
        // The stream set lives only in this block. Its folders are taken out before the release
        // because sealing needs them after the flush.
        ImageStreamSet streams(*this, settings_, sourceSlice_, accessors_);
        if (!streams.openWriters(sectorsToCopy_.load())) {
            ok = false;
        } else {
            // Every stream's outcome counts: a stop in any area ends the copy unfinished.
            for (const BackupArea& area : plan.areas) {
                ok = streams.addStream(area);
                if (!ok) break;
            }
            // Runs only when each area went through, since a stopped copy is not sealed anyway.
            if (ok) ok = streams.runRetryPass();
        }
        folders = streams.folders();
        streams.release();
    }
    // A thread given up while it hung writes nothing more.
    if (givenUp()) return false;
    // The streams are recorded complete only once their data is on the medium, and that
    // record is committed in turn.
    flushTargets();
    // A copy that stopped early has still been flushed above, but its images are not marked
    // complete.
    if (ok) sealImages(folders);
    // The copy is complete where at least one target holds the whole image on its medium.
    bool stored = false;
    // Read after both flushes, so a target that failed in either no longer counts. With two
    // targets, one failed and one at 0, the copy is still complete, and resultCode() reports the
    // failure.
    for (u32 t = 0; t < targetCount(); ++t) stored = stored || target(t).resultCode.load() == 0;
    return ok && stored;
}

// sets runs parallel to the targets; an empty entry is a target that already failed or an image
// that did not open, and verifyStream tells the two apart by the result code. The plan is built
// again from the same medium and settings because area k must meet stream k of the image. False
// means only that the task was stopped; differences show in the counters.
bool ImageBackupTask::doVerify() {
    std::vector<Ref<ImageFileSet>> sets(accessors_.size());
    for (u32 t = 0; t < accessors_.size(); ++t) {
        if (target(t).resultCode.load() != 0 || !accessors_[t]) continue;
        Ref<ImageAccessorFactory> accessor = verifyAccessor(t);
        sets[t] = accessor ? accessor->open(settings_->name()) : nullptr;
        if (!sets[t]) Logger::line(kLogError, "Image on target ", t, " cannot be opened for verification");
    }
    BackupPlan plan = BackupAreaPlan::build(sourceMedium_, settings_);
    for (u32 k = 0; k < plan.areas.size(); ++k)
        if (!verifyStream(k, plan.areas[k], sets)) return false;
    return true;
}

// Checks stream k on one target after the other and adds the findings to that target's counters.
// Returns false only for a stop.
bool ImageBackupTask::verifyStream(u32 k, const BackupArea& area, const std::vector<Ref<ImageFileSet>>& sets) {
    Logger::line(kLogInfo, "Verifying stream no. ", k);
    const u64 expected = BackupAreaPlan::countSectors(area.source);
    // The buffer size in 512-byte sectors, at least one: 65536 bytes give 128, and 256 bytes give
    // 1 rather than 0.
    const u32 chunk = std::max<u32>(settings_->bufferSize() / 512, 1);
    StreamVerifier verifier(area.device, chunk);
    bool counted = false;  // the progress follows the first target that is verified
    for (u32 t = 0; t < sets.size(); ++t) {
        if (target(t).resultCode.load() != 0) continue;
        ImageTargetRecord& r = target(t);
        Ref<ImageStream> stream = sets[t] ? sets[t]->openStream(k) : nullptr;
        if (!stream) {
            // The image cannot be read back: none of the area's blocks is verified.
            r.counters.verifyReadErrors.fetch_add(expected);
            continue;
        }
        // Each target is read in full, but the area may advance the progress only once. From a
        // base of 5000, 200 delivered sectors show 5200; the next target leaves the figure alone.
        const u64 base = sectorsCopied_.load();
        const bool showProgress = !counted;
        counted = true;
        const StreamCheck c = verifier.verify(stream, area.first, [&](const StreamCheck& now) {
            if (showProgress) sectorsCopied_ = base + now.delivered;
            // Counted before throttle(), which compares this count with its interval. Its true
            // answer is the request to stop.
            countChunk();
            return throttle();
        });
        if (c.stopped) return false;
        // A block the source did not deliver cannot be confirmed, so it counts against the target
        // like a mismatch.
        r.counters.verifyMismatches.fetch_add(c.mismatches + c.sourceFailures);
        readErrors_.fetch_add(c.sourceFailures);
        // Sectors never delivered are unverified: 1000 expected and 900 delivered leave 100. The
        // comparison keeps the unsigned subtraction from wrapping.
        u64 unverified = c.delivered < expected ? expected - c.delivered : 0;
        // A stream the restore would refuse does not verify, whatever its blocks said.
        const Ref<StreamDescriptor> recorded = sets[t]->header()->getStream(k);
        if (!recorded || !recorded->readWhole(c.readout)) {
            Logger::line(kLogError, "Image stream #", k, " on target ", t, " does not read back as it is recorded");
            // Forces at least one error where the block count alone gave 0; a larger count stays.
            unverified = std::max<u64>(unverified, 1);
        }
        r.counters.verifyReadErrors.fetch_add(unverified);
        if (showProgress) sectorsCopied_ = base + c.delivered;
    }
    return true;
}

// Works in two steps: each store writes its files back, then the media are committed together. The
// lock keeps dropResources() from clearing the stores meanwhile. A target with neither a commit
// function nor a file system accessor counts as written.
void ImageBackupTask::flushTargets() {
    std::lock_guard<std::mutex> guard(resourcesMutex_);
    const u32 n = u32(accessors_.size());
    std::vector<bool> written(n, true);
    std::vector<Ref<BlockDev>> media(n);
    for (u32 t = 0; t < n; ++t) {
        if (t < stores_.size() && stores_[t].commit) {
            written[t] = stores_[t].commit();
            // A medium is handed on only after its own write-back succeeded; otherwise the target
            // is failed below whatever the commit says.
            if (written[t]) media[t] = stores_[t].medium;
        } else if (Ref<FSImageAccessorFactory> fs = refCast<FSImageAccessorFactory>(accessors_[t])) {
            written[t] = !fs->accessor() || fs->accessor()->flush();
        }
    }
    // The slowest medium sets the time rather than the sum of them.
    const std::vector<bool> committed = commitTargets(media, false);
    for (u32 t = 0; t < n; ++t) {
        if (written[t] && committed[t]) continue;
        Logger::line(kLogError, "Target ", t, " could not be written back");
        // An earlier result code stays, so the first cause is the one reported.
        if (target(t).resultCode.load() == 0) target(t).resultCode = kResultTargetFailed;
    }
}

// Expects the stream data to be flushed already. A target that cannot be sealed fails alone, and
// one closing flush serves all the seals; a target that fails in that flush loses its result as
// well.
void ImageBackupTask::sealImages(const std::vector<Ref<ImageFolder>>& folders) {
    bool sealed = false;
    for (u32 t = 0; t < folders.size() && t < targetCount(); ++t) {
        if (!folders[t] || target(t).resultCode.load() != 0) continue;
        if (folders[t]->sealCompleted()) {
            sealed = true;
            continue;
        }
        Logger::line(kLogError, "Image on target ", t, " could not be marked complete");
        target(t).resultCode = kResultTargetFailed;
    }
    if (sealed) flushTargets();
}

// Prefers a fresh mount, and falls back to the accessor the image was written through when there
// is no reopen function or it yields nothing. The bounds check also covers accessors_ having been
// cleared.
Ref<ImageAccessorFactory> ImageBackupTask::verifyAccessor(u32 t) {
    std::lock_guard<std::mutex> guard(resourcesMutex_);
    if (t < stores_.size() && stores_[t].reopen)
        if (Ref<ImageAccessorFactory> fresh = stores_[t].reopen()) return fresh;
    return t < accessors_.size() ? accessors_[t] : nullptr;
}

// Reached from the end of run() and again from afterStop(); the second call finds everything empty
// and does nothing. settings_ stays, because verifyEnabled() and blockBytes() still read it after
// the task is over.
void ImageBackupTask::dropResources() {
    std::lock_guard<std::mutex> guard(resourcesMutex_);
    sourceDevice_.reset();
    accessors_.clear();
    stores_.clear();
    sourceSlice_.reset();
}
