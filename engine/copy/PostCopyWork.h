#pragma once
// The work on the targets after a resizing copy: the new partition tables are written,
// then every copied file system is grown (or shrunk) to fill its new partition, each
// target on a thread of its own. Targets that failed during the copy or its
// verification keep their new table but are not resized. Every failure is logged and
// reported: per target and as the overall result.
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "disk/Medium.h"
#include "engine/base/RunOnce.h"
#include "filesystems/FileSystem.h"
#include "runtime/partman/PartMan.h"

struct PostCopyTarget {
    static constexpr u64 kNoLimit = ~u64(0);

    Ref<Medium> medium;
    // The opened target device the copy wrote: the whole disk for a whole-disk target,
    // the partition for a partition target.
    Ref<BlockDev> device;
    // The name under which the medium's block device is published (what the outside
    // ext resizer opens); null when it has none. deviceNameOf finds it.
    Ref<String> deviceName;
    // The new partition table of a whole-disk target (null for a partition target).
    Ref<PartMan> manager;
    // Given up during the copy or failed its verification.
    bool failed = false;
    // Partition target: the size asked for the volume when smaller than the device.
    u64 sizeLimit = kNoLimit;
};

class SIEVRA_API PostCopyWork : public Object {
public:
    // The medium's name when it names a block device that the registry or the runtime
    // configuration knows; null otherwise.
    [[nodiscard]] static Ref<String> deviceNameOf(const Ref<Medium>& medium);
    [[nodiscard]] static Ref<PostCopyWork> create(std::vector<PostCopyTarget> targets, bool resizing);

    using ProgressSink = std::function<void(u32 done, u32 total)>;
    static constexpr u64 kProgressPollMs = 250;

    // Writes the tables and resizes the targets; returns when every target is done.
    // True when every table was written and every resize that ran succeeded. While it
    // waits, progress (may be empty) is told the resize progress on the calling thread.
    [[nodiscard]] bool run(const ProgressSink& progress = {});
    // The work of one target (on its own thread during run).
    [[nodiscard]] bool resizeTargetPartition(u32 target);
    // Resizes one file system whose volume starts at volumeStart on the medium's device;
    // an unchanged size, or a volume without a file system, needs nothing.
    [[nodiscard]] static bool resizeFileSystem(const Ref<FileSystem>& fs, const Ref<Medium>& medium, const Ref<String>& deviceName,
                                 u64 volumeStart, u64 newSize, u32* done, u32* total);

    // The outcome of target t after run (false for a target not resized or not known).
    [[nodiscard]] bool targetResult(u32 t) const noexcept { return t < results_.size() && results_[t]->load(); }
    // Whether the new partition table of target t could not be written.
    [[nodiscard]] bool tableFailed(u32 t) const noexcept { return t < tableFailed_.size() && tableFailed_[t]; }
    // The progress of whichever resize reported last (read while run() works).
    [[nodiscard]] u32 progressDone();
    [[nodiscard]] u32 progressTotal();

private:
    PostCopyWork(std::vector<PostCopyTarget> targets, bool resizing);
    [[nodiscard]] bool writeTables();
    [[nodiscard]] bool resizeWholeDisk(const PostCopyTarget& target);
    [[nodiscard]] bool resizePartitionTarget(const PostCopyTarget& target);

    std::vector<PostCopyTarget> targets_;
    bool resizing_;
    std::vector<std::unique_ptr<std::atomic<bool>>> results_;
    std::vector<bool> tableFailed_;
    alignas(4) u32 done_ = 0;
    alignas(4) u32 total_ = 0;
};
