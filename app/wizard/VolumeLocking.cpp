/*
 * Locks the host volumes a copy touches and hands them back at its end. lockHostVolumes takes the
 * targets first and turns to the source only when no target lock failed; the source is then locked
 * or replaced by a disk that reads a shadow copy. Failures are gathered as letters in the result,
 * and locks already taken are not undone there. releaseHostDisks keeps no list of what was locked:
 * it finds the volumes again with the same filter, so it needs the same kinds, disks and letters
 * as the request.
 */
#include "app/wizard/VolumeLocking.h"

#include "app/DriveRegistry.h"
#include "app/HostVolumes.h"
#include "app/wizard/WizardScreens.h"
#include "runtime/io/StdIO.h"

namespace {

CharPrinter& out() { return *StdIO::stdOutPrinter(); }

// Locks volume and answers whether it is locked now; a failure adds its letter.
bool lockOrCollect(Disk& volume, std::string& failed) {
    // Success is judged by the volume's state after the attempt, not by the call itself.
    volume.lockWrite();
    if (volume.isWriteLocked()) return true;
    failed += volumeLetter(volume);
    return false;
}

// A failed lock does not end the loop, so the result names each volume that refused: failures on
// volumes 3 and 4 give "DE".
void lockTargets(const VolumeLockRequest& q, VolumeLockResult& r) {
    out().print("make write lock for destination drives").eol();
    for (size_t i = 0; i < q.targetDisks.size(); ++i) {
        const Ref<Disk>& disk = q.targetDisks[i];
        if (!disk) continue;
        if (disk->isLogical()) {
            out().print("Lock Volume = ").printChar(volumeLetter(*disk)).eol();
            if (!lockOrCollect(*disk, r.failedTargetLetters)) out().print("Write Lock failed").eol();
            continue;
        }
        // A letter list shorter than the disk list yields -1, which the filter reads as all
        // volumes on that disk.
        const s32 letter = i < q.targetVolumeLetters.size() ? q.targetVolumeLetters[i] : -1;
        for (const Ref<Disk>& v : volumesOnDisk(*disk, q.targetKind == CopyKind::Disk, letter)) {
            out().print("Lock Volume = ").print(static_cast<u32>(volumeLetter(*v))).eol();
            if (!lockOrCollect(*v, r.failedTargetLetters)) out().print("Write Lock failed").eol();
        }
    }
}

// A volume source: its own lock, or its shadow copy through the forwarding disk.
void protectSourceVolume(const VolumeLockRequest& q, VolumeLockResult& r) {
    // The source is replaced only when the forwarding disk exists; a failure leaves the result as
    // it was, so the caller can still fall back.
    const auto forward = [&] {
        const Ref<Disk> fwd = createForwardingBlockDev(r.sourceDisk);
        if (!fwd) return false;
        r.sourceDisk = fwd;
        r.verifyConflict = true;
        return true;
    };
    Disk& volume = *q.sourceDisk;
    // shadowFirst counts only together with shadowFallback. The lock is then the second choice,
    // and its failure is the one that gets reported.
    if (q.shadowFirst && q.shadowFallback) {
        if (!forward()) (void)lockOrCollect(volume, r.failedSourceLetters);
        return;
    }
    volume.lockWrite();
    if (volume.isWriteLocked()) return;
    // The shadow copy is tried only if the fallback is allowed; the letter is recorded when it is
    // not allowed or does not succeed.
    if (!q.shadowFallback || !forward()) r.failedSourceLetters += volumeLetter(volume);
}

// A disk source: locks on the volumes that lie on it, or the disk read through the
// shadow copies of its volumes.
void protectSourceDisk(const VolumeLockRequest& q, VolumeLockResult& r) {
    out().print(".\\vek : 3376").eol();
    const bool oneVolume = q.sourceKind == CopyKind::Partition && q.sourcePartition != -1;
    // -1 asks for a snapshot not tied to one volume; a number is passed only when a single
    // partition is the source.
    const s32 volumeNumber = oneVolume ? q.sourceVolumeLetter : -1;
    const auto snapshot = [&] {
        const Ref<Disk> snap = createSnapshotBlockDev(r.sourceDisk, volumeNumber);
        if (!snap) return false;
        r.sourceDisk = snap;
        r.verifyConflict = true;
        return true;
    };
    // A snapshot that succeeds here returns before any source volume is locked.
    if (q.shadowFirst && q.shadowFallback && snapshot()) return;
    for (const Ref<Disk>& v : volumesOnDisk(*q.sourceDisk, q.sourceKind == CopyKind::Disk, q.sourceVolumeLetter)) {
        v->lockWrite();
        out().print("dep Volume letter = ").printChar(volumeLetter(*v)).eol();
        out().print("dep Volume locked = ").printBool(v->isWriteLocked()).eol();
        if (!v->isWriteLocked()) r.failedSourceLetters += volumeLetter(*v);
    }
    // One refused lock is enough to read the whole disk through the snapshot. The letters are then
    // cleared, because lockHostVolumes takes an empty list as success; locks already gained on
    // other volumes stay.
    if (!r.failedSourceLetters.empty() && q.shadowFallback && snapshot()) r.failedSourceLetters.clear();
}

bool passesFilter(bool every, s32 letter, const Disk& volume) {
    // With every false and letter 2, only volume number 2 passes; with letter -1 or every true,
    // all of them do.
    return every || letter == -1 || letter == volume.number();
}

s32 letterAt(const std::vector<s32>& letters, size_t i) { return i < letters.size() ? letters[i] : -1; }

// The volume itself, or the volumes on a disk that the copy's filter covers.
std::vector<Ref<Disk>> coveredVolumes(const Ref<Disk>& disk, bool every, s32 letter) {
    // A null disk covers nothing, and a logical disk is itself the volume, so the registry is
    // searched only for physical disks.
    if (!disk) return {};
    if (disk->isLogical()) return {disk};
    return volumesOnDisk(*disk, every, letter);
}

void unlock(const std::vector<Ref<Disk>>& volumes) {
    for (const Ref<Disk>& v : volumes) {
        v->unlockWrite();
        out().print("UNLOCK for win log drive ").print(v->number()).eol();
    }
}

}  // namespace

// Number 0 gives 'A' and 2 gives 'C'; the result is a letter only for numbers 0 to 25.
char volumeLetter(const Disk& volume) { return static_cast<char>('A' + volume.number()); }

std::vector<Ref<Disk>> volumesOnDisk(const Disk& disk, bool every, s32 letter) {
    std::vector<Ref<Disk>> found;
    if (disk.number() < 0) return found;
    for (u32 i = 0; i < DriveRegistry::volumeCount(); ++i) {
        const Ref<Disk> v = DriveRegistry::volume(i);
        if (!v || !passesFilter(every, letter, *v)) continue;
        for (u32 k = 0; k < v->volumeDiskCount(); ++k) {
            if (v->volumeDisk(k) != disk.number()) continue;
            found.push_back(v);
            // Stops at the first match, so a volume with several parts on this disk is listed
            // once.
            break;
        }
    }
    return found;
}

VolumeLockResult lockHostVolumes(const VolumeLockRequest& q) {
    VolumeLockResult r;
    // Set first so that the early returns below also carry the source the copy should read.
    r.sourceDisk = q.sourceDisk;
    if (q.lockTargets) {
        lockTargets(q, r);
        // Returns with locksOk false and the source untouched.
        if (!r.failedTargetLetters.empty()) return r;
    }
    if (!q.lockSources || !q.sourceDisk) {
        // Nothing was asked of the source, so the run counts as good while sourcesLocked stays
        // false.
        r.locksOk = true;
        return r;
    }
    out().print("make read lock for source drives").eol();
    if (q.sourceDisk->isLogical()) protectSourceVolume(q, r);
    else protectSourceDisk(q, r);
    // A source disk without matching volumes leaves the list empty too and therefore passes.
    r.locksOk = r.failedSourceLetters.empty();
    r.sourcesLocked = r.locksOk;
    return r;
}

void releaseHostDisks(const HostDiskRelease& h) {
    const bool targets = h.targetKind != CopyKind::Image;
    const bool everyTarget = h.targetKind == CopyKind::Disk;
    if (targets) {
        for (const Ref<Disk>& d : h.targetDisks) {
            if (!d) continue;
            out().print("Disk Update for win drive ").print(d->number()).eol();
            // A failed write-back is logged, and the host update still follows.
            if (!d->writeBackSavedMbr()) out().print("sector 0 not written back, drive ").print(d->number()).eol();
            d->updateHostDisk();
        }
        // A loop of its own, so dismounting begins after the sectors of all target disks were
        // handled, and the unlocking further down comes after the last dismount.
        for (size_t i = 0; i < h.targetDisks.size(); ++i) {
            const s32 letter = letterAt(h.targetVolumeLetters, i);
            for (const Ref<Disk>& v : coveredVolumes(h.targetDisks[i], everyTarget, letter)) {
                v->dismountHostVolume();
                out().print("DISMOUNT for win log drive ").print(v->number()).eol();
            }
        }
    }
    // An image source has no disk volumes to unlock. The source is released even when the target
    // is an image, which is why the early return comes after it.
    if (h.sourceKind != CopyKind::Image)
        unlock(coveredVolumes(h.sourceDisk, h.sourceKind == CopyKind::Disk, h.sourceVolumeLetter));
    if (!targets) return;
    for (size_t i = 0; i < h.targetDisks.size(); ++i)
        unlock(coveredVolumes(h.targetDisks[i], everyTarget, letterAt(h.targetVolumeLetters, i)));
    for (const Ref<Disk>& d : h.targetDisks) {
        // Once the locks are gone the host is asked a second time, now for physical disks only;
        // the first loop asked for logical ones as well.
        if (!d || d->isLogical()) continue;
        out().print("UPDATE for win log drive ").print(d->number()).eol();
        d->updateHostDisk();
    }
}
