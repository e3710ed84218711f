#pragma once
// The master file table of a mounted volume: $MFT's data and bitmap, $MFTMirr, the cluster
// bitmap, the label and flags of $Volume and the MFT zone; a write-back cache of up to 128
// records (kept with their update sequence removed) and the hand-out of free record
// numbers, growing the MFT by 8 records when its bitmap points past its data.
//
// Every record read is checked ("FILE", a matching update sequence); a damaged record is
// reported and never enters the cache, so it is never written back.
#include <map>
#include <vector>

#include "filesystems/ntfs/driver/BitmapAttribute.h"
#include "filesystems/ntfs/driver/MFTRecord.h"
#include "filesystems/ntfs/driver/NTFSBitmap.h"

class MFT : public virtual Object {
public:
    static constexpr u32 kCacheCapacity = 128;

    MFT(Ref<Storage> storage, u32 recordSize, u64 mftStartSector, u8 sectorsPerCluster, u16 bytesPerSector,
        u64 totalSectors, Ref<CharPrinter> printer);
    ~MFT() override;

    [[nodiscard]] bool valid() const noexcept { return valid_; }
    [[nodiscard]] u32 recordSize() const noexcept { return recordSize_; }
    const Ref<String>& label() const noexcept { return label_; }
    [[nodiscard]] u16 volumeFlags() const noexcept { return volumeFlags_; }
    const VolumeContext& context() const noexcept { return context_; }
    const Ref<NTFSBitmap>& clusterBitmap() const noexcept { return clusterBitmap_; }
    const Ref<CharPrinter>& printer() const noexcept { return context_.printer; }
    // Records the MFT's data holds.
    [[nodiscard]] u64 recordCount() const;

    // quiet: a damaged record is not reported (a free record that is probed).
    [[nodiscard]] bool readRecord(u32 number, u8* out, bool quiet = false);
    [[nodiscard]] bool writeRecord(u32 number, const u8* in);
    // Writes every changed record; false when one could not be written.
    [[nodiscard]] bool flush();
    // The record's bit cleared, its in-use flag cleared and its sequence number moved on
    // (skipping 0), the record written.
    [[nodiscard]] bool freeRecord(MFTRecord& record);
    // A free record number from 24 on, marked used; 0 when there is none.
    [[nodiscard]] u32 getFreeRecNum();

    template <class... Parts>
    void note(const Parts&... parts) const {
        if (!context_.printer) return;
        context_.printer->print("MFT: ");
        (context_.printer->print(parts), ...);
        context_.printer->eol();
    }

private:
    struct CacheEntry {
        u64 lastUse = 0;
        bool dirty = false;
        std::vector<u8> bytes;
    };
    [[nodiscard]] bool open(u64 mftStartSector, u64 totalSectors);
    [[nodiscard]] bool loadVolumeRecord();
    [[nodiscard]] CacheEntry* enter(u32 number);
    [[nodiscard]] bool flushEntry(u32 number, CacheEntry& e);
    [[nodiscard]] bool growData(u64 records);
    [[nodiscard]] bool storeRecordZero();

    Ref<Storage> storage_;
    u32 recordSize_;
    VolumeContext context_;
    Ref<DataAttribute> mftData_;
    Ref<DataAttribute> mirrorData_;
    Ref<BitmapAttribute> mftBitmap_;
    Ref<NTFSBitmap> clusterBitmap_;
    Ref<MFTRecord> record0_;
    std::map<u32, CacheEntry> cache_;
    u64 useCounter_ = 0;
    bool valid_ = false;
    Ref<String> label_;
    u16 volumeFlags_ = 0;
};
