/*
 * Reads the leading sectors that the boot-area checks need and turns their verdict into a type
 * code.
 */
#include "filesystems/VolumeClassifier.h"

#include <cstring>

#include "filesystems/BootAreaChecks.h"

std::vector<u8> readBootArea(const Ref<BlockDev>& device) {
    if (!device) return {};
    const u32 sectorSize = device->sectorSize();
    if (sectorSize == 0) return {};
    // Rounded up to whole sectors: 1228 bytes take 3 sectors of 512 bytes, or 1 of 4096.
    const u32 sectors = (kExtBootAreaBytes + sectorSize - 1) / sectorSize;
    std::vector<u8> buffer(u64(sectors) * sectorSize);
    const u32 got = device->read(0, sectors, buffer.data());
    buffer.resize(u64(got) * sectorSize);
    return buffer;
}

s32 classifyBootArea(const u8* buffer, u32 length) {
    BootAreaInfo info;
    if (!FileSystem::identifyBootArea(buffer, length, &info)) return kFsNone;
    if (info.type != kFsExt2) return s32(info.type);
    ExtSuperblock sb;
    // kFsExt2 comes only from the ext check, which has already required enough bytes for this
    // copy.
    std::memcpy(&sb, buffer + ext::kSuperblockOffset, sizeof sb);
    return (sb.featureCompat & ext::kCompatJournal) ? kFsExt3 : kFsExt2;
}

s32 classifyVolume(const Ref<BlockDev>& device) {
    const std::vector<u8> area = readBootArea(device);
    return classifyBootArea(area.data(), u32(area.size()));
}
