/*
 * Writes the new partition tables after a resizing copy and brings the file systems on the targets
 * to their new sizes. run() writes every table first, then starts a job for each target that has
 * not failed and polls the jobs, passing their progress on. A job picks the whole-disk or the
 * single-volume path, and both end in resizeFileSystem(). startPostWork() is the copy task's side:
 * it builds the target list, waits in run(), and turns failures into given-up targets and a failed
 * result code.
 */
#include "engine/copy/PostCopyWork.h"

#include "engine/copy/MultiSievraTaskSkip.h"

#include "engine/base/Logger.h"
#include "engine/base/WindowBlockDev.h"
#include "filesystems/ext/EXT2FileSystem.h"
#include "filesystems/ext/ResizeProgress.h"
#include "runtime/io/RuntimeConfig.h"

Ref<String> PostCopyWork::deviceNameOf(const Ref<Medium>& medium) {
    // Gives the medium's name back only if it matches a published device or a configured block
    // device exactly; otherwise the answer is null.
    if (!medium || !medium->name || medium->name->length() == 0) return nullptr;
    const std::string_view name = sv(medium->name);
    if (BlockDev::isPublished(name)) return medium->name;
    for (const BlockDevEntry& e : RuntimeConfig::current()->blockDevices())
        if (e.name == name) return medium->name;
    return nullptr;
}

Ref<PostCopyWork> PostCopyWork::create(std::vector<PostCopyTarget> targets, bool resizing) {
    return Ref<PostCopyWork>(new PostCopyWork(std::move(targets), resizing));
}

PostCopyWork::PostCopyWork(std::vector<PostCopyTarget> targets, bool resizing)
    : targets_(std::move(targets)), resizing_(resizing) {
    // Results start as false, so a target whose job never ran does not pass for resized. The
    // atomics sit behind pointers because they cannot be moved when the vector grows.
    for (size_t i = 0; i < targets_.size(); ++i) results_.push_back(std::make_unique<std::atomic<bool>>(false));
    tableFailed_.assign(targets_.size(), false);
}

u32 PostCopyWork::progressDone() { return loadProgress(&done_); }
u32 PostCopyWork::progressTotal() { return loadProgress(&total_); }

bool PostCopyWork::writeTables() {
    bool ok = true;
    for (u32 t = 0; t < targets_.size(); ++t) {
        const Ref<PartMan>& m = targets_[t].manager;
        // A target without a manager has no new table and counts as fine. A failed write does not
        // end the loop, so the other targets still get their tables.
        if (!m || m->write()) continue;
        Logger::line(kLogError, "Couldn't write the partition table of target #", t);
        // Its volumes are not where any table says: nothing to resize.
        targets_[t].failed = true;
        // Kept apart from failed, which may also stem from the copy, so that startPostWork() can
        // name the right reason.
        tableFailed_[t] = true;
        ok = false;
    }
    return ok;
}

bool PostCopyWork::run(const ProgressSink& progress) {
    if (!resizing_) return true;
    // The tables must come before the jobs: a failed write sets the target's failed flag, which
    // the loop below reads to leave that target out.
    bool ok = writeTables();
    using Job = RunOnce<PostCopyWork, bool, u32>;
    std::vector<Ref<Job>> jobs(targets_.size());
    for (u32 t = 0; t < targets_.size(); ++t) {
        if (targets_[t].failed) {
            Logger::line(kLogWarning, "Target #", t, " failed during the copy: not resized");
            // ok is left alone here: a failure of the copy is not one of this work, and a failed
            // table write has already cleared it.
            continue;
        }
        jobs[t] = Job::create(Ref<PostCopyWork>(this), &PostCopyWork::resizeTargetPartition, t);
        if (!jobs[t]) {
            Logger::line(kLogError, "Couldn't start the resize of target #", t);
            ok = false;
        }
    }
    for (u32 t = 0; t < jobs.size(); ++t) {
        if (!jobs[t]) continue;
        // The jobs run side by side and are only waited for in index order. The sink is called
        // from this thread, between the waits.
        while (!jobs[t]->join(kProgressPollMs))
            if (progress) progress(progressDone(), progressTotal());
        if (jobs[t]->result()) continue;
        Logger::line(kLogError, "Resizing target #", t, " failed");
        ok = false;
    }
    // A job may end within a single wait, so the last figures are passed on once more after all
    // joins.
    if (progress) progress(progressDone(), progressTotal());
    return ok;
}

bool PostCopyWork::resizeTargetPartition(u32 t) {
    if (!resizing_ || t >= targets_.size()) return false;
    const PostCopyTarget& target = targets_[t];
    if (!target.medium || !target.device) return false;
    // A whole device without a new table holds one volume from its first sector on.
    const bool ok = target.medium->isWholeDevice() && target.manager ? resizeWholeDisk(target)
                                                                      : resizePartitionTarget(target);
    // The early returns above leave the stored result at its initial false.
    results_[t]->store(ok);
    return ok;
}

bool PostCopyWork::resizeWholeDisk(const PostCopyTarget& target) {
    if (!target.manager) return false;
    bool ok = true;
    for (u32 i = 0; i < target.manager->partitionCount(); ++i) {
        PartManEntry p;
        if (!target.manager->partition(i, &p)) return false;
        Logger::line(kLogInfo, "Resizing partition #", i);
        Logger::line(kLogInfo, "Start: ", p.start);
        Logger::line(kLogInfo, "New size: ", p.size);
        // The window makes the partition's first sector sector 0 for the file system. p.start is
        // still handed on below, for the resizer that works on the whole device.
        Ref<BlockDev> volume = WindowBlockDev::create(target.device, true, p.start, p.size);
        Ref<FileSystem> fs = volume ? FileSystem::probe(volume) : nullptr;
        // The resize stands before ok in the condition, so one failure does not keep later
        // partitions from being tried. If the second of three fails, the third is still resized
        // and the answer is false. A volume for which the probe yields nothing counts as a
        // failure.
        ok = fs && resizeFileSystem(fs, target.medium, target.deviceName, p.start, p.size, &done_, &total_) && ok;
    }
    return ok;
}

bool PostCopyWork::resizePartitionTarget(const PostCopyTarget& target) {
    Ref<BlockDev> volume = WindowBlockDev::create(target.device, true, 0, target.device->sectorCount());
    Ref<FileSystem> fs = volume ? FileSystem::probe(volume) : nullptr;
    if (!fs) return false;
    // A target of 1000000 sectors with a limit of 800000 is resized to 800000; a limit above the
    // device's size has no effect.
    const u64 newSize = std::min(volume->sectorCount(), target.sizeLimit);
    return resizeFileSystem(fs, target.medium, target.deviceName, 0, newSize, &done_, &total_);
}

bool PostCopyWork::resizeFileSystem(const Ref<FileSystem>& fs, const Ref<Medium>& medium,
                                    const Ref<String>& deviceName, u64 volumeStart, u64 newSize, u32* done,
                                    u32* total) {
    if (!fs || !medium) return false;
    const s32 type = fs->getType();
    if (type == kFsNone) {
        Logger::line(kLogInfo, "No file system to resize");
        return true;
    }
    // A file system that already has the wanted size is left untouched and counts as done.
    if (newSize == fs->totalSectors()) return true;
    if (type == kFsExt2 || type == kFsExt3) {
        // The outside resizer opens the whole device, so it needs the volume's place on it.
        const u64 offset = medium->firstSector() + volumeStart;
        // A medium that starts at sector 2048 with its volume at 0 gives offset 2048; one that
        // starts at 0 with a volume at 206848 gives 206848.
        return EXT2FileSystem::runResize2fs(newSize, done, total, deviceName, offset);
    }
    // The file system's own resize completes what the displaced copy began (FAT: the
    // layout its shiftForSize announced to the copy).
    return fs->resize(newSize, done, total);
}

// The copy task's post-work phase: its targets, their new tables and the sizes the
// area list asks for.
void MultiSievraTaskSkip::startPostWork() {
    if (!resize_) return;
    std::vector<PostCopyTarget> targets;
    const bool oneArea = areas_ && areas_->size() == 1;
    for (u32 t = 0; t < targetCount() && t < targetMedia_->size(); ++t) {
        PostCopyTarget target;
        target.medium = targetMedia_->at(t);
        target.device = t < targets_.size() ? targets_[t] : nullptr;
        target.deviceName = PostCopyWork::deviceNameOf(target.medium);
        target.manager = partitionManager(t);
        // takesPart() ignores mismatches and tolerates verify read errors below the limit. Here a
        // single one of either is enough to keep the target from being resized.
        target.failed = !takesPart(t) || targetVerifyErrors(t) + targetVerifyReadErrors(t) != 0;
        // With a single area, its size for this target caps the volume. With several, the sizes
        // come from the partitions in the target's manager.
        if (oneArea) target.sizeLimit = areas_->at(0).targetSize(t, PostCopyTarget::kNoLimit);
        if (!target.manager && target.medium && target.medium->isWholeDevice())
            target.sizeLimit = std::min(target.sizeLimit, wholeDeviceTargetSize(t));
        targets.push_back(std::move(target));
    }
    std::vector<bool> resized(targets.size());
    // Noted before the list is moved into the work object, because the reasons given at the end
    // depend on which targets were fit for resizing.
    for (u32 t = 0; t < targets.size(); ++t) resized[t] = !targets[t].failed;
    Ref<PostCopyWork> work = PostCopyWork::create(std::move(targets), true);
    // During this phase the copy's own progress counters carry the resize progress, so observers
    // go on polling the same two values.
    const bool ok = work->run([this](u32 done, u32 total) {
        sectorsToCopy_.store(total);
        sectorsCopied_.store(done);
    });
    if (!ok) Logger::line(kLogError, "Post-copy work failed on at least one target");
    // A target whose table could not be written, or whose file systems were not brought
    // to their new partitions, does not hold what the copy promised.
    for (u32 t = 0; t < resized.size(); ++t) {
        // A target that failed its verification was not resized either: the data moved
        // for its new layout lies in file systems that were never brought to it.
        const char* why = work->tableFailed(t)                   ? "its new partition table could not be written"
                          : resized[t] && !work->targetResult(t) ? "its file system could not be resized to its new size"
                          : !resized[t] && takesPart(t)          ? "it failed its verification, so it was not resized"
                                                                 : nullptr;
        // There is no reason to give for a target that was resized, nor for one that had already
        // dropped out during the copy, unless its table write failed as well.
        if (!why) continue;
        giveUp(t, why);
        control_->setResultCode(s32(kResultTargetFailed));
    }
}
