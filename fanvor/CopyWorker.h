#pragma once
// Writes the copier's blocks to one target. A job lying wholly past the target's end
// moves nothing and expects nothing; one running past it is written up to the end. A
// short chunk is re-tried and bisected (or, for a pass that a retry pass follows, ends
// the job); each sector is counted once.
#include "fanvor/BlockWorker.h"

class CopyWorker : public BlockWorker {
public:
    static Ref<CopyWorker> create(Ref<BlockDev> target, const WorkerSettings& settings);

protected:
    JobResult work(u32 buffer, u64 lba, u32 count) override;

private:
    using BlockWorker::BlockWorker;
    // Re-tries and bisects a short chunk; answers the sectors written.
    u32 recover(u32 buffer, u64 lba, u32 at, u32 n, u64 progressBase);
};
