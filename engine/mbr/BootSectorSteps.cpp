// The fix-up steps that change the boot sectors and identifiers of the target's volumes.
#include <vector>

#include "engine/base/Logger.h"
#include "engine/mbr/BootSectorPatcher.h"
#include "engine/mbr/MBRHelperImpl.h"
#include "filesystems/BootAreaChecks.h"
#include "filesystems/FileSystem.h"
#include "filesystems/VolumeClassifier.h"
#include "runtime/partman/PartitionTableLayout.h"

namespace {

[[nodiscard]] bool isFatOrNtfs(s32 type) { return type == kFsFat12 || type == kFsFat16 || type == kFsFat32 || type == kFsNtfs; }

// Group descriptor and metadata checksums are seeded from the ext UUID: a new UUID
// would make every checksum wrong.
[[nodiscard]] bool extChecksumsFollowUuid(const Ref<BlockDev>& volume) {
    const std::vector<u8> area = readBootArea(volume);
    // An area that is too short, or one without the ext magic, answers false, and changeVolumeId()
    // then goes on to the identifier.
    if (area.size() < kExtBootAreaBytes) return false;
    const u8* sb = area.data() + ext::kSuperblockOffset;
    if (le16(sb + offsetof(ExtSuperblock, magic)) != ext::kMagic) return false;
    const u32 roCompat = le32(sb + offsetof(ExtSuperblock, featureRoCompat));
    return (roCompat & (ext::kRoCompatGdtCsum | ext::kRoCompatMetadataCsum)) != 0;
}

}  // namespace

bool MBRHelperImpl::adjustBSOffset() {
    Logger::line(kLogInfo, "adjustBSOffset");
    if (!targetPartition_) {
        Logger::line(kLogWarning, "adjustBSOffset: the target is no partition");
        return false;
    }
    const Ref<BlockDev> volume = openVolume(targetPartition_);
    if (!isFatOrNtfs(BootSectorPatcher::volumeType(volume))) {
        Logger::line(kLogWarning, "adjustBSOffset: the partition holds no FAT or NTFS volume");
        return false;
    }
    // hiddenSectors counts the disk sectors ahead of the volume, so it has to equal the
    // partition's start; a volume copied to another place still carries its former start. patch()
    // brings the same value into the backup copy.
    const u32 start = u32(targetPartition_->start());
    return BootSectorPatcher::patch(volume, [start](PartitionBootSector& b) {
        b.fat.bpb.hiddenSectors = start;
        return true;
    });
}

bool MBRHelperImpl::patchLBA() {
    Logger::line(kLogInfo, "patchLBA");
    bool any = false;
    for (const Ref<Partition>& p : stepPartitions()) {
        // The call stands left of the ||, so each partition is patched even after an earlier one
        // succeeded; with the operands swapped the first success would skip the rest.
        any = BootSectorPatcher::patch(openVolume(p), [](PartitionBootSector& b) {
                  // Only a boot sector with exactly these bytes is changed. A refusal on sector 0
                  // makes patch() return false before it reaches the backup.
                  if (Mem::compare(b.geometryJump, PartitionBootSector::kGeometryJump, sizeof b.geometryJump) != 0)
                      return false;
                  Mem::fill(b.geometryJump, PartitionBootSector::kNoOperation, sizeof b.geometryJump);
                  return true;
              }) || any;
    }
    return any;
}

bool MBRHelperImpl::adjustBSCHS() {
    Logger::line(kLogInfo, "adjustBSCHS");
    bool any = false;
    for (const Ref<Partition>& p : stepPartitions()) {
        const Ref<BlockDev> volume = openVolume(p);
        if (!isFatOrNtfs(BootSectorPatcher::volumeType(volume))) continue;
        // Tested inside the loop, so the warning appears once for each FAT or NTFS partition and a
        // target without such volumes logs nothing.
        if (!layout_.isSet()) {
            Logger::line(kLogWarning, "target CHS layout not set");
            continue;
        }
        const u16 sectors = u16(layout_.sectors);
        // The boot sector gets the translated heads, not the stored ones: 4096 cylinders with 16
        // heads in shifted mode give 64, since two halvings bring the cylinders to 1024.
        const u16 heads = u16(layout_.effectiveHeads());
        any = BootSectorPatcher::patch(volume, [sectors, heads](PartitionBootSector& b) {
                  b.fat.bpb.sectorsPerTrack = sectors;
                  b.fat.bpb.heads = heads;
                  return true;
              }) || any;
    }
    return any;
}

bool MBRHelperImpl::changeVolumeId(const Ref<Partition>& p, u32 diskSignature) {
    const Ref<BlockDev> volume = openVolume(p);
    // Old signature 0 and old offset 0 match any partition element, so all of them come to name
    // diskSignature; new offset 0 keeps their offsets.
    const std::vector<BcdRewrite> rules{BcdRewrite{0, diskSignature, 0, 0}};
    // A failure here is only logged. The return value speaks for the volume identifier alone, and
    // a volume that keeps its UUID below has had its boot configuration handled by then.
    if (patchBcdOn(p, p->number(), rules) == BcdStoreResult::kFailed)
        Logger::line(kLogWarning, "BCD file of partition ", p->number(), " still names the disk it was copied from");
    if (extChecksumsFollowUuid(volume)) {
        Logger::line(kLogWarning, "changeTargetVolumeID: partition ", p->number(),
                     " keeps its UUID: its ext checksums are seeded from it");
        return false;
    }
    const Ref<FileSystem> fs = FileSystem::probe(volume);
    const u32 size = fs->volumeIdSize();
    if (size == 0) {
        Logger::line(kLogWarning, "changeTargetVolumeID: partition ", p->number(), " has no volume identifier to change");
        return false;
    }
    // Drawn as u32 and narrowed afterwards, because the standard does not allow
    // uniform_int_distribution with 8-bit types.
    std::uniform_int_distribution<u32> draw(0, 0xFF);
    std::vector<u8> id(size);
    for (u8& b : id) b = u8(draw(random_));
    if (!fs->setVolumeId(id.data(), size)) {
        Logger::line(kLogWarning, "changeTargetVolumeID: the identifier of partition ", p->number(), " was not changed");
        return false;
    }
    return true;
}

bool MBRHelperImpl::changeTargetVolumeID() {
    Logger::line(kLogInfo, "changeTargetVolumeID");
    std::vector<u8> sector;
    if (!readMbr(sector)) return false;
    // Read from the disk at this moment, so the boot configuration follows whatever signature the
    // target's sector 0 holds now.
    const u32 signature = le32(sector.data() + offsetof(MasterBootRecord, diskSignature));
    Logger::line(kLogInfo, "Changing volume ID to ", signature);
    bool any = false;
    // changeVolumeId() stands left of the || so that it runs for each partition; the step counts
    // as done when at least one identifier was changed.
    for (const Ref<Partition>& p : stepPartitions()) any = changeVolumeId(p, signature) || any;
    return any;
}
