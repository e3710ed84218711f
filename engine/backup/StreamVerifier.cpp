/*
 * Checks a stored stream by decoding it piece by piece into a sink that compares each block with
 * the source sector of the same number. The sink adds its counts to the StreamCheck that verify
 * returns, while the decode loop fills in how the stream ended. Differences and unreadable source
 * sectors are only counted; they do not stop the decode.
 */
#include "engine/backup/StreamVerifier.h"

#include <algorithm>

#include "engine/imaging/BlockStreamDecoder.h"
#include "engine/imaging/ImagingJobs.h"
#include "runtime/core/Mem.h"

namespace {

constexpr u32 kImageBlockBytes = 512;

// A window of source sectors with the ones that failed to read marked.
class SourceCache {
public:
    SourceCache(Ref<BlockDev> device, u32 capacity)
        : device_(std::move(device)), sectorSize_(device_->sectorSize()), capacity_(std::max<u32>(capacity, 1)),
          data_(size_t(capacity_) * sectorSize_), good_(capacity_) {}

    // The sector's bytes; null when it does not read (or lies past the end).
    const u8* sector(u64 lba) {
        // The window starts at the sector asked for, so ascending requests cost one load per
        // window, while a step backwards loads again.
        if (first_ == kNone || lba < first_ || lba - first_ >= count_) load(lba);
        if (lba < first_ || lba - first_ >= count_ || !good_[lba - first_]) return nullptr;
        return data_.data() + (lba - first_) * sectorSize_;
    }
    u32 sectorSize() const noexcept { return sectorSize_; }

private:
    static constexpr u64 kNone = ~u64(0);

    void load(u64 lba) {
        const u64 total = device_->sectorCount();
        first_ = lba;
        // Cut at the device's end: with capacity 128 and 1050 sectors, load(1000) gives 50. Past
        // the end the count is 0, which makes sector() return null.
        count_ = lba < total ? u32(std::min<u64>(capacity_, total - lba)) : 0;
        if (count_ == 0) return;
        if (device_->read(lba, count_, data_.data()) == count_) {
            std::fill(good_.begin(), good_.begin() + count_, true);
            return;
        }
        // One bad sector fails the whole read, so each is read again into its own slot and marked
        // separately.
        for (u32 i = 0; i < count_; ++i) good_[i] = device_->read(lba + i, 1, data_.data() + size_t(i) * sectorSize_) == 1;
    }

    // Declaration order matters here: data_ and good_ are sized from the members initialized
    // before them.
    Ref<BlockDev> device_;
    u32 sectorSize_;
    u32 capacity_;
    std::vector<u8> data_;
    std::vector<bool> good_;
    u64 first_ = kNone;
    u32 count_ = 0;
};

class CompareSink : public BlockSink {
public:
    CompareSink(SourceCache& cache, StreamCheck& check) : cache_(cache), check_(check), block_(cache.sectorSize()) {}

    bool writeBlock(u64 number, InStrm& in) override {
        // A read may return less than asked, so the block is gathered in parts. If input ends
        // early, the block fails uncounted.
        for (u32 got = 0; got < block_.size();) {
            const u32 n = in.read(block_.data() + got, u32(block_.size()) - got);
            if (n == 0) return false;
            got += n;
        }
        ++check_.delivered;
        const u8* src = cache_.sector(number);
        if (!src) ++check_.sourceFailures;
        else if (Mem::compare(src, block_.data(), block_.size()) != 0) ++check_.mismatches;
        // True even after a mismatch, so the remaining blocks are still compared.
        return true;
    }
    u32 blockSize() override { return cache_.sectorSize(); }

private:
    SourceCache& cache_;
    StreamCheck& check_;
    std::vector<u8> block_;
};

}  // namespace

StreamVerifier::StreamVerifier(Ref<BlockDev> source, u32 chunkSectors)
    : source_(std::move(source)), chunkSectors_(std::max<u32>(chunkSectors, 1)) {}

StreamCheck StreamVerifier::verify(const Ref<ImageStream>& stream, u64 first,
                                   const std::function<bool(const StreamCheck&)>& progress) {
    StreamCheck check;
    // The restore decodes 512-byte blocks: a stream of other blocks never verifies.
    if (!stream || !source_ || source_->sectorSize() != kImageBlockBytes) {
        check.damaged = true;
        return check;
    }
    SourceCache cache(source_, chunkSectors_);
    // The sink keeps references to cache and check, so both must outlive the decoder.
    Ref<BlockStreamDecoder> decoder = BlockStreamDecoder::create(first, makeRef<CompareSink>(cache, check));
    if (!decoder) {
        check.damaged = true;
        return check;
    }
    for (;;) {
        Ref<DecodeJob> job = DecodeJob::create(decoder, stream);
        job->run();
        check.readout.bytes += job->consumed();
        check.ended = decoder->ended();
        check.damaged = decoder->damaged();
        // Tested before the callback, so a stream that has just ended can't also be reported as
        // stopped.
        if (check.ended || check.damaged || job->offered() == 0) break;
        if (progress && progress(check)) {
            check.stopped = true;
            break;
        }
    }
    // A stream that stops before its end record is damaged too.
    if (!check.ended && !check.stopped) check.damaged = true;
    check.readout.blocks = check.delivered;
    // Reaching the end record isn't enough: a damaged stream is not reported as ended in the
    // readout.
    check.readout.ended = check.ended && !check.damaged;
    check.readout.shortfall = stream->shortfall();
    return check;
}
