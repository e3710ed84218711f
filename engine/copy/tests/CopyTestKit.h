/*
 * Fills memory devices with known patterns, wraps devices as media, runs a copy task to its end
 * and compares sectors afterwards. ListTask hooks into the real task at two points: its volume
 * probe can answer with a ListAreaSource that serves extents chosen by the test, and its post-copy
 * step is counted and by default goes no further. Two forwarding devices can wrap another device,
 * one altering what is read back and one recording writes. The pattern and read helpers report a
 * short transfer as a non-fatal test failure and carry on.
 */
#pragma once
// Devices, media and task helpers shared by the copy task's tests.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "engine/BlockBuffer.h"
#include "engine/base/Logger.h"
#include "engine/base/tests/LogCapture.h"
#include "engine/copy/MultiSievraTaskSkip.h"
#include "engine/tests/TaskWait.h"
#include "filesystems/BasicFileSystem.h"
#include "runtime/blockdev/BlockDevBase.h"
#include "runtime/blockdev/MemoryBlockDev.h"
#include "runtime/core/Clock.h"
#include "runtime/core/Mem.h"
#include "runtime/io/Stream.h"

namespace copytest {

using LogCapture = EngineLogCapture;

// The lba >> 8 term matters because lba * 13 repeats in a byte after 256 sectors: with i 0 and
// salt 1, sector 0 starts with 1 and sector 256 with 2.
inline u8 patternByte(u64 lba, u32 i, u8 salt) { return u8(lba * 13 + i * 7 + salt + (lba >> 8)); }

// A memory device whose every sector holds its own pattern.
inline Ref<MemoryBlockDev> patterned(u64 sectors, u8 salt = 1) {
    Ref<MemoryBlockDev> d = MemoryBlockDev::create(sectors);
    std::vector<u8> chunk(512 * 64);
    // Works in chunks of 64 sectors with a shorter last one: 100 sectors are written as 64 and
    // then 36.
    for (u64 lba = 0; lba < sectors; lba += 64) {
        const u32 n = u32(std::min<u64>(64, sectors - lba));
        for (u32 s = 0; s < n; ++s)
            for (u32 i = 0; i < 512; ++i) chunk[s * 512 + i] = patternByte(lba + s, i, salt);
        EXPECT_EQ(d->write(lba, n, chunk.data()), n);
    }
    return d;
}

// A count of 0 gives an empty vector without touching the device, so comparisons of empty ranges
// hold.
inline std::vector<u8> readAll(const Ref<BlockDev>& d, u64 first, u64 count) {
    std::vector<u8> out(count * d->sectorSize());
    if (count) {
        EXPECT_EQ(d->read(first, u32(count), out.data()), count);
    }
    return out;
}

// Whether sectors [first, first+count) of a equal sectors [at, at+count) of b.
inline bool sameSectors(const Ref<BlockDev>& a, u64 first, const Ref<BlockDev>& b, u64 at, u64 count) {
    return readAll(a, first, count) == readAll(b, at, count);
}

inline bool allZero(const Ref<BlockDev>& d, u64 first, u64 count) {
    for (u8 b : readAll(d, first, count)) {
        if (b) return false;
    }
    return true;
}

inline Ref<Medium> whole(Ref<BlockDev> d) { return Medium::create(std::move(d), Medium::kWholeDevice, str("disk")); }

// The order of devs sets the target numbers that tests later pass to sectorsWritten and
// targetFailed.
inline Ref<MediumList> media(const std::vector<Ref<BlockDev>>& devs) {
    Ref<MediumList> l = MediumList::create();
    for (const Ref<BlockDev>& d : devs) l->append(whole(d));
    return l;
}

using enginetest::eventually;

// True means that the task ended, not that it succeeded: a run with a failed target also returns
// true, so callers check resultCode as well.
inline bool runToEnd(const Ref<CopyTask>& task, u64 timeoutMs = 20000) {
    task->start();
    return enginetest::waitForEnd(task, timeoutMs);
}

// Extents handed out by a test instead of a file system's.
class ListAreaSource : public BasicFileSystem {
public:
    ListAreaSource(u64 total, std::vector<SectorExtent> extents, u64 shift = 0)
        : total_(total), extents_(std::move(extents)), shift_(shift) {}
    u64 totalSectors() override { return total_; }
    s32 getType() override { return kFsNone; }
    // Serves the extents in the order given, neither sorted nor merged. Without usedOnly the whole
    // volume is one extent with an inclusive end: a total of 100 gives {0, 99} once. After the
    // last one it keeps returning false and the none extent until rewind.
    bool nextUsedExtent(SectorExtent* out) override {
        const std::vector<SectorExtent> all{{0, total_ - 1}};
        const std::vector<SectorExtent>& list = usedOnly_ ? extents_ : all;
        if (next_ >= list.size()) {
            *out = SectorExtent::none();
            return false;
        }
        *out = list[next_++];
        return true;
    }
    // Picks the list as well as restarting it. Until a caller passes true here, nextUsedExtent
    // serves the whole volume.
    void rewind(bool usedOnly) override {
        usedOnly_ = usedOnly;
        next_ = 0;
    }
    u32 getMaxGap() override { return 0; }
    // The argument is dropped, so getMaxGap stays 0 whatever a caller asks for.
    void setMaxGap(u32) override {}
    u64 shiftForSize(u64) override { return shift_; }

private:
    u64 total_;
    std::vector<SectorExtent> extents_;
    u64 shift_;
    bool usedOnly_ = false;
    size_t next_ = 0;
};

// The task with the test's extents for every volume and a counted post-copy step.
class ListTask : public MultiSievraTaskSkip {
public:
    // These go to the base task's constructor, except realPostWork, which ListTask keeps for its
    // own hook.
    struct Options {
        u32 bufferBytes = 0x10000;
        bool errorRetryPass = false;
        bool verify = true;
        bool overlapIo = true;
        Ref<AreaList> areas;
        bool usedOnly = true;
        u32 writeErrorLimit = 0;
        bool wholeDisk = false;
        Ref<PMem> dmaBuffer;
        bool realPostWork = false;  // the task's own post-copy work, not just counted
    };
    // extents null: the real file-system probe.
    static Ref<ListTask> create(Ref<Medium> source, Ref<MediumList> targets, const Options& o,
                                std::function<std::vector<SectorExtent>(u64 volumeSectors)> extents = nullptr) {
        Ref<ListTask> t(new ListTask(std::move(source), std::move(targets), o));
        // Set after construction, so it must be in place before the task starts, because
        // probeVolume reads it.
        t->extents_ = std::move(extents);
        return t;
    }
    // Atomic, so a test can read it whichever thread runs startPostWork.
    std::atomic<int> postWorkRuns{0};
    // Copied into each ListAreaSource when the volume is probed, so a test has to set it before
    // starting the task.
    u64 shift = 0;

protected:
    void startPostWork() override {
        postWorkRuns.fetch_add(1);
        if (realPostWork_) MultiSievraTaskSkip::startPostWork();
    }
    Ref<FileSystem> probeVolume(const Ref<BlockDev>& volume) override {
        if (!extents_) return MultiSievraTaskSkip::probeVolume(volume);
        return Ref<FileSystem>(new ListAreaSource(volume->sectorCount(), extents_(volume->sectorCount()), shift));
    }

private:
    ListTask(Ref<Medium> source, Ref<MediumList> targets, const Options& o)
        : MultiSievraTaskSkip(std::move(source), std::move(targets), o.bufferBytes, o.errorRetryPass, o.verify,
                              o.overlapIo, o.areas, o.usedOnly, o.writeErrorLimit, o.wholeDisk, o.dmaBuffer),
          realPostWork_(o.realPostWork) {}
    std::function<std::vector<SectorExtent>(u64)> extents_;
    bool realPostWork_;
};

// Passes everything through, but hands back one sector altered in every read of it
// (as a target whose medium does not hold what was written).
class AlteringReadDev : public ForwardingBlockDev {
public:
    AlteringReadDev(Ref<BlockDev> inner, u64 lba) : ForwardingBlockDev(std::move(inner)), lba_(lba) {}
    // Keeps its own reference to the buffer because readToBuffer returns just a count; the data to
    // alter lands in this memory.
    bool setBuffer(Ref<PMem> b) override {
        std::lock_guard<std::mutex> g(m_);
        buffer_ = b;
        return inner()->setBuffer(std::move(b));
    }
    u32 readToBuffer(u64 lba, u32 count, u32 offset) override {
        const u32 r = inner()->readToBuffer(lba, count, offset);
        std::lock_guard<std::mutex> g(m_);
        // Compares with r, the sectors really read, so a short read that misses lba_ alters
        // nothing. With lba 64, r 8, lba_ 66 and offset 4096, the byte at 4096 + 2 * 512 = 5120 is
        // flipped.
        if (buffer_ && lba <= lba_ && lba_ < lba + r) buffer_->address()[offset + (lba_ - lba) * 512] ^= 0x5A;
        return r;
    }
    u32 read(u64 lba, u32 count, void* dst) override {
        const u32 r = inner()->read(lba, count, dst);
        if (lba <= lba_ && lba_ < lba + r) static_cast<u8*>(dst)[(lba_ - lba) * 512] ^= 0x5A;
        return r;
    }

private:
    u64 lba_;
    std::mutex m_;
    Ref<PMem> buffer_;
};

// Counts the writes that reach the device and the highest sector asked for.
class WriteCountingDev : public ForwardingBlockDev {
public:
    explicit WriteCountingDev(Ref<BlockDev> inner) : ForwardingBlockDev(std::move(inner)) {}
    u32 write(u64 lba, u32 count, const void* src) override {
        // Noted before the write is passed on, so a failed write counts too. One call counts once
        // whatever its length, and lba is the first sector of the request.
        note(lba);
        return inner()->write(lba, count, src);
    }
    u32 writeFromBuffer(u64 lba, u32 count, u32 offset) override {
        note(lba);
        return inner()->writeFromBuffer(lba, count, offset);
    }
    std::atomic<u64> writes{0};
    std::atomic<u64> highestLba{0};

private:
    void note(u64 lba) {
        writes.fetch_add(1);
        u64 h = highestLba.load();
        // A failed exchange reloads h, so the loop ends once the stored value is at least lba,
        // even when several threads write at once.
        while (lba > h && !highestLba.compare_exchange_weak(h, lba)) {
        }
    }
};

}  // namespace copytest
