// Writes an empty FAT32 file system: boot sector and its backup, FSInfo, two FATs, an
// empty root directory with an optional label.
#include "filesystems/fat/FatFormatter.h"

#include <algorithm>
#include <random>

#include "engine/base/Logger.h"
#include "filesystems/fat/FatLayout.h"
#include "filesystems/fat/FatNames.h"
#include "filesystems/fat/FatTime.h"
#include "filesystems/fat/FatVolume.h"
#include "runtime/core/Mem.h"
#include "runtime/core/PMem.h"

namespace {

constexpr u32 kBufferBytes = 0x10000;

struct SizeRow {
    u64 limit;  // volume size in 512-byte units below which the row applies
    u32 sectorsPerCluster;
};

constexpr SizeRow kFat32Table[] = {
    {66600, 0}, {532480, 1}, {16777216, 8}, {33554432, 16}, {67108864, 32}, {~u64(0), 64},
};
constexpr SizeRow kFat16Table[] = {
    {8400, 0}, {32680, 2}, {262144, 4}, {524288, 8}, {1048576, 16}, {2097152, 32}, {4194304, 64},
};

[[nodiscard]] u32 lookup(const SizeRow* rows, size_t n, u64 units, bool* matched) {
    for (size_t i = 0; i < n; ++i) {
        if (units < rows[i].limit) {
            *matched = true;
            return rows[i].sectorsPerCluster;
        }
    }
    *matched = false;
    return 0;
}

// Boot code at the jump target: ask the firmware for the next boot device, then halt.
constexpr u8 kBootStub[] = {0xCD, 0x18, 0xEB, 0xFE};

void buildBootSector(u8* s, const Fat32Layout& l, u32 serial, std::string_view label) {
    FatBootSector bs;
    Mem::fill(&bs, 0, sizeof bs);
    // Jump over the whole FAT32 parameter block to the code behind it.
    bs.bpb.jump[0] = 0xEB;
    bs.bpb.jump[1] = u8(sizeof(FatBootSector) - 2);
    bs.bpb.jump[2] = 0x90;
    Mem::copy(bs.bpb.oemName, "Vantora", 7);
    bs.bpb.bytesPerSector = u16(l.bytesPerSector);
    bs.bpb.sectorsPerCluster = u8(l.sectorsPerCluster);
    bs.bpb.reservedSectors = Fat32Layout::kReservedSectors;
    bs.bpb.fatCount = Fat32Layout::kFatCount;
    bs.bpb.media = 0xF8;
    bs.bpb.sectorsPerTrack = 63;
    bs.bpb.heads = 255;
    bs.bpb.totalSectors32 = l.totalSectors;
    Fat32BootTail& t = bs.fat32;
    t.fatSize32 = l.fatSize;
    t.rootCluster = Fat32Layout::kRootCluster;
    t.fsInfoSector = Fat32Layout::kFsInfoSector;
    t.backupBootSector = Fat32Layout::kBackupBootSector;
    t.driveNumber = 0x80;
    t.bootSignature = 0x29;
    t.serial = serial;
    // Blank padding as in the root's label entry; "NO NAME" marks a volume without one.
    Mem::fill(t.label, ' ', sizeof t.label);
    if (label.empty()) Mem::copy(t.label, "NO NAME", 7);
    else Mem::copy(t.label, label.data(), std::min<size_t>(label.size(), 11));
    Mem::copy(t.fsTypeName, "FAT32   ", 8);
    Mem::copy(s, &bs, sizeof bs);
    Mem::copy(s + sizeof bs, kBootStub, sizeof kBootStub);
    putLe16(s + fat::kBootSignatureOffset, fat::kBootSignature);
}

void buildFsInfo(u8* s, const Fat32Layout& l) {
    FatFsInfo info;
    Mem::fill(&info, 0, sizeof info);
    info.leadSignature = fat::kFsInfoLeadSignature;
    info.structSignature = fat::kFsInfoStructSignature;
    info.freeClusters = l.freeClusters();
    info.nextFree = Fat32Layout::kRootCluster + 1;
    info.trailSignature = fat::kFsInfoTrailSignature;
    Mem::copy(s, &info, sizeof info);
}

void buildLabelEntry(u8* s, std::string_view label) {
    FatDirRecord rec;
    Mem::fill(&rec, 0, sizeof rec);
    Mem::fill(rec.name, ' ', 11);
    Mem::copy(rec.name, label.data(), std::min<size_t>(label.size(), 11));
    rec.attr = FatAttr::kVolumeLabel;
    const FatTimeStamp now = FatTimeStamp::now();
    rec.createTime = now.time;
    rec.writeTime = now.time;
    rec.createDate = now.date;
    rec.accessDate = now.date;
    rec.writeDate = now.date;
    Mem::copy(s, &rec, sizeof rec);
}

// Writes count sectors from the start of the transfer buffer, in pieces that fit it.
[[nodiscard]] bool writeRepeated(BlockDev& dev, u64 first, u64 count, u32 bufferSectors) {
    while (count) {
        const u32 n = u32(std::min<u64>(count, bufferSectors));
        if (dev.writeFromBuffer(first, n, 0) != n) return false;
        first += n;
        count -= n;
    }
    return true;
}

class BufferLoan {
public:
    BufferLoan(BlockDev& dev, Ref<PMem> mem) : dev_(dev), ok_(mem && dev.setBuffer(mem)) {}
    ~BufferLoan() {
        if (ok_) (void)dev_.setBuffer(nullptr);  // answers whether a buffer is set: false now
    }
    bool ok() const noexcept { return ok_; }

private:
    BlockDev& dev_;
    bool ok_;
};

}  // namespace

u32 Fat32Layout::clusterSectors(u64 totalBytes, u32 bytesPerSector, bool fat32) {
    const u64 units = totalBytes / 512;
    bool matched = false;
    if (!fat32) {
        (void)lookup(kFat16Table, std::size(kFat16Table), units, &matched);  // only whether a row matches
        if (matched) return 0;
    }
    const u32 spc512 = lookup(kFat32Table, std::size(kFat32Table), units, &matched);
    if (spc512 == 0) return 0;
    return std::max<u32>(1, spc512 * 512 / bytesPerSector);
}

Fat32Layout Fat32Layout::compute(u64 deviceSectors, u32 bytesPerSector, u32 maxSectors, bool fat32) {
    Fat32Layout l;
    l.bytesPerSector = bytesPerSector;
    if (bytesPerSector < 512 || bytesPerSector > 4096 || (bytesPerSector & (bytesPerSector - 1))) return l;
    const u64 total = std::min<u64>({deviceSectors, maxSectors, 0xFFFFFFFFull});
    l.totalSectors = u32(total);
    l.sectorsPerCluster = clusterSectors(total * bytesPerSector, bytesPerSector, fat32);
    if (l.sectorsPerCluster == 0) return l;
    // The published FAT32 size formula for 32 reserved sectors and two FATs.
    const u64 d = u64(bytesPerSector / 4) * l.sectorsPerCluster + 1;
    l.fatSize = u32((total - kReservedSectors + d - 1) / d);
    const u64 data = total - kReservedSectors - u64(kFatCount) * l.fatSize;
    l.clusterCount = u32(data / l.sectorsPerCluster);
    if (l.clusterCount < 65525) l.sectorsPerCluster = 0;
    return l;
}

bool FatVolume::format(Ref<BlockDev> device, Ref<String> label, bool fat32, u32 maxSectors) {
    if (!device) return false;
    const u32 ss = device->sectorSize();
    const Fat32Layout l = Fat32Layout::compute(device->sectorCount(), ss, maxSectors, fat32);
    if (l.sectorsPerCluster == 0) {
        Logger::line(kLogError, "Volume not suitable for FAT32: ", l.totalSectors, " sectors");
        return false;
    }
    Logger::line(kLogInfo, "Creating PMem, size = ", kBufferBytes);
    Ref<PMem> mem = PMem::create(kBufferBytes);
    BufferLoan loan(*device, mem);
    if (!loan.ok()) return false;
    u8* buf = mem->address();
    const u32 bufferSectors = kBufferBytes / ss;
    std::random_device seed;
    std::mt19937 rng(seed());
    const std::string_view name = sv(label);

    // Reserved area: zeros, then boot sector, FSInfo and the backup boot sector.
    Mem::fill(buf, 0, kBufferBytes);
    if (!writeRepeated(*device, 0, Fat32Layout::kReservedSectors, bufferSectors)) return false;
    buildBootSector(buf, l, u32(rng()), name.substr(0, std::min<size_t>(name.size(), 11)));
    if (device->writeFromBuffer(0, 1, 0) != 1) return false;
    if (device->writeFromBuffer(Fat32Layout::kBackupBootSector, 1, 0) != 1) return false;
    Mem::fill(buf, 0, ss);
    buildFsInfo(buf, l);
    if (device->writeFromBuffer(Fat32Layout::kFsInfoSector, 1, 0) != 1) return false;

    // Both FATs (all but their first sector) and the root cluster: zeros.
    Mem::fill(buf, 0, kBufferBytes);
    for (u32 copy = 0; copy < Fat32Layout::kFatCount; ++copy) {
        const u64 first = Fat32Layout::kReservedSectors + u64(copy) * l.fatSize + 1;
        if (!writeRepeated(*device, first, l.fatSize - 1, bufferSectors)) return false;
    }
    if (!writeRepeated(*device, l.firstDataSector(), l.sectorsPerCluster, bufferSectors)) return false;
    if (!name.empty()) {
        buildLabelEntry(buf, name);
        if (device->writeFromBuffer(l.firstDataSector(), 1, 0) != 1) return false;
        Mem::fill(buf, 0, fat::kDirEntrySize);
    }
    // Entry 0 carries the media byte (0xF8), 1 the end mark, 2 ends the root's chain.
    putLe32(buf, 0x0FFFFFF8);
    putLe32(buf + 4, fat::kFat32End);
    putLe32(buf + 8, fat::kFat32EndMin);
    for (u32 copy = 0; copy < Fat32Layout::kFatCount; ++copy) {
        if (device->writeFromBuffer(Fat32Layout::kReservedSectors + u64(copy) * l.fatSize, 1, 0) != 1) return false;
    }
    return true;
}
