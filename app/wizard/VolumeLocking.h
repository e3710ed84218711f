#pragma once
// Hosted on Windows: the write locks on the host volumes of a copy. The targets' volumes
// are locked so the host writes nothing into them while they are copied to; the source
// is protected by locks on its volumes or read through volume shadow copies. The locking
// run works on a copy of what it needs (its request) and answers a result that the
// event thread applies, so the thread shares no field with the controller. The locks
// stay until the report releases them (releaseHostDisks).
#include <string>
#include <vector>

#include "disk/Disk.h"

struct VolumeLockRequest {
    u32 sourceKind = 0, targetKind = 0;
    bool lockSources = false, lockTargets = false;
    // A source that cannot be locked may be read through a shadow copy; shadowFirst:
    // try the shadow copy before any lock.
    bool shadowFallback = false, shadowFirst = false;
    Ref<Disk> sourceDisk;
    s32 sourcePartition = -1;
    s32 sourceVolumeLetter = -1;
    // The registry entries of the targets, and the letter each one came from (-1 none).
    std::vector<Ref<Disk>> targetDisks;
    std::vector<s32> targetVolumeLetters;
};

struct VolumeLockResult {
    // The source as the copy reads it: the request's, or a shadow-copy disk.
    Ref<Disk> sourceDisk;
    bool locksOk = false;
    // The source part ran and no source volume is left unprotected.
    bool sourcesLocked = false;
    // The source is read through a shadow copy: verification cannot compare it.
    bool verifyConflict = false;
    // One letter per volume whose lock failed, in the order of the attempts.
    std::string failedTargetLetters, failedSourceLetters;
};

// The letter of a host volume ('A' + its number).
char volumeLetter(const Disk& volume);

// The registry's host volumes that lie on disk; all of them when letter is -1 or every
// volume is meant, else only the volume with that letter index.
std::vector<Ref<Disk>> volumesOnDisk(const Disk& disk, bool every, s32 letter);

// Hosted: the locking run (the locking thread's work). Writes its log lines.
VolumeLockResult lockHostVolumes(const VolumeLockRequest& request);

// What the end of a hosted copy hands back to the host.
struct HostDiskRelease {
    u32 sourceKind = 0, targetKind = 0;
    // The registry entry the source was chosen as (not a shadow-copy disk that replaced it).
    Ref<Disk> sourceDisk;
    s32 sourceVolumeLetter = -1;
    std::vector<Ref<Disk>> targetDisks;
    std::vector<s32> targetVolumeLetters;
};

// Writes the held sector 0 of each target disk back, asks the host to update the target
// disks and to dismount the target volumes, and releases every lock of the copy.
void releaseHostDisks(const HostDiskRelease& release);
