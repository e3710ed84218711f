/*
 * Ties a directory's record to its $I30 index. open builds the index from the record's attributes
 * and create starts with an empty root. A change is made in the index in memory first; storeIndex
 * then copies the index into the record and writes it, and abandon drops the object when that
 * fails. Lookups go straight to the index.
 */
#include "filesystems/ntfs/driver/NTFSDirectory.h"

#include "filesystems/ntfs/driver/MFT.h"
#include "filesystems/ntfs/driver/NtfsObjects.h"

using namespace ntfs;

namespace {

const char* const kIndexName = "$I30";

} // namespace

// Null when the record cannot be loaded, is no directory or has no usable $I30 root. A small
// directory has only the root; the bitmap is used only together with an allocation.
Ref<NTFSDirectory> NTFSDirectory::open(NtfsObjects& objects, u32 number) {
    Ref<MFTRecord> record = MFTRecord::load(objects.mft(), number);
    if (!record || !record->isDirectory()) return nullptr;
    const u8* root = record->findNamed(kAttrIndexRoot, kIndexName, nullptr);
    if (!root) return nullptr;
    const VolumeContext& context = objects.mft().context();
    const u8* allocation = record->findNamed(kAttrIndexAllocation, kIndexName, nullptr);
    const u8* bitmap = record->findNamed(kAttrBitmap, kIndexName, nullptr);
    Ref<DataAttribute> allocationData = allocation ? Ref<DataAttribute>(new DataAttribute(allocation, context)) : nullptr;
    Ref<BitmapAttribute> bits =
        allocation && bitmap ? Ref<BitmapAttribute>(new BitmapAttribute(Ref<DataAttribute>(new DataAttribute(bitmap, context)),
                                                                        false, context))
                             : nullptr;
    Ref<NTFSIndex> index = NTFSIndex::open(root, allocationData, bits, objects.upcase(), context);
    if (!index) {
        objects.mft().note("directory index not usable in record ", number);
        return nullptr;
    }
    return Ref<NTFSDirectory>(new NTFSDirectory(objects, record, index));
}

// The new directory has no $FILE_NAME and no parent yet; addEntry on the parent gives it both.
Ref<NTFSDirectory> NTFSDirectory::create(NtfsObjects& objects) {
    Ref<MFTRecord> record = MFTRecord::create(objects.mft());
    if (!record) return nullptr;
    record->setFlags(kRecordInUse | kRecordDirectory);
    const VolumeContext& context = objects.mft().context();
    const bool made = addStandardInformation(*record);
    const std::vector<u8> root = NTFSIndex::emptyRootAttribute(context.clusterBytes(), record->nextInstance());
    Ref<NTFSIndex> index = NTFSIndex::open(root.data(), nullptr, nullptr, objects.upcase(), context);
    // All steps are checked in one place, so any failure takes the same path and gives the record
    // back.
    if (!made || !index || !record->set(kAttrIndexRoot, root.data(), MFTRecord::kAppend) || !record->write()) {
        (void)objects.mft().freeRecord(*record);  // best-effort undo; null tells the failure
        return nullptr;
    }
    return Ref<NTFSDirectory>(new NTFSDirectory(objects, record, index));
}

bool NTFSDirectory::lookup(const Ref<String>& name, IndexEntryInfo* out) { return index_->lookup(name, out); }
bool NTFSDirectory::lookupIgnoringCase(const Ref<String>& name, IndexEntryInfo* out) {
    return index_->lookupIgnoringCase(name, out);
}
u64 NTFSDirectory::entryCount() { return index_->entryCount(); }
bool NTFSDirectory::entryAt(u64 position, IndexEntryInfo* out) { return index_->entryAt(position, out); }
bool NTFSDirectory::empty() { return !index_->hasKeys(); }

// The index entry is stored before the object's record gets the name. If addName then fails, only
// this directory has to be undone.
bool NTFSDirectory::addEntry(const Ref<String>& name, NtfsNode& object) {
    if (!modifiable() || !object.modifiable()) return false;
    IndexEntryInfo info = object.standardInfo();
    info.name = name;
    info.record = object.number();
    info.sequence = object.sequence();
    info.parentRecord = number();
    info.parentSequence = sequence();
    info.flags |= object.isDirectory() ? kFileNameIsDirectory : 0;
    info.dataSize = object.dataSize();
    info.allocatedSize = object.allocatedSize();
    info.nameSpace = kNameSpacePosix;
    if (!index_->insert(info)) return false;
    if (!storeIndex()) return abandon();
    if (!object.addName(name, kNameSpacePosix, number(), sequence())) {
        // Undo: the entry just stored goes again; an index that keeps it is abandoned.
        if (!index_->delElement(name) || !storeIndex()) return abandon();
        return false;
    }
    return true;
}

// The entry leaves the index in memory first and is stored last, so a DOS or Win32 partner goes in
// the same write. A missing $FILE_NAME is only noted and the removal goes on.
bool NTFSDirectory::removeEntry(const Ref<String>& name, NtfsNode& object) {
    if (!modifiable() || !object.modifiable() || !index_->delElement(name)) return false;
    Ref<String> partner;
    if (!object.removeName(number(), name, &partner))
        objects_->mft().note("no $FILE_NAME for a removed index entry in record ", object.number());
    if (partner) (void)index_->delElement(partner);  // a partner may be indexed or not
    return storeIndex() || abandon();
}

// abandon is reached only when the index was already changed and could not be stored; a missing
// entry just gives false.
bool NTFSDirectory::updateInParent(const IndexEntryInfo& info) {
    return modifiable() && index_->update(info) && (storeIndex() || abandon());
}

// Changes the record in memory only; storeIndex writes it. The root must already exist, while
// allocation and bitmap are replaced or appended.
bool NTFSDirectory::setIndexAttributes() {
    u32 n = MFTRecord::kAppend;
    const std::vector<u8> root = index_->rootAttribute();
    if (!record_->findNamed(kAttrIndexRoot, kIndexName, &n) || !record_->set(kAttrIndexRoot, root.data(), n)) return false;
    if (!index_->large()) return true;
    // Without this reset n would still name the root's attribute, and an absent allocation would
    // overwrite it.
    n = MFTRecord::kAppend;
    (void)record_->findNamed(kAttrIndexAllocation, kIndexName, &n);  // n stays kAppend when absent
    if (!record_->set(kAttrIndexAllocation, index_->allocation()->bytes(), n)) return false;
    n = MFTRecord::kAppend;
    (void)record_->findNamed(kAttrBitmap, kIndexName, &n);  // n stays kAppend when absent
    return record_->set(kAttrBitmap, index_->bitmapAttribute()->bytes(), n);
}

// Tries the index as it is, then once more after moving the root's entries out. If the root holds
// only its end entry, moving would free no room, so it gives up.
bool NTFSDirectory::storeIndex() {
    if (setIndexAttributes() && record_->write()) return true;
    // The root no longer fits the record: its entries move into a block of their own.
    if (index_->rootHoldsOnlyEnd()) return false;
    u16 allocationInstance = 0, bitmapInstance = 0;
    // Instance numbers are drawn from the record only when the allocation and bitmap attributes
    // are about to be added.
    if (!index_->large()) {
        allocationInstance = record_->nextInstance();
        bitmapInstance = record_->nextInstance();
    }
    return index_->makeLarge(allocationInstance, bitmapInstance) && setIndexAttributes() && record_->write();
}

// The result is false in every case, so callers can return it directly, as in storeIndex() ||
// abandon().
bool NTFSDirectory::abandon() {
    objects_->mft().note("directory change could not be stored in record ", number());
    objects_->forget(number());
    return false;
}
