// The copy and verification passes of the container restore: every planned stream is
// decoded into alternating halves of the transfer buffer; each full run of consecutive
// blocks goes to every target (or is read back from it and compared) while the next
// run is being decoded.
#include <algorithm>

#include "engine/ThreadPool.h"
#include "engine/base/Logger.h"
#include "engine/imaging/FatBlockMapper.h"
#include "engine/imaging/ImagingJobs.h"
#include "engine/restore/ImageRestoreTask.h"
#include "engine/restore/RestoreChunkSink.h"
#include "runtime/core/Mem.h"

namespace {
constexpr u32 kBlockBytes = 512;
}

struct ImageRestoreTask::Pass {
    struct Pending {
        bool active = false;
        u64 first = 0;
        u32 count = 0;
        std::vector<Ref<DeviceTransferJob>> jobs;
    };

    bool verify = false;
    u8* base = nullptr;
    u32 halfBytes = 0;
    Ref<RestoreChunkSink> sink = RestoreChunkSink::create(kBlockBytes);
    u32 half = 0;
    bool mappersReady = false;
    std::vector<Ref<BlockMapper>> mappers;
    Pending pending[2];

    u32 halfOffset(u32 h) const { return h * halfBytes; }
    void bindHalf(u32 h) {
        half = h;
        sink->bind(base + halfOffset(h), halfBytes / kBlockBytes);
    }
};

bool ImageRestoreTask::doCopy() { return runPass(false); }

bool ImageRestoreTask::doVerify() { return runPass(true); }

bool ImageRestoreTask::runPass(bool verify) {
    Ref<ImageFileSet> set = accessor_ ? accessor_->open(settings_->name()) : nullptr;
    if (!set) {
        Logger::line(kLogError, "Couldn't open the image to restore");
        imageFault_ = true;
        return false;
    }
    // A stream that is not there is found before anything is written.
    for (const RestorePlacement& p : plan_.placements) {
        if (set->openStream(p.index)) continue;
        Logger::line(kLogError, "Image stream #", p.index, " cannot be opened: nothing restored");
        imageFault_ = true;
        return false;
    }
    if (settings_->overlapIo()) pool_ = ThreadPool::create(targetCount());
    Pass pass;
    pass.verify = verify;
    pass.base = buffer_->address();
    pass.halfBytes = (per_ / 2) / kBlockBytes * kBlockBytes;
    bool ok = true;
    for (const RestorePlacement& p : plan_.placements) {
        if (cancelled()) break;
        ok = passStream(pass, set, p) && ok;
    }
    if (pool_) pool_->shutdown();
    pool_ = nullptr;
    return ok && !cancelled();
}

bool ImageRestoreTask::passStream(Pass& pass, const Ref<ImageFileSet>& set, const RestorePlacement& p) {
    Ref<ImageStream> in = set->openStream(p.index);
    if (!in) {
        Logger::line(kLogError, "Couldn't open image stream #", p.index);
        imageFault_ = true;
        return false;
    }
    pass.mappers.assign(targetCount(), nullptr);
    pass.mappersReady = false;
    if (p.tail && settings_->resizeToTarget()) {
        for (u32 t = 0; t < targetCount(); ++t) {
            u64 shift = 0;
            if (writers_[t] && plan_.tailShift(plan_.rooms[t].limit, shift)) pass.mappers[t] = ConstBlockMapper::create(shift);
        }
    }
    pass.bindHalf(0);
    Ref<BlockStreamDecoder> decoder = BlockStreamDecoder::create(p.start, pass.sink);
    u64 consumed = 0;
    while (!cancelled()) {
        // Decoded on this thread: the target writes of the other half run meanwhile, and
        // a hand-over to a worker that is waited for at once would only cost two wake-ups.
        Ref<DecodeJob> job = DecodeJob::create(decoder, in);
        job->run();
        consumed += job->consumed();
        if (decoder->damaged()) break;
        if (job->offered() == 0) {
            // The input is over: a block the sink refused last is still held.
            if (pass.sink->count()) flushChunk(pass, p);
            (void)decoder->write(nullptr, 0);  // tells the decoder the input is over; takes nothing
            break;
        }
        const bool refused = job->consumed() < job->offered() && !decoder->ended();
        if (pass.sink->count() && (pass.sink->full() || refused)) {
            flushChunk(pass, p);
        } else if (refused) {
            Logger::line(kLogError, "Image stream #", p.index, ": decoding stalled");
            break;
        }
        if (decoder->ended()) break;
    }
    if (pass.sink->count() && !cancelled()) flushChunk(pass, p);
    settleHalf(pass, 0);
    settleHalf(pass, 1);
    pass.mappers.clear();
    if (cancelled()) return false;
    checkStreamEnd(pass, p, decoder->blocksDecoded(), consumed, decoder->ended(), in->shortfall());
    return !imageFault_;
}

void ImageRestoreTask::checkStreamEnd(const Pass& pass, const RestorePlacement& p, u64 decoded, u64 consumed,
                                      bool ended, bool shortfall) {
    const RestoreStream& s = plan_.streams[p.index];
    if (StreamDescriptor::readWhole(s.blockCount, s.length, s.incomplete, {decoded, consumed, ended, shortfall})) return;
    Logger::line(kLogError, "Image stream #", p.index, " is incomplete: ", decoded, " of ", s.blockCount,
                 " blocks, ", consumed, " of ", s.length, " bytes", ended ? "" : ", no end record");
    if (!pass.verify && decoded < s.blockCount) readErrors_ += s.blockCount - decoded;
    imageFault_ = true;
}

void ImageRestoreTask::prepareMappers(Pass& pass, const RestorePlacement& p, u64 first, const u8* block) {
    pass.mappersReady = true;
    if (!p.growing || !settings_->resizeToTarget()) return;
    if (first != p.start) {
        Logger::line(kLogWarning, "Restored volume does not begin with its boot sector: written unchanged");
        return;
    }
    for (u32 t = 0; t < targetCount(); ++t) {
        if (!writers_[t]) continue;
        const u64 newSize = plan_.grownSize(plan_.rooms[t].limit);
        if (newSize == 0) continue;
        Logger::line(kLogInfo, "New size as calculated by doCopy: ", newSize);
        // Null for anything but a FAT volume that can grow to newSize: written unchanged.
        pass.mappers[t] = FatBlockMapper::create(newSize, p.start, block);
    }
}

void ImageRestoreTask::flushChunk(Pass& pass, const RestorePlacement& p) {
    const u64 first = pass.sink->first();
    const u32 count = pass.sink->count();
    const u32 offset = pass.halfOffset(pass.half);
    if (!pass.mappersReady) prepareMappers(pass, p, first, pass.base + offset);
    blockSectors_ = count;
    if (pass.verify) {
        verifyChunk(pass, first, count, offset);
        pass.bindHalf(pass.half);
    } else {
        Pass::Pending& pending = pass.pending[pass.half];
        pending.active = true;
        pending.first = first;
        pending.count = count;
        pending.jobs.assign(targetCount(), nullptr);
        for (u32 t = 0; t < targetCount(); ++t) {
            if (!writers_[t]) continue;
            // A target given up on a failed write gets none of the rest: counted, not sent.
            if (writeFailed_[t]) target(t).counters.writeErrors += count;
            if (targetFailed(t)) continue;
            pending.jobs[t] = DeviceTransferJob::create(writers_[t], first, count, offset, DeviceTransferJob::kWrite,
                                                        pass.mappers[t]);
            runJob(pending.jobs[t]);
        }
        // The other half is free once its writes are done.
        settleHalf(pass, pass.half ^ 1);
        pass.bindHalf(pass.half ^ 1);
    }
    countChunk();
    (void)throttle();  // the next chunk sees a stop first
}

void ImageRestoreTask::settleHalf(Pass& pass, u32 half) {
    Pass::Pending& pending = pass.pending[half];
    if (!pending.active) return;
    pending.active = false;
    u64 most = 0;
    for (u32 t = 0; t < pending.jobs.size(); ++t) {
        const Ref<DeviceTransferJob>& job = pending.jobs[t];
        if (!job) continue;
        job->wait();
        const u32 written = job->blocksDone();
        TargetCounters& c = target(t).counters;
        c.sectorsWritten += written;
        c.position = pending.first + written;
        if (written < reachable(pass, t, pending.first, pending.count) && !writeFailed_[t]) {
            // A device whose writes fail may take a driver's time-out for every request:
            // the rest of the image would take that long per chunk.
            writeFailed_[t] = true;
            failTarget(t, "a write failed: nothing more is written to it");
        }
        if (written < pending.count) {
            // Sectors past the target's room count as errors too: the target got less than the image.
            Logger::line(kLogError, "Target #", t, ": ", pending.count - written, " sectors not written from ",
                         pending.first + written);
            c.writeErrors += pending.count - written;
        }
        most = std::max<u64>(most, written);
    }
    pending.jobs.clear();
    sectorsCopied_ += most;
}

u32 ImageRestoreTask::reachable(const Pass& pass, u32 t, u64 first, u32 count) const {
    if (pass.mappers[t]) return count;
    const u64 limit = plan_.rooms[t].limit;
    return first >= limit ? 0 : static_cast<u32>(std::min<u64>(count, limit - first));
}

void ImageRestoreTask::verifyChunk(Pass& pass, u64 first, u32 count, u32 offset) {
    std::vector<Ref<DeviceTransferJob>> jobs(targetCount());
    for (u32 t = 0; t < targetCount(); ++t) {
        if (!writers_[t] || targetFailed(t)) continue;
        jobs[t] = DeviceTransferJob::create(writers_[t], first, count, (t + 1) * per_, DeviceTransferJob::kRead,
                                            pass.mappers[t]);
        runJob(jobs[t]);
    }
    const u8* decoded = pass.base + offset;
    for (u32 t = 0; t < targetCount(); ++t) {
        if (!jobs[t]) continue;
        jobs[t]->wait();
        const u32 expected = reachable(pass, t, first, count);
        const u32 back = (t + 1) * per_;
        u64 unreadable = 0;
        std::vector<bool> read(expected, true);
        // A short read-back is read again sector by sector: only the sectors that fail count.
        for (u32 i = jobs[t]->blocksDone(); i < expected; ++i) {
            Ref<DeviceTransferJob> one = DeviceTransferJob::create(writers_[t], first + i, 1, back + i * kBlockBytes,
                                                                   DeviceTransferJob::kRead, pass.mappers[t]);
            one->run();
            if (one->blocksDone() == 1) continue;
            read[i] = false;
            ++unreadable;
        }
        u64 mismatches = 0;
        for (u32 i = 0; i < expected; ++i)
            if (read[i] && Mem::compare(decoded + u64(i) * kBlockBytes, pass.base + back + u64(i) * kBlockBytes,
                                        kBlockBytes) != 0)
                ++mismatches;
        TargetCounters& c = target(t).counters;
        c.verifyMismatches += mismatches;
        c.verifyReadErrors += unreadable;
    }
    sectorsCopied_ += count;
}
