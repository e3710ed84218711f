/*
 * Decides from a volume's first bytes whether they hold a FAT, NTFS or ext volume, and describes
 * it in a BootAreaInfo. Each check copies the bytes into a layout structure, returns false at the
 * first implausible field and writes to out only after its last test, so a refused buffer leaves
 * out unchanged. A null out asks for the verdict alone.
 */
#include "filesystems/BootAreaChecks.h"

#include <cstring>

#include "engine/base/Logger.h"

namespace {

// A power of two has one bit set, so value & (value - 1) gives 0 for 8 but 4 for 6. Zero would
// pass that test as well and is excluded separately; the FAT check later divides by a value
// accepted here.
[[nodiscard]] bool isPowerOfTwoUpTo(u32 value, u32 limit) { return value != 0 && value <= limit && (value & (value - 1)) == 0; }

[[nodiscard]] bool isSectorSize(u32 bytes) { return bytes == 512 || bytes == 1024 || bytes == 2048 || bytes == 4096; }

// count must stay within BootAreaInfo::kMaxVolumeIdBytes, since the copy itself has no bound.
void setVolumeId(BootAreaInfo* out, const void* bytes, u32 count) {
    out->volumeIdCount = count;
    std::memcpy(out->volumeId, bytes, count);
}

// The layout at offset; bytes past length (a check may need only a prefix of the
// structure) read as zero.
template <class T>
T readLayout(const u8* buffer, u32 length, u32 offset = 0) {
    T value;
    std::memset(&value, 0, sizeof(T));
    const u32 room = length > offset ? length - offset : 0;
    std::memcpy(&value, buffer + offset, room < sizeof(T) ? room : sizeof(T));
    return value;
}

} // namespace

[[nodiscard]] bool checkFatBootArea(const u8* buffer, u32 length, BootAreaInfo* out) {
    if (!buffer || length < kFatBootAreaBytes) return false;
    const auto boot = readLayout<FatBootSector>(buffer, length);
    const FatBiosParams& bpb = boot.bpb;
    if (!isSectorSize(bpb.bytesPerSector) || !isPowerOfTwoUpTo(bpb.sectorsPerCluster, 128)) return false;
    if (bpb.reservedSectors == 0 || bpb.fatCount == 0) return false;
    const u64 total = bpb.totalSectors16 != 0 ? bpb.totalSectors16 : bpb.totalSectors32;
    // Root directory entries take 32 bytes each, rounded up to whole sectors. A volume of 2880
    // sectors of 512 bytes with 224 entries, two FATs of 9 sectors and 1 reserved sector has 14
    // root sectors, an overhead of 33 and, at one sector per cluster, 2847 clusters, which makes
    // it FAT12.
    const u64 rootSectors = (u64(bpb.rootEntries) * 32 + bpb.bytesPerSector - 1) / bpb.bytesPerSector;
    const u64 overhead = rootSectors + u64(bpb.fatCount) * bpb.fatSize16 + bpb.reservedSectors;
    // A boot sector whose metadata does not fit its own volume is garbage; an unsigned
    // subtraction would wrap to a huge cluster count and pass as FAT32.
    if (overhead >= total) return false;
    const u64 clusters = (total - overhead) / bpb.sectorsPerCluster;
    if (clusters == 0) return false;
    if (!out) return true;
    // The cluster count alone sets the type: up to 4084 is FAT12, 4085 to 65524 is FAT16, and
    // 65525 or more is FAT32. It must be known before the label and serial are read, because their
    // layout depends on it.
    const bool fat32 = clusters >= 65525;
    out->type = clusters < 4085 ? kFsFat12 : fat32 ? kFsFat32 : kFsFat16;
    out->unitCount = clusters;
    out->freeUnits = 0;
    out->unitBytes = u32(bpb.bytesPerSector) * bpb.sectorsPerCluster;
    if (fat32) {
        out->label = String::create(boot.fat32.label, sizeof boot.fat32.label);
        setVolumeId(out, &boot.fat32.serial, sizeof boot.fat32.serial);
    } else {
        out->label = String::create(boot.fat16.label, sizeof boot.fat16.label);
        setVolumeId(out, &boot.fat16.serial, sizeof boot.fat16.serial);
    }
    return true;
}

[[nodiscard]] bool checkNtfsBootArea(const u8* buffer, u32 length, BootAreaInfo* out) {
    // The check reads up to the end of the volume serial, so it needs all of those bytes.
    if (!buffer || length < kNtfsBootAreaBytes) return false;
    const auto boot = readLayout<NtfsBootSector>(buffer, length);
    if (std::memcmp(boot.oemId, "NTFS    ", 8) != 0) return false;
    if (!isSectorSize(boot.bytesPerSector) || !isPowerOfTwoUpTo(boot.sectorsPerCluster, 128)) return false;
    if (!out) return true;
    out->type = kFsNtfs;
    out->unitCount = boot.totalSectors;
    out->freeUnits = 0;
    // The unit is a sector here, to match unitCount; the cluster size is validated but not
    // reported.
    out->unitBytes = boot.bytesPerSector;
    out->label = String::create();
    setVolumeId(out, &boot.serial, sizeof boot.serial);
    return true;
}

[[nodiscard]] bool checkExtBootArea(const u8* buffer, u32 length, BootAreaInfo* out) {
    if (!buffer || length < kExtBootAreaBytes) return false;
    const auto sb = readLayout<ExtSuperblock>(buffer, length, ext::kSuperblockOffset);
    // Tested before the refusals that log, so a volume without the ext magic is turned down
    // without a warning.
    if (sb.magic != ext::kMagic || sb.revisionLevel != 1) return false;
    if ((sb.featureIncompat & ~(ext::kIncompatFileType | ext::kIncompatRecover)) != 0) {
        Logger::line(kLogWarning, "Refusing to mount ext2/3/4 due to incompatibility flags ", sb.featureIncompat);
        return false;
    }
    // Block sizes above 64 KiB do not exist; a larger shift would be undefined.
    if (sb.logBlockSize > 6) {
        Logger::line(kLogWarning, "Refusing to mount ext2/3/4 with block size code ", sb.logBlockSize);
        return false;
    }
    // Neither of these two conditions refuses the volume; they only leave a warning, even when out
    // is null.
    if (sb.state == ext::kStateErrors) Logger::line(kLogWarning, "Ext2/3/4 unclean");
    if (sb.featureIncompat & ext::kIncompatRecover) Logger::line(kLogWarning, "ext3/4 journal non-empty");
    if (!out) return true;
    out->type = kFsExt2;
    out->unitCount = sb.blocksCount;
    out->freeUnits = sb.freeBlocksCount;
    // Code 0 gives 1024 bytes, 2 gives 4096 and 6, the largest accepted, gives 65536.
    out->unitBytes = 1024u << sb.logBlockSize;
    out->label = String::create(sb.volumeName, sizeof sb.volumeName);
    setVolumeId(out, sb.uuid, sizeof sb.uuid);
    return true;
}
