#pragma once
// The raw backup: every sector of the source copied by the used-blocks task into the
// plain file "data" of an image folder on each target, through loopback devices. The
// header lists the "data" stream as incomplete until the copy has completed; then the
// stream is recorded complete and each target's file system is written back. The task
// counts as finished only after that.
#include <atomic>
#include <functional>
#include <vector>

#include "engine/backup/BackupSettings.h"
#include "engine/copy/MultiSievraTaskSkip.h"
#include "engine/imagefiles/ImageFolder.h"

struct RawImageTarget {
    Ref<ImageFolder> folder;
    u64 sectors = 0;      // sectors of the "data" stream
    u32 sectorBytes = 512;
    // Writes the target's file system and devices back; false when that failed.
    std::function<bool()> flush;
};

class SIEVRA_API RawImageBackupTask : public MultiSievraTaskSkip {
public:
    [[nodiscard]] static Ref<RawImageBackupTask> create(Ref<Medium> source, Ref<MediumList> targets, Ref<BackupSettings> settings,
                                          Ref<PMem> transferBuffer, std::vector<RawImageTarget> images);

    // The header record of the "data" stream (incomplete until the copy completed).
    [[nodiscard]] static bool recordDataStream(const RawImageTarget& image, bool complete);

    void run() override;
    [[nodiscard]] bool finished() override { return MultiSievraTaskSkip::finished() && finalized_.load(); }
    // Only an image that reached the medium of at least one target is a completed copy.
    [[nodiscard]] bool copyCompleted() override { return MultiSievraTaskSkip::copyCompleted() && imagesStored_.load(); }
    [[nodiscard]] bool verifyCompleted() override { return MultiSievraTaskSkip::verifyCompleted() && imagesStored_.load(); }

private:
    using MultiSievraTaskSkip::MultiSievraTaskSkip;
    std::vector<RawImageTarget> images_;
    std::atomic<bool> finalized_{false};
    std::atomic<bool> imagesStored_{true};
};
