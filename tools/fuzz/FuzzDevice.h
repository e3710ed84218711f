#pragma once
// The block device that the fuzz targets read volumes from, built from the fuzz input.
//
// Input layout (little-endian):
//   u32 sector count (1 .. kMaxSectors), u32 flags (bit 0: 4096-byte sectors)
//   then pieces: u32 first sector, u16 sector count, u8 mode, u8 fill byte;
//     mode bit 0 set: the piece's sectors follow as data (shortened to what the input
//     holds); clear: every byte of its sectors is the fill byte.
// Sectors no piece covers read as zeros, so a large volume with few written sectors fits
// in a small input (tools/fuzz/pack-image.py turns an image into this form).
//
// Every transfer is checked: the sectors must lie on the device (requests running past
// the end are clipped, as the interface says), buffer transfers must lie inside the
// bound buffer, and the destination receives exactly the sectors answered. The number
// of requests is bounded, so a parser that loops for ever stops the run; a write aborts
// the run, since every target only reads its source.
//
// Header-only, so that the regression tests of the modules replay stored inputs through
// the same device.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "runtime/blockdev/BlockDev.h"
#include "runtime/core/Mem.h"
#include "runtime/core/PMem.h"

// Stops the run with a message (a finding of the fuzzer).
[[noreturn]] void fuzzFail(const char* what);

class FuzzDevice : public BlockDev {
public:
    static constexpr u64 kMaxSectors = u64(1) << 24;
    static constexpr u64 kMaxRequests = 200000;

    // Null when the input is too short for the header.
    static Ref<FuzzDevice> create(const u8* data, size_t size);

    u32 sectorSize() override { return sectorSize_; }
    u64 sectorCount() override { return sectors_; }
    u32 readToBuffer(u64 lba, u32 count, u32 offset) override;
    u32 read(u64 lba, u32 count, void* dst) override;
    u32 writeFromBuffer(u64 lba, u32 count, u32 offset) override;
    u32 write(u64 lba, u32 count, const void* src) override;
    bool setBuffer(Ref<PMem> buffer) override;
    Ref<String> controllerText() override { return String::create(); }
    Ref<String> channelText() override { return String::create(); }
    Ref<String> deviceText() override { return str("fuzz"); }
    Ref<String> unitText() override { return String::create(); }
    Ref<String> model() override { return String::create(); }
    Ref<String> serial() override { return String::create(); }
    Ref<String> vendor() override { return String::create(); }
    Ref<String> revision() override { return String::create(); }
    u32 supportedOptions() override { return 0; }
    u32 options() override { return 0; }
    u32 setOptions(u32) override { return 0; }
    u32 cacheSize() override { return 0; }
    u32 auxFlag() override { return 0; }

    u64 requests() const noexcept { return requests_; }

private:
    struct Piece {
        u64 count = 0;
        const u8* data = nullptr; // null: filled with fill
        u8 fill = 0;
    };
    FuzzDevice(u32 sectorSize, u64 sectors) : sectorSize_(sectorSize), sectors_(sectors) {}
    void countRequest();
    void readSector(u64 lba, u8* out) const;

    u32 sectorSize_;
    u64 sectors_;
    u64 requests_ = 0;
    std::map<u64, Piece> pieces_;
    Ref<PMem> buffer_;
};



inline void fuzzFail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline Ref<FuzzDevice> FuzzDevice::create(const u8* data, size_t size) {
    constexpr size_t kHeader = 8, kPieceHeader = 8;
    if (size < kHeader) return nullptr;
    u64 sectors = le32(data);
    if (sectors == 0) sectors = 1;
    if (sectors > kMaxSectors) sectors = kMaxSectors;
    const u32 sectorSize = (le32(data + 4) & 1) ? 4096 : 512;
    Ref<FuzzDevice> dev(new FuzzDevice(sectorSize, sectors));
    size_t at = kHeader;
    while (at + kPieceHeader <= size) {
        const u64 first = le32(data + at);
        Piece p;
        p.count = le16(data + at + 4);
        const bool literal = data[at + 6] & 1;
        p.fill = data[at + 7];
        at += kPieceHeader;
        if (literal) {
            const u64 room = (size - at) / sectorSize;
            if (p.count > room) p.count = room;
            p.data = data + at;
            at += p.count * sectorSize;
        }
        if (p.count > 0) dev->pieces_[first] = p;
        if (literal && p.count == 0) break;
    }
    return dev;
}

inline void FuzzDevice::countRequest() {
    if (++requests_ > kMaxRequests) fuzzFail("too many I/O requests (endless loop?)");
}

inline void FuzzDevice::readSector(u64 lba, u8* out) const {
    auto it = pieces_.upper_bound(lba);
    if (it != pieces_.begin()) {
        --it;
        const Piece& p = it->second;
        if (lba - it->first < p.count) {
            if (p.data) Mem::copy(out, p.data + (lba - it->first) * sectorSize_, sectorSize_);
            else Mem::fill(out, p.fill, sectorSize_);
            return;
        }
    }
    Mem::fill(out, 0, sectorSize_);
}

inline u32 FuzzDevice::read(u64 lba, u32 count, void* dst) {
    countRequest();
    const u32 n = BlockDev::clip(lba, count, sectors_);
    if (n && !dst) fuzzFail("read into a null buffer");
    u8* out = static_cast<u8*>(dst);
    for (u32 i = 0; i < n; ++i) readSector(lba + i, out + u64(i) * sectorSize_);
    return n;
}

inline u32 FuzzDevice::readToBuffer(u64 lba, u32 count, u32 offset) {
    const u32 n = BlockDev::clip(lba, count, sectors_);
    if (n == 0) {
        countRequest();
        return 0;
    }
    if (!buffer_ || !buffer_->contains(offset, u64(n) * sectorSize_)) {
        countRequest();
        return 0;
    }
    return read(lba, n, buffer_->address() + offset);
}

inline u32 FuzzDevice::write(u64, u32, const void*) { fuzzFail("write to the source device"); }
inline u32 FuzzDevice::writeFromBuffer(u64, u32, u32) { fuzzFail("write to the source device"); }

inline bool FuzzDevice::setBuffer(Ref<PMem> buffer) {
    buffer_ = std::move(buffer);
    return true;
}
