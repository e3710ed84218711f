#pragma once
// The task that writes a container image: for every target an image folder, and the
// source stored area by area (boot area, gaps, volumes, trailing sectors), each area as
// one block stream written to all targets at once from one read of the source. The
// error-retry pass reads the blocks that failed once more; the verification pass reads
// the source and every written image again and compares them block by block.
#include <mutex>
#include <vector>

#include "disk/Medium.h"
#include "engine/BlockBuffer.h"
#include "engine/BufferedBlockDevice.h"
#include "engine/backup/BackupAreaPlan.h"
#include "engine/backup/ImageCopyTaskBase.h"
#include "engine/imagefiles/ImageAccessorFactory.h"

class ImageBackupTask : public ImageCopyTaskBase {
public:
    using Accessors = std::vector<Ref<ImageAccessorFactory>>;
    // buffered: the buffered devices under the accessors' file systems, written back
    // when the copy ends (empty for host drives).
    static Ref<ImageBackupTask> create(Ref<Medium> source, Ref<BlockBuffer> sourceSlice, Accessors accessors,
                                       Ref<BackupSettings> settings,
                                       std::vector<Ref<BufferedBlockDevice>> buffered = {});

    void run() override;
    bool verifyEnabled() override { return settings_->verify(); }
    u32 blockBytes() override { return settings_->bufferSize(); }

    bool doCopy();
    bool doVerify();

protected:
    void afterStop() override { dropResources(); }

private:
    ImageBackupTask(Ref<Medium> source, Ref<BlockBuffer> sourceSlice, Accessors accessors, Ref<BackupSettings> settings,
                    std::vector<Ref<BufferedBlockDevice>> buffered);
    bool verifyStream(u32 k, const BackupArea& area, const std::vector<Ref<ImageFileSet>>& sets);
    // Writes every target's file system and buffered device back.
    void flushTargets();
    void dropResources();

    Ref<Medium> sourceMedium_;
    Ref<BlockDev> sourceDevice_;
    Ref<BackupSettings> settings_;
    std::mutex resourcesMutex_;
    Ref<BlockBuffer> sourceSlice_;
    Accessors accessors_;
    std::vector<Ref<BufferedBlockDevice>> buffered_;
};
