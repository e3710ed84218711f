#pragma once
// The jobs of the imaging pipeline. The task thread cuts its work into jobs, runs them
// on the thread pool (or itself) and waits for each one's semaphore before it reads the
// job's results; a job's fields therefore need no other lock.
#include "engine/imaging/BlockMapper.h"
#include "engine/imaging/BlockStreamDecoder.h"
#include "engine/imaging/BlockStreamEncoder.h"
#include "engine/imaging/FilterStreams.h"
#include "runtime/blockdev/BlockDev.h"
#include "runtime/core/Thread.h"

// Runs its work once and posts its semaphore when done.
class ImagingJob : public Exec {
public:
    void run() final;
    // Waits until the job ran.
    void wait() { done_->wait(); }
    [[nodiscard]] bool wait(u64 timeoutMs) { return done_->wait(timeoutMs); }
    const Ref<Sem>& done() const noexcept { return done_; }

protected:
    virtual void work() = 0;

private:
    Ref<Sem> done_ = Sem::create(0);
};

// Whether two byte ranges are equal.
class CompareJob : public ImagingJob {
public:
    [[nodiscard]] static Ref<CompareJob> create(const void* a, const void* b, u32 length);
    [[nodiscard]] bool equal() const noexcept { return equal_; }

protected:
    void work() override;

private:
    CompareJob(const void* a, const void* b, u32 length) : a_(a), b_(b), length_(length) {}
    const void* a_;
    const void* b_;
    u32 length_;
    bool equal_ = false;
};

// Moves count blocks between a device and the device's transfer buffer, at byte offset
// in the buffer. With a mapper each block lands at its sector plus its displacement,
// in one request per run of equal displacement; transfers stop at the device's end.
class DeviceTransferJob : public ImagingJob {
public:
    enum Direction : u32 { kRead = 0, kWrite = 1 };
    [[nodiscard]] static Ref<DeviceTransferJob> create(Ref<BlockDev> device, u64 first, u32 count, u32 bufferOffset,
                                         Direction direction, Ref<BlockMapper> mapper = nullptr);
    [[nodiscard]] u32 blocksDone() const noexcept { return done_; }
    [[nodiscard]] u32 count() const noexcept { return count_; }

protected:
    void work() override;

private:
    DeviceTransferJob(Ref<BlockDev> device, u64 first, u32 count, u32 bufferOffset, Direction direction,
                      Ref<BlockMapper> mapper)
        : device_(std::move(device)), mapper_(std::move(mapper)), first_(first), count_(count),
          offset_(bufferOffset), direction_(direction) {}
    // Blocks from done on that share the first one's displacement.
    [[nodiscard]] u32 runWithShift(s64& shift);

    Ref<BlockDev> device_;
    Ref<BlockMapper> mapper_;
    u64 first_;
    u32 count_;
    u32 offset_;
    Direction direction_;
    u32 done_ = 0;
};

// Lends the staged bytes of an input stream to a decoder and gives back what it took.
class DecodeJob : public ImagingJob {
public:
    [[nodiscard]] static Ref<DecodeJob> create(Ref<BlockStreamDecoder> decoder, Ref<InFilterBase> input);
    [[nodiscard]] u32 consumed() const noexcept { return consumed_; }
    // Bytes the input offered (0: the input has nothing more).
    [[nodiscard]] u32 offered() const noexcept { return offered_; }

protected:
    void work() override;

private:
    DecodeJob(Ref<BlockStreamDecoder> decoder, Ref<InFilterBase> input)
        : decoder_(std::move(decoder)), input_(std::move(input)) {}
    Ref<BlockStreamDecoder> decoder_;
    Ref<InFilterBase> input_;
    u32 consumed_ = 0;
    u32 offered_ = 0;
};

// Fills a memory stream from its start with up to wanted bytes of the encoder's stream:
// fewer when the rest would split a record or not hold the next chunk whole, none once
// the stream is over. With wanted
// of at least 26 bytes (a sync record and its count) every job before the end
// produces something.
class EncodeJob : public ImagingJob {
public:
    [[nodiscard]] static Ref<EncodeJob> create(Ref<BlockStreamEncoder> encoder, Ref<MemOutStrm> out, u32 wanted);
    [[nodiscard]] u32 produced() const noexcept { return produced_; }

protected:
    void work() override;

private:
    EncodeJob(Ref<BlockStreamEncoder> encoder, Ref<MemOutStrm> out, u32 wanted)
        : encoder_(std::move(encoder)), out_(std::move(out)), wanted_(wanted) {}
    Ref<BlockStreamEncoder> encoder_;
    Ref<MemOutStrm> out_;
    u32 wanted_;
    u32 produced_ = 0;
};

// Writes a piece of memory to a stream until all of it is taken or a write takes
// nothing.
class WriteJob : public ImagingJob {
public:
    [[nodiscard]] static Ref<WriteJob> create(Ref<OutStrm> out, const void* data, u32 total);
    [[nodiscard]] u32 written() const noexcept { return written_; }
    [[nodiscard]] bool isShort() const noexcept { return short_; }

protected:
    void work() override;

private:
    WriteJob(Ref<OutStrm> out, const void* data, u32 total) : out_(std::move(out)), data_(static_cast<const u8*>(data)), total_(total) {}
    Ref<OutStrm> out_;
    const u8* data_;
    u32 total_;
    u32 written_ = 0;
    bool short_ = false;
};
