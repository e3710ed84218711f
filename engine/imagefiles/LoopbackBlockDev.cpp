/*
 * Maps sector requests onto numbered part files. The factories choose the file host and the
 * variant; read() and write() then take the lock, cut a request into stretches that stay inside
 * one part and below limit_, and pass them to readStretch() and writeStretch(). These get their
 * file from openPart() and add finished sectors to done. A stretch that answers false ends the
 * request, and the caller learns from the count how far it came. mutex_ guards the one cached part
 * and the sink during requests.
 */
#include "engine/imagefiles/LoopbackBlockDev.h"

#include <cstring>

#include "engine/base/Logger.h"
#include "engine/imagefiles/FatPartFiles.h"
#include "engine/imagefiles/ImageNames.h"
#include "engine/imagefiles/NtfsPartFiles.h"
#include "engine/imagefiles/W32PartFiles.h"

namespace {

[[nodiscard]] bool checkPartBytes(u64 partBytes) {
    // The factories round down to whole sectors, so 1000 bytes give parts of 1 sector. Under 512
    // bytes the result would be 0, and every lba / partSectors_ would divide by zero.
    if (partBytes >= LoopbackBlockDev::kSectorBytes && partBytes / LoopbackBlockDev::kSectorBytes <= 0xFFFFFFFFull)
        return true;
    Logger::line(kLogError, "Loopback device: part size of ", partBytes, " bytes refused");
    return false;
}

}  // namespace

Ref<LoopbackBlockDev> LoopbackBlockDev::createOnFat(Ref<FatVolume> volume, Ref<String> name, u64 partBytes,
                                                    bool writable) {
    Ref<FatPartHost> host = FatPartHost::create(std::move(volume));
    if (!host || !name || !checkPartBytes(partBytes)) return nullptr;
    return Ref<LoopbackBlockDev>(new FatLoopbackBlockDev(host, std::move(name), partBytes / kSectorBytes, writable));
}

Ref<LoopbackBlockDev> LoopbackBlockDev::createOnNtfs(Ref<HandleFileSystem> fs, Ref<String> name, u64 partBytes,
                                                     bool writable, u64 limit) {
    Ref<NtfsPartHost> host = NtfsPartHost::create(std::move(fs));
    if (!host || !name || !checkPartBytes(partBytes)) return nullptr;
    return Ref<LoopbackBlockDev>(
        new NtfsLoopbackBlockDev(host, std::move(name), partBytes / kSectorBytes, writable, limit));
}

Ref<LoopbackBlockDev> LoopbackBlockDev::createOnHost(Ref<W32FileSys> fs, Ref<String> name, u64 partBytes,
                                                     bool writable, u64 limit) {
    Ref<W32PartHost> host = W32PartHost::create(std::move(fs));
    if (!host || !name || !checkPartBytes(partBytes)) return nullptr;
    return Ref<LoopbackBlockDev>(
        new HostLoopbackBlockDev(host, std::move(name), partBytes / kSectorBytes, writable, limit));
}

Ref<LoopbackBlockDev> LoopbackBlockDev::createForMedium(const Ref<BlockDev>& partition, Ref<String> name,
                                                        u64 partBytes, bool writable, NtfsMount ntfsMount) {
    if (!partition) return nullptr;
    // A volume that opens as FAT settles the choice: if createOnFat() then refuses the part size,
    // NTFS is not tried.
    if (Ref<FatVolume> fat = FatVolume::openVolume(partition)) return createOnFat(fat, std::move(name), partBytes, writable);
    if (!ntfsMount) return nullptr;
    Ref<HandleFileSystem> ntfs = ntfsMount(partition);
    return ntfs ? createOnNtfs(ntfs, std::move(name), partBytes, writable, kUnlimited) : nullptr;
}

LoopbackBlockDev::LoopbackBlockDev(Ref<PartFileHost> host, Ref<String> name, u64 partSectors, bool writable, u64 limit,
                                   Behaviour behaviour)
    : host_(std::move(host)), name_(std::move(name)), partSectors_(partSectors), writable_(writable), limit_(limit),
      behaviour_(behaviour) {}

Ref<String> LoopbackBlockDev::controllerText() {
    return str("Virtual non-existing non-functional retarded loopback controller");
}

Ref<String> LoopbackBlockDev::deviceText() { return str("Virtual non-existing non-functional retarded loopback device"); }

void LoopbackBlockDev::setErrorSink(const Ref<CopyErrorSink>& sink) {
    // The same lock as in write(), so the sink does not change in the middle of a request.
    std::lock_guard<std::mutex> g(mutex_);
    sink_ = sink;
}

Ref<String> LoopbackBlockDev::partName(u32 k) const { return imagenames::partName(name_, k); }

Ref<PartFile> LoopbackBlockDev::openPart(u64 k, bool create) {
    // One part stays open between calls, so sequential requests do not reopen it. A part that
    // could not be opened is not remembered: the next call tries again, and a write may create it
    // by then.
    if (current_ && currentPart_ == k) return current_;
    current_ = nullptr;
    currentPart_ = ~u64(0);
    // Part numbers are 32 bits wide; without this check part 0x100000000 would be cast to 0 and
    // reach the first file.
    if (k > 0xFFFFFFFFull) return nullptr;
    Ref<String> path = partName(static_cast<u32>(k));
    // Opened by the device's writable_ even for a read, because a later write may get this same
    // cached part.
    Ref<PartFile> part = host_->open(path, writable_);
    if (!part && create) part = host_->create(path);
    if (part) {
        current_ = part;
        currentPart_ = k;
    }
    return part;
}

// Needs lba < limit_, which both callers check first; otherwise limit_ - lba would wrap. With
// parts of 100 sectors, lba 250 and 80 sectors left, the part allows 50; a limit of 280 cuts that
// to 30. For left > 0 the result is at least 1, so the request loops advance.
u32 LoopbackBlockDev::stretch(u64 lba, u32 left) const {
    const u64 inPart = partSectors_ - lba % partSectors_;
    u64 n = left < inPart ? left : inPart;
    if (limit_ - lba < n) n = limit_ - lba;
    return static_cast<u32>(n);
}

u32 LoopbackBlockDev::read(u64 lba, u32 count, void* dst) {
    std::lock_guard<std::mutex> g(mutex_);
    u8* out = static_cast<u8*>(dst);
    u32 done = 0;
    while (done < count) {
        const u64 s = lba + done;
        if (s >= limit_) break;
        // readStretch() raises done itself, also when it answers false, so a partly read stretch
        // still counts.
        if (!readStretch(s, stretch(s, count - done), out + u64(done) * kSectorBytes, done)) break;
    }
    return done;
}

bool LoopbackBlockDev::readStretch(u64 lba, u32 n, u8* dst, u32& done) {
    const u64 k = lba / partSectors_;
    const u64 position = lba % partSectors_ * kSectorBytes;
    Ref<PartFile> part = openPart(k, false);
    // A missing part counts as an empty file. toRead is then 0 and the loop below never touches
    // the null part.
    const u64 size = part ? part->size() : 0;
    const u64 want = u64(n) * kSectorBytes;
    const u64 present = size > position ? size - position : 0;
    const u64 inFile = present < want ? present : want;
    // Say 8 sectors (4096 bytes) are wanted and 1300 bytes are there. With zeroFillMissing all
    // 1300 are read and 2796 zeros follow. Without it n drops to 2, 1024 bytes are read and the
    // odd 276 are left out.
    if (inFile < want && !behaviour_.zeroFillMissing) {
        // The handle variants end a read at missing data.
        n = static_cast<u32>(inFile / kSectorBytes);
        if (n == 0) return false;
    }
    const u64 toRead = inFile < u64(n) * kSectorBytes ? inFile : u64(n) * kSectorBytes;
    for (u64 got = 0; got < toRead;) {
        const u64 left = toRead - got;
        // A stretch can exceed what the 32-bit count of readAt() holds, so it moves in pieces of
        // at most 0x40000000 bytes, a multiple of the sector size.
        const u32 chunk = left < 0x40000000u ? static_cast<u32>(left) : 0x40000000u;
        const u32 r = part->readAt(position + got, dst + got, chunk);
        got += r;
        if (r < chunk) {
            Logger::line(kLogError, "Loopback device: cannot read ", sv(partName(static_cast<u32>(k))), " at byte ",
                         position + got);
            // Only whole sectors count; bytes of a partly read sector may be in dst but are not
            // reported.
            done += static_cast<u32>(got / kSectorBytes);
            return false;
        }
    }
    // Sectors that were never written (a sparse image) read as zeros.
    std::memset(dst + toRead, 0, u64(n) * kSectorBytes - toRead);
    done += n;
    // want still holds the uncut size, so a read shortened above answers false here, after its
    // sectors were counted.
    return inFile == want || behaviour_.zeroFillMissing;
}

u32 LoopbackBlockDev::write(u64 lba, u32 count, const void* src) {
    if (!writable_) return 0;
    std::lock_guard<std::mutex> g(mutex_);
    const u8* in = static_cast<const u8*>(src);
    u32 done = 0;
    while (done < count) {
        const u64 s = lba + done;
        // Unlike read(), which stops silently at the limit, a write logs it; the error sink is not
        // told.
        if (s >= limit_) {
            Logger::line(kLogError, "Loopback device: write beyond the limit of ", limit_, " sectors");
            break;
        }
        if (!writeStretch(s, stretch(s, count - done), in + u64(done) * kSectorBytes, done)) break;
    }
    return done;
}

bool LoopbackBlockDev::writeStretch(u64 lba, u32 n, const u8* src, u32& done) {
    const u64 k = lba / partSectors_;
    const u64 position = lba % partSectors_ * kSectorBytes;
    // Only writes create parts; a read of a missing part leaves no empty file behind.
    Ref<PartFile> part = openPart(k, true);
    if (!part) {
        Logger::line(kLogError, "Loopback device: cannot open or create ", sv(partName(static_cast<u32>(k))));
        (void)report(static_cast<s32>(kResultTargetFailed));  // fatal: the task stops
        return false;
    }
    // Sectors before the stretch that were never written become zeros.
    while (part->size() < position && !part->setSize(position)) {
        if (!reportShort()) return false;
    }
    const u64 want = u64(n) * kSectorBytes;
    for (u64 put = 0; put < want;) {
        const u64 left = want - put;
        const u32 chunk = left < 0x40000000u ? static_cast<u32>(left) : 0x40000000u;
        const u32 w = part->writeAt(position + put, src + put, chunk);
        put += w;
        // After a true answer the loop goes on behind the bytes already taken: if 1000 of 4096
        // went in, the next write starts at 1000 with 3096. If the sink refuses there, done grows
        // by 1, the only full sector.
        if (w < chunk && !reportShort()) {
            done += static_cast<u32>(put / kSectorBytes);
            return false;
        }
    }
    done += n;
    return true;
}

// The sink is held weakly, so one that is gone answers like a missing one: do not go on. It is
// called while write() holds mutex_, which is not recursive, so it must not call read(), write()
// or setErrorSink() on this device.
bool LoopbackBlockDev::report(s32 code) {
    Ref<CopyErrorSink> sink = sink_.lock();
    return sink && sink->report(code);
}

bool LoopbackBlockDev::reportShort() {
    if (!report(static_cast<s32>(kResultWriteShort))) return false;
    if (behaviour_.clearAfterResume) (void)report(0);  // code 0 only clears the result
    return true;
}

// Opens the parts itself, read-only, and leaves the cached part alone. With parts of 2048 bytes
// and files of 2048, 2048 and 700 bytes the sum is 4 + 4 + 1 = 9 sectors; for wanted = 6 the loop
// ends after the second file and the 8 found are cut to 6.
u64 LoopbackBlockDev::storedSectors(u64 wanted) {
    const u64 partBytes = partSectors_ * kSectorBytes;
    u64 sectors = 0;
    for (u32 k = 0; sectors < wanted; ++k) {
        Ref<PartFile> part = host_->open(partName(k), false);
        if (!part) break;
        const u64 size = part->size();
        sectors += size / kSectorBytes;
        if (size < partBytes) break;
    }
    return std::min(sectors, wanted);
}
