// The fix-up steps that change the target's partition tables and disk signature.
#include <algorithm>

#include "disk/DiskGeometry.h"
#include "engine/base/Logger.h"
#include "engine/base/WindowBlockDev.h"
#include "engine/copy/MultiSievraTask.h"
#include "engine/mbr/MBRHelperImpl.h"
#include "engine/mbr/PartitionTableSlot.h"
#include "filesystems/FileSystem.h"
#include "filesystems/VolumeClassifier.h"
#include "runtime/core/Sys.h"
#include "runtime/partman/PartitionTableLayout.h"

namespace {

// Disks this large get the LBA-only marker in every CHS field.
constexpr u64 kChsAddressableSectors = 0x1000000;
// Repeated over the bytes of a CHS field, so that a start or end reads FF FF FF.
constexpr u8 kLbaOnlyChs = 0xFF;

std::mt19937 seededGenerator() {
    // The clock alone would give two targets fixed within one millisecond the same
    // signature; the device entropy keeps them apart.
    std::random_device device;
    const u64 tick = Sys::info(0);
    // seed_seq keeps 32 bits of each value, so the 64-bit tick goes in as two halves; passed
    // whole, its upper half would be lost.
    std::seed_seq seed{u32(tick), u32(tick >> 32), device(), device()};
    return std::mt19937(seed);
}

[[nodiscard]] bool refuse(const char* why) {
    Logger::line(kLogWarning, why);
    return false;
}

}  // namespace

// A null targetPartition makes the whole disk the target. The type and size steps refuse without a
// partition, the CHS and signature steps refuse with one, so this argument decides which of them
// can succeed.
MBRHelperImpl::MBRHelperImpl(Ref<Disk> sourceDisk, Ref<Disk> targetDisk, Ref<Partition> sourcePartition,
                             Ref<Partition> targetPartition, CHSLayout layout, VolumeFilesOpener opener)
    : sourceDisk_(std::move(sourceDisk)),
      targetDisk_(std::move(targetDisk)),
      sourcePartition_(std::move(sourcePartition)),
      targetPartition_(std::move(targetPartition)),
      random_(seededGenerator()),
      layout_(layout),
      opener_(std::move(opener)) {
    // openNtfsVolumeFiles is tested because it may be null in a build without NTFS file access.
    // opener_ then stays empty, and patchBcdOn reports an NTFS volume as failed, not as unchanged.
    if (!opener_ && openNtfsVolumeFiles) opener_ = openNtfsVolumeFiles;
}

std::vector<Ref<Partition>> MBRHelperImpl::stepPartitions() const {
    if (targetPartition_) return {targetPartition_};
    std::vector<Ref<Partition>> parts;
    for (u32 i = 0; i < targetDisk_->partitionCount(); ++i) {
        const Ref<Partition> p = targetDisk_->partition(i);
        if (p && (p->isPrimary() || p->isLogical())) parts.push_back(p);
    }
    return parts;
}

Ref<BlockDev> MBRHelperImpl::openVolume(const Ref<Partition>& p) const {
    return WindowBlockDev::create(targetDisk_->blockDev(), true, p->start(), p->sectorCount());
}

bool MBRHelperImpl::adjustPartitionType(u32 type) {
    Logger::line(kLogInfo, "adjustPartitionType; type: ", type);
    if (!targetPartition_) return refuse("adjustPartitionType: the target is no partition");
    // The range is tested before the cast, which would turn 0x107 into the ordinary type 0x07.
    if (type > 0xFF || PartitionType::isPseudo(u8(type))) return refuse("adjustPartitionType: not a partition type");
    PartitionTableSlot slot;
    if (!slot.load(targetDisk_, targetPartition_)) return false;
    // An extended entry points at further tables, a volume entry at a boot sector:
    // turning one into the other would make the table read garbage.
    if (PartitionType::isExtended(slot.entry().type) != PartitionType::isExtended(u8(type)))
        return refuse("adjustPartitionType: extended and volume types are not exchanged");
    slot.entry().type = u8(type);
    return slot.store();
}

// Shrinks in two writes, the table first. If moving the boot sector's copy fails afterwards, the
// result is false although the table already holds the new size.
bool MBRHelperImpl::resizePartition(u64 sectors) {
    Logger::line(kLogInfo, "MBRHelperImpl::resizePartition: ", sectors);
    if (!targetPartition_) return refuse("resizePartition: the target is no partition");
    // The table stores the count in 32 bits, and a size of 0 would make sectors - 1 wrap around
    // below.
    if (sectors == 0 || sectors > 0xFFFFFFFFu) return refuse("resizePartition: size out of range");
    if (layout_.isSet() && !layout_.fitsTable()) return refuse("target CHS layout does not fit a partition table");
    PartitionTableSlot slot;
    if (!slot.load(targetDisk_, targetPartition_)) return false;
    PartitionTableEntry& e = slot.entry();
    if (sectors >= e.sectorCount) return refuse("resizePartition: the partition only shrinks");
    e.sectorCount = u32(sectors);
    if (layout_.isSet() && targetDisk_->sectorCount() < kChsAddressableSectors) {
        const DiskGeometry g{layout_.sectors, layout_.cylinders, layout_.effectiveHeads()};
        // The end is the last sector inside: start 2048 with 1000 sectors ends at 3047. With no
        // layout set, or on a disk at the addressable limit or above, the old end bytes stay.
        Chs::packClamped(e.endChs, targetPartition_->start() + sectors - 1, g);
    }
    if (!slot.store()) return false;
    // NTFS keeps a copy of its boot sector in the partition's last sector: move it to
    // the new last sector.
    std::vector<u8> boot(std::max<size_t>(targetPartition_->sectorSize(), 512));
    if (targetPartition_->read(0, 1, boot.data()) != 1) return refuse("resizePartition: boot sector could not be read");
    if (Mem::compare(boot.data() + 3, "NTFS    ", 8) != 0) return true;
    // Sector numbers count from the partition's start here, so for 1000 sectors the copy goes to
    // sector 999. The copy in the former last sector is left in place.
    if (targetPartition_->write(sectors - 1, 1, boot.data()) != 1)
        return refuse("resizePartition: NTFS backup boot sector could not be written");
    return true;
}

bool MBRHelperImpl::adjustMBRCHS() {
    Logger::line(kLogInfo, "adjustMBRCHS");
    if (targetPartition_) return refuse("adjustMBRCHS: the target is a partition");
    if (!layout_.isSet()) return refuse("target CHS not set");
    if (!layout_.fitsTable()) return refuse("target CHS layout does not fit a partition table");
    if (targetDisk_->isDynamic()) return refuse("adjustMBRCHS: the disk belongs to a dynamic set; left unchanged");
    const bool lbaOnly = targetDisk_->sectorCount() >= kChsAddressableSectors;
    std::vector<Ref<Partition>> parts;
    for (u32 i = 0; i < targetDisk_->partitionCount(); ++i) {
        const Ref<Partition> p = targetDisk_->partition(i);
        const u8 type = p ? p->entry().type : PartitionType::kEmpty;
        if (p && type != PartitionType::kEmpty && !PartitionType::isPseudo(type)) parts.push_back(p);
    }
    // Every table is checked before the first one is written, so a damaged one leaves
    // the disk as it was.
    for (const Ref<Partition>& p : parts) {
        PartitionTableSlot slot;
        if (!slot.load(targetDisk_, p)) return false;
        if (!lbaOnly && p->base() >= 0xFFFFFFFFu) return refuse("part->ptBase() too large");
    }
    for (const Ref<Partition>& p : parts) {
        PartitionTableSlot slot;
        // The table is read again for each partition because primaries share sector 0. Storing a
        // copy loaded in the first pass would bring back the old CHS bytes of entries changed
        // since.
        if (!slot.load(targetDisk_, p)) return false;
        PartitionTableEntry& e = slot.entry();
        if (lbaOnly) {
            Mem::fill(e.startChs, kLbaOnlyChs, sizeof e.startChs);
            Mem::fill(e.endChs, kLbaOnlyChs, sizeof e.endChs);
        } else {
            // The model's starts are absolute already.
            p->setEntryChs(layout_.cylinders, layout_.effectiveHeads(), layout_.sectors, 0);
            // Only the CHS bytes are taken from the model. The start in the sector counts from its
            // own table, so for a logical partition it must stay as it was read.
            const PartitionTableEntry updated = p->entry();
            Mem::copy(e.startChs, updated.startChs, sizeof e.startChs);
            Mem::copy(e.endChs, updated.endChs, sizeof e.endChs);
        }
        if (!slot.store()) return false;
    }
    return true;
}

// Reads a whole sector, at least 512 bytes, so the caller can change four bytes and write the rest
// back intact. The struct copy serves only the signature check.
bool MBRHelperImpl::readMbr(std::vector<u8>& sector) {
    sector.assign(std::max<size_t>(targetDisk_->sectorSize(), sizeof(MasterBootRecord)), 0);
    if (targetDisk_->read(0, 1, sector.data()) != 1) return refuse("Sector 0 of the target could not be read");
    MasterBootRecord mbr;
    Mem::copy(&mbr, sector.data(), sizeof mbr);
    if (mbr.signature != PartitionTableSector::kSignature) return refuse("Invalid partition table");
    return true;
}

// A signature of 0 would make the boot configuration rewrite clear elements instead of pointing
// them at the disk, and the old value would change nothing, so both are drawn again.
u32 MBRHelperImpl::drawSignature(u32 old) {
    std::uniform_int_distribution<u32> draw(0, 0xFFFFFFFFu);
    u32 v = 0;
    while (v == 0 || v == old) v = draw(random_);
    return v;
}

// Pairs the partitions of both disks by their rank in start order and turns each primary pair into
// a rule in byte offsets. With 512-byte sectors, a source start of 2048 and a target start of 4096
// give 1048576 to 2097152.
std::vector<BcdRewrite> MBRHelperImpl::pairedRewrites(u32 oldSignature, u32 newSignature) const {
    std::vector<BcdRewrite> rules;
    if (!sourceDisk_) return rules;
    const std::vector<Ref<Partition>> source = MultiSievraTask::sortPartitionsByStart(sourceDisk_);
    const std::vector<Ref<Partition>> target = MultiSievraTask::sortPartitionsByStart(targetDisk_);
    for (size_t i = 0; i < std::min(source.size(), target.size()); ++i) {
        // A skipped pair still uses up its rank on both disks, so the pairs after it stay aligned.
        if (!source[i]->isPrimary() || !target[i]->isPrimary()) continue;
        rules.push_back(BcdRewrite{oldSignature, newSignature, source[i]->start() * sourceDisk_->sectorSize(),
                                   target[i]->start() * targetDisk_->sectorSize()});
    }
    return rules;
}

BcdStoreResult MBRHelperImpl::patchBcdOn(const Ref<Partition>& p, u32 index, const std::vector<BcdRewrite>& rules) {
    const Ref<BlockDev> volume = openVolume(p);
    if (classifyVolume(volume) != kFsNtfs) return BcdStoreResult::kUnchanged;
    if (!opener_) {
        Logger::line(kLogWarning, "BCD file of partition ", index, " not checked: no NTFS file access in this build");
        return BcdStoreResult::kFailed;
    }
    const Ref<VolumeFiles> files = opener_(StorageWrapper::create(volume, true));
    if (!files) {
        Logger::line(kLogWarning, "BCD file of partition ", index, " not checked: the NTFS volume did not mount");
        return BcdStoreResult::kFailed;
    }
    const BcdStoreResult r = patchBcdStoreElements(files, rules);
    if (r == BcdStoreResult::kChanged) Logger::line(kLogInfo, "Changed BCD file of partition ", index);
    return r;
}

bool MBRHelperImpl::changeMBRWinIDAndBCD() {
    Logger::line(kLogInfo, "MBRHelperImpl::changeMBRWinIDAndBCD");
    if (targetPartition_) return refuse("changeMBRWinIDAndBCD: the target is a partition");
    if (targetDisk_->partitionCount() == 0) return refuse("changeMBRWinIDAndBCD: the target has no partitions");
    std::vector<u8> sector;
    if (!readMbr(sector)) return false;
    const u32 oldSignature = le32(sector.data() + offsetof(MasterBootRecord, diskSignature));
    const u32 newSignature = drawSignature(oldSignature);
    putLe32(sector.data() + offsetof(MasterBootRecord, diskSignature), newSignature);
    // From here on the disk has its new signature, whatever becomes of the boot configuration; a
    // later false means that some volume's store could not be checked or patched.
    if (targetDisk_->write(0, 1, sector.data()) != 1) return refuse("Sector 0 of the target could not be written");
    Logger::line(kLogInfo, "Disk signature changed from ", oldSignature, " to ", newSignature);
    // Each element is rewritten by its partition's pair first, else by the signature alone.
    std::vector<BcdRewrite> rules = pairedRewrites(oldSignature, newSignature);
    // Must come last: an element takes the first rule that matches, so in front this one would
    // catch the elements meant for the pairs and leave them their old offsets.
    rules.push_back(BcdRewrite{oldSignature, newSignature, 0, 0});
    bool bcdDone = true;
    for (u32 i = 0; i < targetDisk_->partitionCount(); ++i) {
        const Ref<Partition> p = targetDisk_->partition(i);
        // A failure is remembered but does not end the loop, so stores on the remaining partitions
        // are still patched.
        if (p && (p->isPrimary() || p->isLogical()) && patchBcdOn(p, i, rules) == BcdStoreResult::kFailed) bcdDone = false;
    }
    return bcdDone;
}
