/*
 * Edits the parts of a file record that files and directories share: the standard information, the
 * names with their link count, and the release of an unlinked record. Changes are made in the
 * record's bytes in memory and reach the disk with record_->write(), which some methods leave to
 * their caller. Times flow from the standard information into each $FILE_NAME and from there into
 * the parent directories' indexes, so the standard information has to be right first.
 */
#include "filesystems/ntfs/driver/NtfsNode.h"

#include "filesystems/LayoutField.h"
#include "filesystems/ntfs/NtfsRecord.h"
#include "filesystems/ntfs/ResidentAttribute.h"
#include "filesystems/ntfs/driver/MFT.h"
#include "filesystems/ntfs/driver/NTFSDirectory.h"
#include "filesystems/ntfs/driver/NtfsNames.h"
#include "filesystems/ntfs/driver/NtfsObjects.h"
#include "runtime/core/Mem.h"

using namespace ntfs;

namespace {

[[nodiscard]] const u8* fileNameValue(const u8* attr) { return attr + loadField(attr, &ResidentHeader::valueOffset); }

// Keeps the low byte of each UTF-16 unit, as the driver's names are 8-bit.
[[nodiscard]] Ref<String> fileNameOf(const u8* value) {
    const u32 n = loadField(value, &FileNameValue::nameLength);
    std::string s(n, '\0');
    for (u32 i = 0; i < n; ++i) s[i] = char(value[sizeof(FileNameValue) + 2 * i]);
    return String::create(s);
}

// Compares whole 16-bit units and is case-sensitive, so a unit above 0xFF is not mistaken for the
// character in its low byte.
[[nodiscard]] bool nameMatches(const u8* value, const Ref<String>& name) {
    const u32 n = loadField(value, &FileNameValue::nameLength);
    if (!name || n != name->length()) return false;
    for (u32 i = 0; i < n; ++i)
        if (nameUnit(value + sizeof(FileNameValue), i) != name->at(i)) return false;
    return true;
}

} // namespace

// Of the system records below 24 the root directory alone may change, since users add entries to
// it; the record itself can still refuse.
bool NtfsNode::modifiable() const { return record_->number() >= kFirstUserRecord || record_->number() == kRecordRoot ? record_->modifiable() : false; }

// Points into the record's bytes, or is null unless the attribute is resident and holds at least
// the 36 bytes of the structure. Callers can then load and store its fields without further
// checks.
u8* NtfsNode::standardValue() const {
    u8* attr = record_->find(kAttrStandardInformation);
    if (!attr || loadField(attr, &ResidentHeader::valueLength) < sizeof(StandardInformationValue) || loadField(attr, &AttributeHeader::nonResident)) return nullptr;
    return attr + loadField(attr, &ResidentHeader::valueOffset);
}

IndexEntryInfo NtfsNode::standardInfo() const {
    IndexEntryInfo info;
    const u8* v = standardValue();
    if (!v) return info;
    info.creationTime = loadField(v, &StandardInformationValue::creationTime);
    info.modificationTime = loadField(v, &StandardInformationValue::modificationTime);
    info.mftChangeTime = loadField(v, &StandardInformationValue::mftChangeTime);
    info.accessTime = loadField(v, &StandardInformationValue::accessTime);
    // The upper half is dropped; addName() sets the directory bit there from isDirectory()
    // instead.
    info.flags = loadField(v, &StandardInformationValue::dosAttributes) & 0xFFFF;
    return info;
}

// Leaves the creation time alone and does not write the record; the caller does that.
void NtfsNode::touch() {
    u8* v = standardValue();
    if (!v) return;
    const u64 now = ntfsTimeNow();
    storeField(v, &StandardInformationValue::modificationTime, now);
    storeField(v, &StandardInformationValue::mftChangeTime, now);
    storeField(v, &StandardInformationValue::accessTime, now);
}

bool NtfsNode::setDosAttribute(u16 bit, bool on) {
    u8* v = standardValue();
    if (!v || !modifiable()) return false;
    u32 word = loadField(v, &StandardInformationValue::dosAttributes);
    // The bit is widened before it is inverted, so clearing 0x0002 masks with 0xFFFFFFFD and keeps
    // the upper 16 bits.
    word = on ? (word | bit) : (word & ~u32(bit));
    storeField(v, &StandardInformationValue::dosAttributes, word);
    return record_->write();
}

// Must come before addName() on a new record, because addName() copies its times from here. The
// record is not written yet.
bool NtfsNode::addStandardInformation(MFTRecord& record) {
    ResidentAttribute si(record.mft().context());
    si.setAttributeId(record.nextInstance());
    const u64 now = ntfsTimeNow();
    u8* v = si.value();
    storeField(v, &StandardInformationValue::creationTime, now);
    storeField(v, &StandardInformationValue::modificationTime, now);
    storeField(v, &StandardInformationValue::mftChangeTime, now);
    storeField(v, &StandardInformationValue::accessTime, now);
    return record.set(kAttrStandardInformation, si.bytes(), MFTRecord::kAppend);
}

bool NtfsNode::addName(const Ref<String>& name, u8 nameSpace, u32 parentRecord, u16 parentSequence) {
    if (!modifiable()) return false;
    FileNameAttribute fn(record_->mft().context(), name);
    // A copy, because the instance, parent, times and sizes still have to be filled in before the
    // attribute goes into the record.
    std::vector<u8> b(fn.bytes(), fn.bytes() + fn.length());
    storeField(b.data(), &AttributeHeader::instance, record_->nextInstance());
    u8* v = b.data() + sizeof(ResidentHeader);
    const IndexEntryInfo si = standardInfo();
    storeField(v, &FileNameValue::parentReference, makeReference(parentRecord, parentSequence));
    storeField(v, &FileNameValue::creationTime, si.creationTime);
    storeField(v, &FileNameValue::modificationTime, si.modificationTime);
    storeField(v, &FileNameValue::mftChangeTime, si.mftChangeTime);
    storeField(v, &FileNameValue::accessTime, si.accessTime);
    storeField(v, &FileNameValue::allocatedSize, allocatedSize());
    storeField(v, &FileNameValue::dataSize, dataSize());
    storeField(v, &FileNameValue::flags, si.flags | (isDirectory() ? kFileNameIsDirectory : 0));
    storeField(v, &FileNameValue::nameSpace, nameSpace);
    if (!record_->set(kAttrFileName, b.data(), MFTRecord::kAppend)) return false;
    // Counted after the attribute is in place, so a record with no room for the name keeps its old
    // link count.
    record_->setLinkCount(u16(record_->linkCount() + 1));
    return record_->write();
}

// Removes the name and, for a Win32 or DOS name, its counterpart under the same parent. The
// counterpart's name goes to partner so that the caller can take it out of the directory index
// too; partner is null when there was none.
bool NtfsNode::removeName(u32 parentRecord, const Ref<String>& name, Ref<String>* partner) {
    *partner = nullptr;
    if (!modifiable()) return false;
    u8 removedSpace = 0;
    bool removed = false;
    for (u32 i = 0; const u8* attr = record_->find(kAttrFileName, i); ++i) {
        const u8* v = fileNameValue(attr);
        if (referenceRecord(loadField(v, &FileNameValue::parentReference)) != parentRecord || !nameMatches(v, name)) continue;
        removedSpace = loadField(v, &FileNameValue::nameSpace);
        removed = record_->remove(kAttrFileName, i);
        break;
    }
    if (!removed) return false;
    // A count that is already 0 stays there instead of wrapping to 65535.
    record_->setLinkCount(record_->linkCount() ? u16(record_->linkCount() - 1) : 0);
    // A Win32 name and its DOS short name are one link in two attributes.
    const u8 partnerSpace = removedSpace == kNameSpaceWin32 ? kNameSpaceDos
                            : removedSpace == kNameSpaceDos ? kNameSpaceWin32
                                                            : 0xFF;
    // Starts over at 0 because the removal above shifts the positions. The partner is known by
    // parent and name space, not by its text, which differs; for other name spaces 0xFF means that
    // there is none.
    for (u32 i = 0; const u8* attr = record_->find(kAttrFileName, i); ++i) {
        const u8* v = fileNameValue(attr);
        if (partnerSpace == 0xFF || referenceRecord(loadField(v, &FileNameValue::parentReference)) != parentRecord || loadField(v, &FileNameValue::nameSpace) != partnerSpace)
            continue;
        const Ref<String> partnerName = fileNameOf(v);
        if (!record_->remove(kAttrFileName, i)) break;  // the partner stays, and so does its link
        *partner = partnerName;
        record_->setLinkCount(record_->linkCount() ? u16(record_->linkCount() - 1) : 0);
        break;
    }
    // One write covers both removals.
    return record_->write();
}

bool NtfsNode::updateParents() {
    IndexEntryInfo info = standardInfo();
    info.dataSize = dataSize();
    info.allocatedSize = allocatedSize();
    bool ok = true;
    // Parents and names are copied out first, so no pointer into the record is needed while it is
    // written and the directories are updated.
    std::vector<std::pair<u32, Ref<String>>> parents;
    for (u32 i = 0; u8* attr = record_->find(kAttrFileName, i); ++i) {
        u8* v = attr + loadField(attr, &ResidentHeader::valueOffset);
        parents.emplace_back(u32(referenceRecord(loadField(v, &FileNameValue::parentReference))), fileNameOf(v));
        // A record that may not change still has its parents collected, and their entries are
        // updated below.
        if (!modifiable()) continue;
        storeTimesAndSizes(v, info);
    }
    if (modifiable()) ok = record_->write();
    for (const auto& [parentRecord, name] : parents) {
        const Ref<NTFSDirectory> parent = objects_->directory(parentRecord);
        info.name = name;
        // The update stands before ok in the chain, so a failure with one parent does not keep the
        // rest from being tried; the result is false if one failed.
        ok = parent && parent->updateInParent(info) && ok;
    }
    return ok;
}

bool NtfsNode::freeIfUnlinked() {
    // False here also means that the record still has links, which is no error.
    if (record_->linkCount() != 0 || !modifiable()) return false;
    const u32 first = loadField(record_->bytes(), &MftRecordHeader::firstAttribute);
    AttributeWalker walker(record_->bytes() + first, record_->mft().recordSize() - first, record_->mft().context());
    // Clusters are freed while the record still holds the run lists that name them; freeing the
    // record comes after.
    walker.freeClusters();
    const bool ok = record_->mft().freeRecord(*record_);
    // The object is dropped even when freeRecord() failed, since its clusters are already given
    // back.
    objects_->forget(number());
    return ok;
}
