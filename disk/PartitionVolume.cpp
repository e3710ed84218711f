// What a partition tells about itself: its description and, in the main program,
// the volume on it and the pseudo entries for free space and whole disks.
#include "disk/Partition.h"
#include "disk/PartitionTypeNames.h"
#include "disk/VolumeProbe.h"

#if !DISK_ENGINE_BUILD
#include "app/Resources.h"
#endif

DISK_NS_BEGIN

namespace {

// The type as two hexadecimal digits and "h".
std::string hexType(u8 type) { return std::string(sv(String::fromHex(type, 2))) + "h"; }

[[nodiscard]] bool isPseudoType(u8 type) { return PartitionType::isPseudo(type); }

}  // namespace

#if DISK_ENGINE_BUILD

Ref<String> Partition::description() {
    const char* name = PartitionTypeNames::find(entry_.type);
    std::string text = name ? name : "Partition type: " + hexType(entry_.type);
    // The engine's texts are its own and fixed; logs and stored reports show them.
    if (!isExtended() && !isPseudoType(entry_.type)) text += isLogical() ? " logcial partition" : " primary partition";
    if (chsMismatch_) text = "!" + text;
    return str(text);
}

#else

Ref<String> Partition::description() {
    const u8 type = entry_.type;
    const char* name = PartitionTypeNames::find(type);
    std::string text;
    if (!name) text = std::string(sv(uiText(TXT_UNKNOWN_TYPE))) + " " + hexType(type);
    else if (type == PartitionType::kFreeSpace) text = sv(uiText(TXT_FREE_SPACE));
    else if (type == PartitionType::kWholeDisk) text = sv(uiText(TXT_WHOLE_DISK));
    else text = name;
    if (!isExtended() && !isPseudoType(type)) {
        text += " ";
        text += sv(uiText(isLogical() ? TXT_LOGICAL : TXT_PRIMARY));
    }
    return str(text);
}

Ref<String> Partition::typeName(u8 type) {
    if (type == PartitionType::kFreeSpace) return uiText(TXT_FREE_SPACE);
    if (type == PartitionType::kWholeDisk) return uiText(TXT_WHOLE_DISK);
    const char* name = PartitionTypeNames::find(type);
    return str(name ? name : "unknown");
}

Ref<Partition> Partition::createPseudo(const Ref<Disk>& disk, u32 number, u64 first, u64 end, u8 type, bool unallocated) {
    if (!disk || end < first) return nullptr;
    PartitionTableEntry entry{};
    entry.type = type;
    entry.startLba = first > 0xFFFFFFFFu ? kStartPast32Bits : static_cast<u32>(first);
    entry.sectorCount = static_cast<u32>(end - first);
    Ref<Partition> p = Creation::make<Partition>(disk, number, entry, first, end - first, 0, 0, 0, unallocated);
    if (!p) return nullptr;
    p->markPseudo();
    if (type == PartitionType::kSuperFloppy) p->takeVolumeFacts();
    return p;
}

void Partition::takeVolumeFacts() {
    const u8 type = entry_.type;
    // Free space and whole-disk entries hold no volume; an extended entry holds tables.
    if (type == PartitionType::kFreeSpace || type == PartitionType::kWholeDisk || isExtended()) return;
    VolumeFacts facts;
    if (!VolumeProbe::probe(Ref<BlockDev>(this), facts)) return;
    dirty_ = facts.dirty;
    fileSystemName_ = facts.fileSystemName;
    label_ = facts.label;
    writeStatus_ = facts.writeStatus;
    readStatus_ = facts.readStatus;
    freeBytes_ = facts.freeBytes;
}

Ref<String> Partition::label() { return label_; }
Ref<String> Partition::fileSystemName() { return fileSystemName_; }
u32 Partition::writeStatus() { return writeStatus_; }
u32 Partition::readStatus() { return readStatus_; }
u64 Partition::freeBytes() { return freeBytes_; }
bool Partition::isDirty() { return dirty_; }

#endif

DISK_NS_END
