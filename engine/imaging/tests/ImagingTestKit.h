#pragma once
// Fixtures of the imaging tests: patterned devices, a sink that keeps every block, a
// structural reading of block streams, and log capture.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/base/Logger.h"
#include "engine/base/tests/LogCapture.h"
#include "engine/imaging/BlockSink.h"
#include "engine/imaging/BlockStreamLayout.h"
#include "engine/imaging/FilterStreams.h"
#include "engine/imaging/TransferRegion.h"
#include "filesystems/FileSystem.h"
#include "runtime/blockdev/MemoryBlockDev.h"
#include "runtime/core/Mem.h"
#include "runtime/core/PMem.h"
#include "runtime/io/Stream.h"

namespace imgtest {

using Bytes = std::vector<u8>;

// The byte pattern of sector lba: no two sectors of a test device look alike.
inline Bytes sectorPattern(u64 lba, u32 sectorSize) {
    Bytes b(sectorSize);
    for (u32 i = 0; i < sectorSize; ++i) b[i] = static_cast<u8>((lba * 131 + i * 7 + (lba >> 8)) ^ (i >> 8));
    putLe64(b.data(), lba);
    return b;
}

inline Ref<MemoryBlockDev> patternedDevice(u64 sectors, u32 sectorSize = 512) {
    Ref<MemoryBlockDev> dev = MemoryBlockDev::create(sectors, sectorSize);
    for (u64 s = 0; s < sectors; ++s) {
        const Bytes b = sectorPattern(s, sectorSize);
        EXPECT_EQ(dev->write(s, 1, b.data()), 1u) << s;
    }
    return dev;
}

// A transfer buffer of capacity bytes given to dev; the region covers all of it.
struct Region {
    Ref<PMem> mem;
    TransferRegion region;
};
inline Region giveBuffer(const Ref<BlockDev>& dev, u32 capacity) {
    Region r;
    r.mem = PMem::create(capacity);
    EXPECT_TRUE(dev->setBuffer(r.mem));
    r.region = TransferRegion::of(r.mem);
    return r;
}

// Keeps every block it is given; refuses after limit blocks until drained. Batched, it
// takes runs of blocks in one call as far as the limit lets it.
class KeepingSink : public BlockSink {
public:
    explicit KeepingSink(u32 blockSize, u32 limit = ~0u) : blockSize_(blockSize), limit_(limit) {}
    bool writeBlock(u64 number, InStrm& in) override {
        if (pending_ >= limit_) return false;
        Bytes b(blockSize_);
        if (in.read(b.data(), blockSize_) != blockSize_) return false;
        order.push_back(number);
        blocks[number] = b;
        ++pending_;
        return true;
    }
    u32 writeBlocks(u64 first, const u8* data, u32 count) override {
        if (!batched) return BlockSink::writeBlocks(first, data, count);
        ++batchCalls;
        const u32 taken = std::min(count, limit_ - std::min(limit_, pending_));
        for (u32 i = 0; i < taken; ++i) {
            order.push_back(first + i);
            blocks[first + i] = Bytes(data + u64(i) * blockSize_, data + u64(i + 1) * blockSize_);
        }
        pending_ += taken;
        return taken;
    }
    u32 blockSize() override { return blockSize_; }
    void drain() { pending_ = 0; }

    bool batched = false;
    u32 batchCalls = 0;
    std::vector<u64> order;
    std::map<u64, Bytes> blocks;

private:
    u32 blockSize_;
    u32 limit_;
    u32 pending_ = 0;
};

// A block stream read record by record (independent of the decoder).
struct StreamItem {
    enum Kind { Sync, Run, End } kind;
    u64 value;  // sync: block number; run: count
};
inline std::vector<StreamItem> parseStream(const Bytes& s, u32 blockSize, bool* ok = nullptr) {
    std::vector<StreamItem> items;
    size_t i = 0;
    bool good = false;
    while (i + 22 <= s.size()) {
        if (Mem::compare(&s[i], "BLOCKS0.0.01", 12) == 0) {
            const u64 block = le64(&s[i + 12]);
            i += 22;
            if (block == ~u64(0)) {
                items.push_back({StreamItem::End, 0});
                good = i == s.size();
                break;
            }
            items.push_back({StreamItem::Sync, block});
            continue;
        }
        const u32 count = le32(&s[i]);
        items.push_back({StreamItem::Run, count});
        i += 4 + u64(count) * blockSize;
    }
    if (ok) *ok = good;
    return items;
}

// An output stream that keeps everything in a byte vector.
class VecOutStrm : public OutStrm {
public:
    u32 write(const void* p, u32 n) override {
        const u8* b = static_cast<const u8*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return n;
    }
    Bytes bytes;
};

// Pulls a whole stream out of an input stream in reads of at most piece bytes.
inline Bytes drain(InStrm& in, u32 piece = 0x10000) {
    Bytes all;
    Bytes buf(piece);
    for (;;) {
        const u32 n = in.read(buf.data(), piece);
        if (n == 0) break;
        all.insert(all.end(), buf.begin(), buf.begin() + n);
    }
    return all;
}

// A fixed list of extents.
class ListSource : public AreaSource {
public:
    explicit ListSource(std::vector<SectorExtent> e) : extents_(std::move(e)) {}
    bool nextUsedExtent(SectorExtent* out) override {
        if (i_ >= extents_.size()) {
            *out = SectorExtent::none();
            return false;
        }
        *out = extents_[i_++];
        return true;
    }
    void rewind(bool) override { i_ = 0; }
    u32 getMaxGap() override { return 0; }
    void setMaxGap(u32) override {}
    u64 shiftForSize(u64) override { return 0; }

private:
    std::vector<SectorExtent> extents_;
    size_t i_ = 0;
};

using LogCapture = EngineLogCapture;

// An input filter that offers at most `window` bytes of a source at once.
class StagedIn : public InFilterBase {
public:
    StagedIn(Bytes src, u32 window) : src_(std::move(src)), window_(window), view_(MemInStrm::create()) {}

protected:
    Ref<MemInStrm> fetch(u32 n) override {
        const u32 k = static_cast<u32>(std::min<size_t>({size_t(n), size_t(window_), src_.size() - pos_}));
        view_->set(src_.data() + pos_, k);
        return view_;
    }
    void drop(u32 n) override { pos_ += n; }

private:
    Bytes src_;
    u32 window_;
    size_t pos_ = 0;
    Ref<MemInStrm> view_;
};

// An output filter over a byte vector with a small staging buffer.
class StagedOut : public OutFilterBase {
public:
    explicit StagedOut(u32 staging, u32 takeAtMost = ~0u) : staging_(MemOutStrm::create(staging)), takeAtMost_(takeAtMost) {}
    Bytes passed;
    int ends = 0;

protected:
    Ref<MemOutStrm> acquire() override {
        staging_->rewind();
        return staging_;
    }
    u32 release(u32 n) override {
        const u32 k = std::min(n, takeAtMost_);
        passed.insert(passed.end(), staging_->data(), staging_->data() + k);
        return k;
    }
    void end() override { ++ends; }

private:
    Ref<MemOutStrm> staging_;
    u32 takeAtMost_;
};

}  // namespace imgtest
