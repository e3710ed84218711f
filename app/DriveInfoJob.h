#pragma once
// The image-size estimates of one drive, computed on a thread of their own ("Drive
// Info Thread") because probing every file system takes seconds. When both are stored
// the requester's listener is called under the toolkit's application lock, so it may
// touch widgets.
#include <atomic>
#include <functional>
#include <vector>

#include "disk/Medium.h"
#include "runtime/core/Thread.h"

// The requester's side: one operation, called once both estimates are there.
class DriveInfoListener : public virtual Object {
public:
    virtual void estimateDone() = 0;
};

class DriveInfoJob : public Exec {
public:
    // Sectors an image of the medium takes: used areas only, or the whole disk.
    using Estimator = std::function<u64(const Ref<Medium>& medium, bool usedOnly, bool wholeDisk)>;

    // The engine's estimate of a backup.
    static u64 engineEstimate(const Ref<Medium>& medium, bool usedOnly, bool wholeDisk);
    // A job that has not run; start() runs it on its thread.
    static Ref<DriveInfoJob> create(Ref<Medium> medium, Ref<DriveInfoListener> listener,
                                    Estimator estimator = engineEstimate);
    // Starts the job's thread; false when it could not be started.
    bool start();

    // The estimate kept for a drive and partition; false (value untouched) when there
    // is none.
    virtual bool lookup(u32 drive, u32 partition, u64* value);
    // 0 until the job has stored them.
    virtual u64 usedEstimate();
    virtual u64 fullEstimate();
    virtual bool isDone();
    // The screens' names of the two estimates.
    u64 firstEstimate() { return usedEstimate(); }
    u64 secondEstimate() { return fullEstimate(); }

    void run() override;

private:
    struct CacheEntry {
        u32 drive;
        u32 partition;
        bool flag;
        u64 value;
    };
    DriveInfoJob(Ref<Medium> medium, Ref<DriveInfoListener> listener, Estimator estimator)
        : medium_(std::move(medium)), listener_(std::move(listener)), estimator_(std::move(estimator)) {}

    Ref<Medium> medium_;
    Ref<DriveInfoListener> listener_;
    Estimator estimator_;
    // Written by the job's thread before done_ is published, read only after it.
    u64 usedEstimate_ = 0;
    u64 fullEstimate_ = 0;
    std::vector<CacheEntry> cache_;
    std::atomic<bool> done_{false};
};

// The estimates of a whole device.
Ref<DriveInfoJob> startDriveInfoThread(Ref<BlockDev> device, Ref<DriveInfoListener> listener);
// The estimates of a medium (a whole drive or a partition), the screens' form.
Ref<DriveInfoJob> startDriveInfoThread(Ref<DriveInfoListener> listener, Ref<Medium> medium);
