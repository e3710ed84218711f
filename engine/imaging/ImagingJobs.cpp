/*
 * Runs the imaging steps as jobs: each work() stores its outcome in the job's own fields, and
 * run() then posts the semaphore that lets the waiting thread read them. Transfers, coding and
 * writes report progress as counts, so a caller spots an early stop by comparing counts, not by an
 * error code. The factories that take streams, coders or a device give null when one is missing.
 */
#include "engine/imaging/ImagingJobs.h"

#include <algorithm>

#include "runtime/core/Mem.h"

// The post must come last: a waiter reads the results as soon as it wakes.
void ImagingJob::run() {
    work();
    done_->post();
}

Ref<CompareJob> CompareJob::create(const void* a, const void* b, u32 length) {
    return Ref<CompareJob>(new CompareJob(a, b, length));
}

void CompareJob::work() { equal_ = Mem::compare(a_, b_, length_) == 0; }

Ref<DeviceTransferJob> DeviceTransferJob::create(Ref<BlockDev> device, u64 first, u32 count, u32 bufferOffset,
                                                 Direction direction, Ref<BlockMapper> mapper) {
    if (!device) return nullptr;
    return Ref<DeviceTransferJob>(
        new DeviceTransferJob(std::move(device), first, count, bufferOffset, direction, std::move(mapper)));
}

// Needs done_ below count_. Displacements 0, 0, 0, 5 give a run of 3, then a run of 1.
u32 DeviceTransferJob::runWithShift(s64& shift) {
    const u64 current = first_ + done_;
    if (!mapper_) {
        shift = 0;
        return count_ - done_;
    }
    shift = mapper_->shift(current);
    u32 run = 1;
    while (done_ + run < count_ && mapper_->shift(current + run) == shift) ++run;
    return run;
}

void DeviceTransferJob::work() {
    done_ = 0;
    const u64 size = device_->sectorCount();
    const u32 sectorSize = device_->sectorSize();
    while (done_ < count_) {
        const u64 current = first_ + done_;
        s64 shift = 0;
        u32 run = runWithShift(shift);
        // A displacement that would move the block before sector 0 has nowhere to go.
        if (shift < 0 && static_cast<u64>(-shift) > current) break;
        // The cast wraps a negative displacement modulo 2^64, so the sum subtracts: block 100 with
        // -30 lands at sector 70.
        const u64 sector = current + static_cast<u64>(shift);
        if (sector >= size) break;
        // At sector 95 of 100 a run of 10 is cut to 5; the next pass then stops at the device's
        // end or follows a new displacement.
        run = static_cast<u32>(std::min<u64>(run, size - sector));
        // The buffer place follows the blocks done, not the sector, so displaced blocks stay
        // packed in the buffer. The 64-bit sum lets the next check see an offset beyond 32 bits.
        const u64 at = u64(offset_) + u64(done_) * sectorSize;
        if (at > 0xFFFFFFFFull) break;
        const u32 moved = direction_ == kRead ? device_->readToBuffer(sector, run, static_cast<u32>(at))
                                              : device_->writeFromBuffer(sector, run, static_cast<u32>(at));
        if (moved == 0) break;
        // A short transfer (a device's request limit) goes on from where it stopped.
        done_ += std::min(moved, run);
    }
}

Ref<DecodeJob> DecodeJob::create(Ref<BlockStreamDecoder> decoder, Ref<InFilterBase> input) {
    if (!decoder || !input) return nullptr;
    return Ref<DecodeJob>(new DecodeJob(std::move(decoder), std::move(input)));
}

void DecodeJob::work() {
    consumed_ = 0;
    offered_ = 0;
    Ref<MemInStrm> staged = input_->getData(~0u);
    if (!staged) return;
    offered_ = staged->remaining();
    consumed_ = offered_ ? decoder_->write(staged->current(), offered_) : 0;
    // Consumed only after the decoder has read the lent bytes; what it did not take is left for a
    // later job.
    input_->consume(consumed_);
}

Ref<EncodeJob> EncodeJob::create(Ref<BlockStreamEncoder> encoder, Ref<MemOutStrm> out, u32 wanted) {
    if (!encoder || !out) return nullptr;
    return Ref<EncodeJob>(new EncodeJob(std::move(encoder), std::move(out), wanted));
}

void EncodeJob::work() {
    produced_ = 0;
    out_->rewind();
    while (produced_ < wanted_ && out_->room() > 0) {
        const u32 ask = std::min(wanted_ - produced_, out_->room());
        // The encoder writes straight into the buffer, so the position has to be advanced by hand
        // afterwards.
        const u32 n = encoder_->read(out_->data() + out_->position(), ask);
        if (n == 0) break;
        out_->advance(n);
        produced_ += n;
        // A short answer leaves the rest to the next buffer (a chunk that fits it whole).
        if (n < ask) break;
    }
}

Ref<WriteJob> WriteJob::create(Ref<OutStrm> out, const void* data, u32 total) {
    if (!out) return nullptr;
    return Ref<WriteJob>(new WriteJob(std::move(out), data, total));
}

// If the stream takes 4096 of 10000 bytes, the next write starts at byte 4096. A total of 0 writes
// nothing and is not short.
void WriteJob::work() {
    while (written_ < total_) {
        const u32 n = out_->write(data_ + written_, total_ - written_);
        if (n == 0) break;
        written_ += n;
    }
    short_ = written_ < total_;
}
