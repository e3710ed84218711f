#pragma once
// The restore of a container image: the image's block streams are decoded and written
// to every target at once, placed as the restore plan says (and, with resizeToTarget, a
// FAT volume laid out for the target's room on the fly), then read back and compared
// when verification is on, and finally the targets are made usable: a partition entry
// (and boot code) for a single volume restored onto a whole drive or into free space,
// and the restored volumes grown to fill their room, one target per thread.
//
// The transfer buffer: n + 2 regions of per bytes. Region 0 holds the two halves that
// decoded blocks alternately fill, region t + 1 is target t's read-back area of the
// verification, region n + 1 the source's image-file reads.
#include <memory>
#include <vector>

#include "disk/Medium.h"
#include "engine/backup/ImageCopyTaskBase.h"
#include "engine/backup/RestoreSettings.h"
#include "engine/imagefiles/ImageAccessorFactory.h"
#include "engine/restore/RestorePlan.h"
#include "runtime/core/Containers.h"
#include "runtime/core/PMem.h"

class ThreadPool;
class ImagingJob;
class BlockMapper;
class RestoreChunkSink;

class ImageRestoreTask : public ImageCopyTaskBase {
public:
    // buffer: the transfer buffer of n + 2 regions of per bytes (per a multiple of
    // 4096). Targets that cannot be opened or have no 512-byte sectors are refused
    // (result 0x80001004) and receive nothing.
    [[nodiscard]] static Ref<ImageRestoreTask> create(Ref<ImageAccessorFactory> accessor, Ref<TList<Ref<Medium>>> targets,
                                        Ref<PMem> buffer, u32 per, Ref<RestoreSettings> settings);
    ~ImageRestoreTask() override;

    void run() override;
    [[nodiscard]] bool verifyEnabled() override { return settings_->verify(); }
    [[nodiscard]] u32 blockBytes() override { return settings_->bufferSize(); }

    // Steps of run, public for the tests.
    void checkWholeDriveRestore();
    [[nodiscard]] bool doCopy();
    [[nodiscard]] bool doVerify();
    void postProcess();
    // Grows target t's restored volume to its room; true when there was nothing to do.
    [[nodiscard]] bool postProcessTarget(u32 t);

    const RestorePlan& plan() const noexcept { return plan_; }
    // The image could not be read whole (a stream missing, damaged or short).
    [[nodiscard]] bool imageFault() const noexcept { return imageFault_; }

private:
    ImageRestoreTask(Ref<ImageAccessorFactory> accessor, Ref<TList<Ref<Medium>>> targets, Ref<PMem> buffer, u32 per,
                     Ref<RestoreSettings> settings);
    void openTargets();

    // One pass over the planned streams (RestorePass.cpp): write them, or read them
    // back and compare.
    struct Pass;
    [[nodiscard]] bool runPass(bool verify);
    [[nodiscard]] bool passStream(Pass& pass, const Ref<ImageFileSet>& set, const RestorePlacement& p);
    void flushChunk(Pass& pass, const RestorePlacement& p);
    void settleHalf(Pass& pass, u32 half);
    // The end of the run: finished, and every device and buffer let go.
    void release();
    void verifyChunk(Pass& pass, u64 first, u32 count, u32 offset);
    void prepareMappers(Pass& pass, const RestorePlacement& p, u64 first, const u8* block);
    void checkStreamEnd(const Pass& pass, const RestorePlacement& p, u64 decoded, u64 consumed, bool ended,
                        bool shortfall);
    // Blocks of a chunk that target t's window lets through (the rest is cut).
    [[nodiscard]] u32 reachable(const Pass& pass, u32 t, u64 first, u32 count) const;
    void runJob(const Ref<ImagingJob>& job);

    // Post-processing steps (RestorePostProcess.cpp).
    void writePartitionEntries();
    void growVolumes();
    void setResultCodes();
    // Commits every sound target's data (and drops its cached pages when asked); a target
    // whose writes failed or whose data cannot be committed has failed.
    void commitTargets(bool dropCache);
    void retypeEntry(u32 t, u64 volumeStart, u64 size);
    [[nodiscard]] bool cancelled() const;
    // The volumes are grown: resizeToTarget, and the copy ran to its end without a fault.
    [[nodiscard]] bool growing() const;

    Ref<ImageAccessorFactory> accessor_;
    Ref<TList<Ref<Medium>>> targets_;
    std::vector<Ref<BlockDev>> devices_;
    // Per target: a window over its device bounded by its room, the writer's device.
    std::vector<Ref<BlockDev>> writers_;
    Ref<RestoreSettings> settings_;
    Ref<PMem> buffer_;
    u32 per_;
    RestorePlan plan_;
    Ref<ThreadPool> pool_;
    bool imageFault_ = false;
    // Per target: the device refused some of the writes it had room for.
    std::vector<bool> writeFailed_;
    // Per target: the resize's progress (done, total), stored atomically by the resize.
    std::unique_ptr<u32[]> progress_;
};
