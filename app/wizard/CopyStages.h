#pragma once
// The stages after the wizard's choices: the volume check before the confirmation,
// the copy setup, the copy poll, the hosted volume locking and the end-of-copy flow.
// The controller calls them here and keeps no knowledge of how they work.
#include "ui/dialogs/ControllerInterfaces.h"

class CopyStages : public virtual Object {
public:
    // Fixes the start sectors of source and targets and copies the image choices out
    // of the page set (before the analysis and before the confirmation).
    virtual void checkVolumes() = 0;
    // Hosted: locks the volumes of the requested sides on a thread of its own, then
    // runs the copy setup or reports the volumes that could not be locked.
    virtual void startVolumeLocking(bool lockSource, bool lockTarget) = 0;
    // Builds the engine task from the choices and starts it with the copy poll.
    virtual void setupCopy() = 0;
    // The copy poll (the action timer's tick).
    virtual void tick() = 0;
    // The end-of-copy flow.
    virtual void finishCopy() = 0;
    virtual void wipeTargets(bool wipe) = 0;
    virtual void afterCopy() = 0;
    virtual void removeMediaThenAfterCopy() = 0;
    virtual void mbrStep(bool recommended, bool manual) = 0;
    virtual void mbrCancelled() = 0;
    virtual void executeMbr(const MbrHelperOptions& options, bool notify) = 0;
    virtual void showReport() = 0;
    virtual void showDetails(const Ref<Frame>& parent) = 0;
    virtual void startFormat() = 0;
    // Hosted: the report hands the target disks back to the host and releases the locks.
    virtual void updateHostDisks() {}
    // The locking thread runs: the wizard's own requests wait for its end.
    virtual bool isLocking() { return false; }
    // Closes the notices that only belong to a running copy (pause, quit).
    virtual void closeRunNotices() {}
};

// The stages while the copy setup is not part of the program: each one says so in the
// log and does nothing, so the wizard stays where it is.
class PendingCopyStages : public CopyStages {
public:
    static Ref<CopyStages> create();

    void checkVolumes() override;
    void startVolumeLocking(bool lockSource, bool lockTarget) override;
    void setupCopy() override;
    void tick() override;
    void finishCopy() override;
    void wipeTargets(bool wipe) override;
    void afterCopy() override;
    void removeMediaThenAfterCopy() override;
    void mbrStep(bool recommended, bool manual) override;
    void mbrCancelled() override;
    void executeMbr(const MbrHelperOptions& options, bool notify) override;
    void showReport() override;
    void showDetails(const Ref<Frame>& parent) override;
    void startFormat() override;

private:
    PendingCopyStages() = default;
};
