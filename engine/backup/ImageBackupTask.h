#pragma once
#include <functional>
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
    // How one target's image files reach its medium. commit writes the file system and
    // its buffered device back to medium (false when any of it failed); medium is then
    // committed together with every other store's, all at once (null: commit does all
    // of it). reopen mounts the file system afresh over the committed medium, so that
    // the verification reads what is there. Any may be empty (host drives).
    struct Store {
        std::function<bool()> commit;
        std::function<Ref<ImageAccessorFactory>()> reopen;
        Ref<BlockDev> medium;
    };
    // stores: one per accessor, or none.
    [[nodiscard]] static Ref<ImageBackupTask> create(Ref<Medium> source, Ref<BlockBuffer> sourceSlice, Accessors accessors,
                                       Ref<BackupSettings> settings, std::vector<Store> stores = {});

    void run() override;
    [[nodiscard]] bool verifyEnabled() override { return settings_->verify(); }
    [[nodiscard]] u32 blockBytes() override { return settings_->bufferSize(); }

    [[nodiscard]] bool doCopy();
    [[nodiscard]] bool doVerify();

protected:
    void afterStop() override { dropResources(); }

private:
    ImageBackupTask(Ref<Medium> source, Ref<BlockBuffer> sourceSlice, Accessors accessors, Ref<BackupSettings> settings,
                    std::vector<Store> stores);
    [[nodiscard]] bool verifyStream(u32 k, const BackupArea& area, const std::vector<Ref<ImageFileSet>>& sets);
    // Commits every target's image files; a target whose files cannot be committed has failed.
    void flushTargets();
    // Records the committed streams of every sound target complete and commits that.
    void sealImages(const std::vector<Ref<ImageFolder>>& folders);
    // The accessor the verification of target t reads through.
    [[nodiscard]] Ref<ImageAccessorFactory> verifyAccessor(u32 t);
    void dropResources();

    Ref<Medium> sourceMedium_;
    Ref<BlockDev> sourceDevice_;
    Ref<BackupSettings> settings_;
    std::mutex resourcesMutex_;
    Ref<BlockBuffer> sourceSlice_;
    Accessors accessors_;
    std::vector<Store> stores_;
};
