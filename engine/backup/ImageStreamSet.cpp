#include "engine/backup/ImageStreamSet.h"

#include <algorithm>

#include "engine/base/Logger.h"
#include "engine/imaging/ExtentListSource.h"
#include "runtime/core/Mem.h"

namespace {
constexpr u32 kSectorBytes = 512;
// Writes to the data files are multiples of this (but the last of a stream).
constexpr u32 kWriteAlign = 4096;
// Room in each half for a chunk's records and the bytes a write left over.
constexpr u32 kChunkRecordRoom = 2 * kWriteAlign;
}

ImageStreamSet::ImageStreamSet(ImageCopyTaskBase& task, Ref<BackupSettings> settings, Ref<BlockBuffer> sourceSlice,
                               const std::vector<Ref<ImageAccessorFactory>>& accessors)
    : task_(task), settings_(std::move(settings)), slice_(std::move(sourceSlice)), accessors_(accessors),
      errorTolerant_(settings_->errorRetryPass()) {
    if (settings_->overlapIo()) pool_ = ThreadPool::create(u32(accessors_.size()));
    // Room for a whole chunk of the slice's size with its records, so that the encoder
    // reads each chunk straight into its place.
    const u32 half = slice_ ? u32(std::min<u64>(slice_->size(), 0x40000000)) + kChunkRecordRoom : 0;
    for (int h = 0; h < 2; ++h) {
        halves_[h].resize(half);
        halfOut_[h] = MemOutStrm::create();
    }
}

ImageStreamSet::~ImageStreamSet() { release(); }

void ImageStreamSet::release() {
    retries_.clear();
    for (const Ref<WriterPort>& port : ports_) port->detach();
    ports_.clear();
    folders_.clear();
    if (pool_) pool_->shutdown();
    pool_.reset();
}

bool ImageStreamSet::openWriters(u64 sectors) {
    const u64 needed = sectors + sectors / 200;
    bool clean = true;
    folders_.assign(accessors_.size(), nullptr);
    for (u32 t = 0; t < accessors_.size(); ++t) {
        // Where the room can be asked before anything is written, a target without it is
        // refused untouched.
        Ref<FSImageAccessorFactory> fs = refCast<FSImageAccessorFactory>(accessors_[t]);
        if (fs && fs->accessor() && fs->accessor()->freeSectors() < needed) {
            Logger::line(kLogError, "Not enough free space on target(s)");
            task_.target(t).resultCode = kResultNoSpace;
            clean = false;
            continue;
        }
        Ref<ImageFolder> folder = accessors_[t] ? accessors_[t]->create(settings_->name(), settings_->compress()) : nullptr;
        if (!folder) {
            task_.target(t).resultCode = kResultTargetFailed;
            clean = false;
            continue;
        }
        if (folder->freeSectors() < needed) {
            Logger::line(kLogError, "Not enough free space on target(s)");
            task_.target(t).resultCode = kResultNoSpace;
            clean = false;
            continue;
        }
        folder->deferCompletion();
        folders_[t] = folder;
    }
    return clean && task_.resultCode() == 0;
}

Ref<BlockStreamEncoder> ImageStreamSet::encoderFor(const Ref<BlockDev>& device, Ref<AreaSource> source, u64 first,
                                                   bool tolerant, bool hold) {
    if (!device || !slice_) return nullptr;
    if (!device->setBuffer(slice_)) {
        Logger::line(kLogError, "The source device refused the transfer buffer");
        return nullptr;
    }
    return BlockStreamEncoder::create(device, std::move(source), first, TransferRegion::of(slice_),
                                      tolerant ? BlockStreamEncoder::kRecordBad : BlockStreamEncoder::kBisect,
                                      hold ? BlockStreamEncoder::EndRecord::Hold : BlockStreamEncoder::EndRecord::Emit);
}

bool ImageStreamSet::addStream(const BackupArea& area) {
    area.source->rewind(true);
    Ref<BlockStreamEncoder> encoder = encoderFor(area.device, area.source, area.first, errorTolerant_, errorTolerant_);
    if (!encoder) return false;
    std::vector<Writer> writers;
    for (u32 t = 0; t < folders_.size(); ++t) {
        Ref<ImageStreamWriter> out = folders_[t] ? folders_[t]->createStream(area.first, area.volume) : nullptr;
        if (!out) {
            task_.target(t).resultCode = kResultTargetFailed;
            folders_[t].reset();
            continue;
        }
        Ref<WriterPort> port = makeRef<WriterPort>(out);
        ports_.push_back(port);
        writers.push_back({t, port});
    }
    if (writers.empty()) return false;
    bool ok = copyStream(encoder, writers);
    const bool retry = ok && errorTolerant_ && !encoder->badRanges().empty();
    if (ok && errorTolerant_ && !retry) {
        // Nothing to read again: the held end record closes the stream now.
        encoder->releaseEnd();
        ok = copyStream(encoder, writers);
    }
    for (Writer& w : writers) {
        w.out().setBlockCount(encoder->blocksEmitted());
        w.out().setHighestBlock(encoder->highestBlock());
    }
    if (retry) {
        retries_.push_back({area.device, encoder->badRanges(), area.first, std::move(writers), encoder->blocksEmitted(),
                            encoder->highestBlock()});
    } else if (ok) {
        for (Writer& w : writers) w.out().markComplete();
    }
    return ok;
}

bool ImageStreamSet::runRetryPass() {
    if (retries_.empty()) return true;
    const u64 savedToCopy = task_.sectorsToCopy(), savedCopied = task_.sectorsCopied();
    task_.setPhase(kImagingRetrying);
    task_.setReadErrors(0);
    u64 failed = 0;
    for (const Retry& r : retries_) failed += r.failed.totalBlocks();
    task_.setSectorsToCopy(failed);
    task_.setSectorsCopied(0);
    bool ok = true;
    for (Retry& r : retries_) {
        if (!ok) break;
        Ref<BlockStreamEncoder> encoder = encoderFor(r.device, ExtentListSource::create(r.failed), r.first, false, false);
        ok = encoder && copyStream(encoder, r.writers);
        if (!encoder) continue;
        for (Writer& w : r.writers) {
            w.out().setBlockCount(r.blockCount + encoder->blocksEmitted());
            w.out().setHighestBlock(std::max(r.highestBlock, encoder->highestBlock()));
            if (ok) w.out().markComplete();
        }
    }
    retries_.clear();
    task_.setSectorsToCopy(savedToCopy);
    task_.setSectorsCopied(savedCopied);
    return ok;
}

void ImageStreamSet::submit(const Ref<ImagingJob>& job) {
    if (pool_) pool_->submit(job);
    else job->run();
}

void ImageStreamSet::account(Writer& w, u32 bytes) {
    const u64 before = w.bytes / kSectorBytes;
    w.bytes += bytes;
    task_.target(w.target).counters.sectorsWritten.fetch_add(w.bytes / kSectorBytes - before);
}

bool ImageStreamSet::finishWrite(Writer& w, Ref<WriteJob>& pending, const u8* data, u32 total) {
    Ref<WriteJob> job = std::move(pending);  // waited for once, here
    job->wait();
    u32 done = job->written();
    account(w, done);
    while (job->isShort()) {
        ImageTargetRecord& r = task_.target(w.target);
        Logger::line(kLogWarning, "Target ", w.target, " took only ", done, " of ", total, " bytes: waiting for resume");
        // Paused before the code shows, so a resume that answers the code finds the
        // task paused.
        task_.pause();
        r.resultCode = kResultWriteShort;
        if (task_.throttle()) return false;
        r.resultCode = 0;
        job = WriteJob::create(w.port, data + done, total - done);
        job->run();
        done += job->written();
        account(w, job->written());
    }
    return true;
}

bool ImageStreamSet::copyStream(const Ref<BlockStreamEncoder>& encoder, std::vector<Writer>& writers) {
    const u64 copiedBase = task_.sectorsCopied(), errorsBase = task_.readErrors();
    const u64 progressBase = encoder->progress(), unreadableBase = encoder->unreadableBlocks();
    const u32 sectorSize = encoder->blockSize() ? encoder->blockSize() : kSectorBytes;
    std::vector<Ref<WriteJob>> pending(writers.size());
    u32 pendingBytes = 0;
    const u8* pendingData = nullptr;
    // Every write still running must end before the halves can be given up.
    auto abandon = [&pending]() {
        for (Ref<WriteJob>& p : pending)
            if (p) p->wait();
        return false;
    };
    auto settle = [&]() {
        for (size_t i = 0; i < writers.size(); ++i)
            if (pending[i] && !finishWrite(writers[i], pending[i], pendingData, pendingBytes)) return false;
        return true;
    };
    auto submitHalf = [&](const u8* data, u32 n) {
        pendingData = data;
        pendingBytes = n;
        for (size_t i = 0; i < writers.size(); ++i) {
            pending[i] = WriteJob::create(writers[i].port, pendingData, n);
            submit(pending[i]);
        }
    };
    // Writes end on a page boundary of the data file: the bytes after the last one wait
    // at the start of the other half, so no write leaves a part of a sector or page
    // that the next one has to complete.
    u32 carry = 0;
    for (int h = 0;; h ^= 1) {
        u8* const half = halves_[h].data();
        const u32 capacity = u32(halves_[h].size()) - carry;
        halfOut_[h]->setBuffer(half + carry, capacity);
        // Encoded on this thread while the workers write the other half: a hand-over that
        // is waited for at once would only cost two wake-ups.
        Ref<EncodeJob> job = EncodeJob::create(encoder, halfOut_[h], capacity);
        job->run();
        if (!settle()) return abandon();
        const u32 n = job->produced();
        const u32 total = carry + n;
        const u32 whole = n == 0 ? total : total - total % kWriteAlign;
        if (whole > 0) submitHalf(half, whole);
        carry = total - whole;
        Mem::copy(halves_[h ^ 1].data(), half + whole, carry);  // that half's writes are done
        task_.setSectorsCopied(copiedBase + encoder->progress() - progressBase);
        task_.setReadErrors(errorsBase + encoder->unreadableBlocks() - unreadableBase);
        task_.setBlockSectors(n / sectorSize);
        task_.countChunk();
        if (task_.throttle()) return abandon();
        if (n == 0) return settle() || abandon();
    }
}
