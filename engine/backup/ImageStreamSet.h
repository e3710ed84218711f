#pragma once
// The streams of one backup copy pass: one image folder per target, one stream per
// area written to every target at once from one read of the source, and the blocks
// that failed to read kept for the error-retry pass.
//
// Encoded data passes through two halves: while the writes of one half run (on the
// pool with overlapped I/O), the encoder fills the other. A write that the target does
// not take whole (it is full) marks the target 0x1000 and pauses the task; after resume
// the rest of the same write is tried again.
#include <vector>

#include "engine/BlockBuffer.h"
#include "engine/ThreadPool.h"
#include "engine/backup/BackupAreaPlan.h"
#include "engine/backup/ImageCopyTaskBase.h"
#include "engine/imagefiles/ImageAccessorFactory.h"
#include "engine/imaging/BlockStreamEncoder.h"
#include "engine/imaging/ImagingJobs.h"

// What the write jobs write through: a job may outlive its wait by a moment on a pool
// thread, so the jobs never hold the stream writer itself. The set lets go of each
// writer on its own thread, in stream order, which records the streams in the header in
// the order they were made.
class WriterPort : public OutStrm {
public:
    explicit WriterPort(Ref<ImageStreamWriter> writer) : writer_(std::move(writer)) {}
    [[nodiscard]] u32 write(const void* p, u32 n) override { return writer_ ? writer_->write(p, n) : 0; }
    const Ref<ImageStreamWriter>& writer() const noexcept { return writer_; }
    // Only once no job writes through the port any more.
    void detach() noexcept { writer_.reset(); }

private:
    Ref<ImageStreamWriter> writer_;
};

class ImageStreamSet {
public:
    // accessors: one per target. No pool without overlapped I/O.
    ImageStreamSet(ImageCopyTaskBase& task, Ref<BackupSettings> settings, Ref<BlockBuffer> sourceSlice,
                   const std::vector<Ref<ImageAccessorFactory>>& accessors);
    ~ImageStreamSet();
    ImageStreamSet(const ImageStreamSet&) = delete;
    ImageStreamSet& operator=(const ImageStreamSet&) = delete;

    // Creates each target's image folder and checks its room for sectors (plus 0.5 %);
    // false when any target carries a result code afterwards.
    [[nodiscard]] bool openWriters(u64 sectors);
    // Stores one area in a new stream of every target; false when the area could not be
    // stored anywhere or the copy was stopped.
    [[nodiscard]] bool addStream(const BackupArea& area);
    // Reads the failed blocks of every area once more and appends them to its streams.
    [[nodiscard]] bool runRetryPass();
    // Lets go of the writers (recording their streams) and folders, and ends the pool.
    void release();
    // The targets' folders (null where a target has none), before release.
    const std::vector<Ref<ImageFolder>>& folders() const noexcept { return folders_; }

private:
    struct Writer {
        u32 target;
        Ref<WriterPort> port;
        u64 bytes = 0;  // bytes the writer took in this set
        ImageStreamWriter& out() const { return *port->writer(); }
    };
    struct Retry {
        Ref<BlockDev> device;
        RangeList failed;
        u64 first;
        std::vector<Writer> writers;
        u64 blockCount;
        u64 highestBlock;
    };

    [[nodiscard]] bool copyStream(const Ref<BlockStreamEncoder>& encoder, std::vector<Writer>& writers);
    // Waits for a write and repeats what the target did not take until it does (or the
    // task is stopped: false).
    [[nodiscard]] bool finishWrite(Writer& w, Ref<WriteJob>& job, const u8* data, u32 total);
    void account(Writer& w, u32 bytes);
    void submit(const Ref<ImagingJob>& job);
    [[nodiscard]] Ref<BlockStreamEncoder> encoderFor(const Ref<BlockDev>& device, Ref<AreaSource> source, u64 first, bool tolerant,
                                       bool hold);

    ImageCopyTaskBase& task_;
    Ref<BackupSettings> settings_;
    Ref<BlockBuffer> slice_;
    std::vector<Ref<ImageAccessorFactory>> accessors_;
    std::vector<Ref<ImageFolder>> folders_;
    bool errorTolerant_;
    Ref<ThreadPool> pool_;
    std::vector<Retry> retries_;
    std::vector<Ref<WriterPort>> ports_;  // every stream's writers, in stream order
    std::vector<u8> halves_[2];
    Ref<MemOutStrm> halfOut_[2];
};
