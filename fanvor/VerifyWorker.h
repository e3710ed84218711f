#pragma once
// Reads the copier's blocks back from one target for the verify pass, into buffers of
// its own, with a validity map of one byte per sector for each of its two buffers. A
// short chunk is re-read, then bisected; every sector read completely is marked valid.
#include <vector>

#include "fanvor/BlockWorker.h"

class VerifyWorker : public BlockWorker {
public:
    static Ref<VerifyWorker> create(Ref<BlockDev> target, const WorkerSettings& settings);
    // The validity map of a buffer; the task reads it only between a job's result and
    // the next job given for that buffer.
    const std::vector<u8>& validity(u32 buffer) const { return maps_[buffer & 1]; }
    // The buffer's bytes.
    const u8* data(u32 buffer) const { return io_.sector(settings_.bufferBase + (buffer & 1), 0); }

protected:
    JobResult work(u32 buffer, u64 lba, u32 count) override;

private:
    using BlockWorker::BlockWorker;
    std::vector<u8> maps_[2];
};
