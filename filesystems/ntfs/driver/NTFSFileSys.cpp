/*
 * Serves file operations by handle on one NTFS volume. open walks the path, enters a HandleEntry
 * in handles_ and locks it; later calls look the entry up and fetch the current file or directory
 * object by record number from objects(). objects() gives null while the volume is absent or
 * dirty, and operations on files and directories then fail with 0, false, null or a negative code.
 * Writes and size changes only mark the entry as changed; close then brings the parents' index
 * entries up to date.
 */
#include "filesystems/ntfs/driver/NTFSFileSys.h"

#include "filesystems/LayoutField.h"
#include "filesystems/ntfs/driver/NtfsFileInfo.h"
#include "filesystems/ntfs/driver/NtfsNames.h"
#include "runtime/core/Mem.h"
#include "runtime/io/StdIO.h"

using namespace ntfs;

namespace {

// Limits both the components of a path and the climb in within, which therefore ends even if
// parent references form a loop.
constexpr u32 kMaxPathDepth = 64;

// The path with one trailing "/" dropped and a doubled leading "/" counted once.
std::string trimPath(std::string_view p) {
    // "//docs/a/" becomes "/docs/a", and both "/" and "//" become "/".
    std::string s(p);
    if (s.size() > 1 && s.back() == '/') s.pop_back();
    if (s.size() > 1 && s[1] == '/') s.erase(0, 1);
    return s;
}

[[nodiscard]] u32 kindOf(const IndexEntryInfo& e) {
    return e.flags & kFileNameIsDirectory ? HandleFileSystem::kDirectory : HandleFileSystem::kFile;
}

} // namespace

NTFSFileSys::NTFSFileSys(Ref<Storage> storage) : storage_(std::move(storage)) { createVolume(); }

// The entries hold file and directory objects of the volume, so they are released before it.
NTFSFileSys::~NTFSFileSys() {
    handles_.clear();
    volume_ = nullptr;
}

// Without storage created_ stays false, and ensureMounted tries again on its next call.
void NTFSFileSys::createVolume() {
    if (!storage_) return;
    volume_ = Ref<NTFSVolume>(new NTFSVolume(storage_, StdIO::stdOutPrinter()));
    created_ = true;
}

bool NTFSFileSys::ensureMounted() {
    if (!created_) createVolume();
    return created_ && volume_ && volume_->checkMount() && volume_->objects();
}

bool NTFSFileSys::isDirty() {
    if (!volume_) return false;
    (void)volume_->checkMount();  // a mount that fails leaves the volume dirty
    return volume_->dirty();
}

bool NTFSFileSys::writable() { return ensureMounted() && volume_->writable(); }

Ref<String> NTFSFileSys::getLabel() { return volume_ ? volume_->label() : String::create(); }

// The volume keeps ownership. A non-null result also means volume_ is set, which lets callers use
// volume_ without a test of their own.
NtfsObjects* NTFSFileSys::objects() { return volume_ && !volume_->dirty() ? volume_->objects() : nullptr; }

// The root is its own parent, so parentRecord is a valid directory for every directory handle.
u32 NTFSFileSys::addRoot(const Ref<String>& path) {
    HandleEntry e;
    e.kind = kDirectory;
    e.name = String::create("/");
    e.path = String::create("/");
    e.record = kRecordRoot;
    e.parentRecord = kRecordRoot;
    (void)path;
    const u32 handle = handles_.add(std::move(e));
    if (HandleEntry* entry = handles_.lookup(handle)) (void)handles_.lockExclusive(*entry);  // as any directory
    return handle;
}

// Returns 0 for every failure. For "/docs/a.txt" the first round finds docs in the root and the
// second a.txt in docs, leaving parent at the record of docs and current at that of a.txt.
u32 NTFSFileSys::open(const Ref<String>& path, u32 kind, bool write) {
    if (kind == kVolume) return kVolumeHandle;
    NtfsObjects* objs = objects();
    if (!objs || !path || (write && !volume_->writable())) return 0;
    const std::string trimmed = trimPath(path->view());
    if (trimmed.size() < 2) return addRoot(path);
    if (trimmed.find('/') == std::string::npos) return 0;
    u32 current = kRecordRoot, parent = kRecordRoot;
    IndexEntryInfo found;
    std::string_view rest = trimmed;
    for (u32 depth = 0; !rest.empty(); ++depth) {
        // Each round starts at a "/", so a path that does not begin with one is refused here.
        if (depth >= kMaxPathDepth || rest.front() != '/') return 0;
        rest.remove_prefix(1);
        const size_t slash = rest.find('/');
        const Ref<String> component = String::create(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        const Ref<NTFSDirectory> dir = objs->directory(current);
        // An empty component, as in "/a//b", ends the walk with a failure instead of being
        // skipped.
        if (!dir || component->empty() || !dir->lookupIgnoringCase(component, &found)) return 0;
        parent = current;
        current = found.record;
    }
    // The object itself must be readable, not only its name.
    if (kindOf(found) != kind || !nodeOf(current, kind)) return 0;
    HandleEntry e;
    e.kind = kind;
    // The spelling stored in the index, not the caller's: the walk ignores case, but stat later
    // passes this name to the plain lookup and move passes it to removeEntry.
    e.name = found.name;
    e.path = path;
    e.size = found.dataSize;
    e.parentRecord = parent;
    e.record = current;
    const u32 handle = handles_.add(std::move(e));
    // The entry was moved into the table, so the lock must be taken on the table's own copy.
    HandleEntry* entry = handles_.lookup(handle);
    if (!entry) return 0;
    if (kind == kDirectory) {
        (void)handles_.lockExclusive(*entry);  // a directory opens beside other handles
        return handle;
    }
    // Writers need the file for themselves, while readers share it; a refused lock makes open
    // fail.
    const bool locked = write ? handles_.lockExclusive(*entry) : handles_.lockShared(*entry);
    return locked ? handle : 0;
}

u32 NTFSFileSys::getKind(u32 handle) {
    if (handle == kVolumeHandle) return kVolume;
    const HandleEntry* e = handles_.lookup(handle);
    return e ? e->kind : 0;
}

bool NTFSFileSys::flush(u32 handle) { return handle == kVolumeHandle && volume_ && volume_->flush(); }

// The parents' entries are updated while e->file is still held. The final size is kept in the
// entry, because the file reference is dropped right after.
void NTFSFileSys::close(u32 handle) {
    HandleEntry* e = handles_.lookup(handle);
    if (!e) return;
    if (e->changed && e->kind == kFile && e->file) {
        // The file's own record holds its sizes; the parents' entries only copy them.
        (void)e->file->updateParents();
        e->size = e->file->dataSize();
        e->changed = false;
    }
    e->directory = nullptr;
    e->file = nullptr;
    handles_.release(*e);
}

u64 NTFSFileSys::getCapacity(u32 handle) {
    return handle == kVolumeHandle && volume_ ? volume_->clusterCount() * volume_->clusterSize() : 0;
}

// Also checks objects(), so after a non-null result fileOf may use the registry. directoryEntry
// does the same for directoryOf.
HandleEntry* NTFSFileSys::fileEntry(u32 handle) {
    HandleEntry* e = handles_.lookup(handle);
    return e && e->kind == kFile && objects() ? e : nullptr;
}

HandleEntry* NTFSFileSys::directoryEntry(u32 handle) {
    HandleEntry* e = handles_.lookup(handle);
    return e && e->kind == kDirectory && objects() ? e : nullptr;
}

// Always the registry's live object: one dropped after a failed change is never used again.
Ref<NTFSFile> NTFSFileSys::fileOf(HandleEntry& e) {
    e.file = objects()->file(e.record);
    return e.file;
}

Ref<NTFSDirectory> NTFSFileSys::directoryOf(HandleEntry& e) {
    e.directory = objects()->directory(e.record);
    return e.directory;
}

Ref<NtfsNode> NTFSFileSys::nodeOf(u32 record, u32 kind) {
    if (kind == kDirectory) return objects()->directory(record);
    return objects()->file(record);
}

// Returns 0 when stored, -1 when it failed and kUnsupported for names other than "system" and
// "hidden". The first byte of value switches the attribute on or off.
s32 NTFSFileSys::setAttribute(u32 handle, const Ref<String>& attribute, const u8* value, u32) {
    const bool system = attribute && attribute->equals("system");
    if (!system && !(attribute && attribute->equals("hidden"))) return kUnsupported;
    HandleEntry* e = handles_.lookup(handle);
    if (!e || !value || !objects() || !volume_->writable()) return -1;
    const Ref<NtfsNode> node = nodeOf(e->record, e->kind);
    return node && node->setDosAttribute(system ? kDosSystem : kDosHidden, *value != 0) ? 0 : -1;
}

u32 NTFSFileSys::read(u32 handle, IoBuffer buffer, u64 position, u32 length) {
    HandleEntry* e = fileEntry(handle);
    const Ref<NTFSFile> file = e ? fileOf(*e) : nullptr;
    if (!file || !buffer.memory) return 0;
    return u32(file->read(position, length, buffer.bytes()));
}

u32 NTFSFileSys::write(u32 handle, IoBuffer buffer, u64 position, u32 length) {
    HandleEntry* e = fileEntry(handle);
    const Ref<NTFSFile> file = e && volume_->writable() ? fileOf(*e) : nullptr;
    if (!file || !buffer.memory) return 0;
    const u64 n = file->write(position, length, buffer.bytes());
    // The mark is only ever added here, so a later write that moves nothing does not cancel the
    // update due at close.
    e->changed = e->changed || n > 0;
    return u32(n);
}

// For the volume handle this is the space in use, where getCapacity gives the total. An open file
// answers with its live size, other entries with the size last noted.
u64 NTFSFileSys::getSize(u32 handle) {
    if (handle == kVolumeHandle) return volume_ ? volume_->usedClusters() * volume_->clusterSize() : 0;
    HandleEntry* e = handles_.lookup(handle);
    if (!e) return 0;
    return e->kind == kFile && e->file ? e->file->dataSize() : e->size;
}

u64 NTFSFileSys::setSize(u32 handle, u64 size) {
    HandleEntry* e = fileEntry(handle);
    const Ref<NTFSFile> file = e && volume_->writable() ? fileOf(*e) : nullptr;
    if (!file) return 0;
    const u64 old = file->dataSize();
    const u64 result = file->resize(size);
    // Compared with the size before, since a refused or failed resize returns the old one.
    e->changed = e->changed || result != old;
    return result;
}

bool NTFSFileSys::remove(u32 directory, const Ref<String>& name) {
    HandleEntry* d = directoryEntry(directory);
    if (!d || !name || name->empty() || !volume_->writable()) return false;
    const Ref<NTFSDirectory> dir = directoryOf(*d);
    IndexEntryInfo found;
    // Records below kFirstUserRecord belong to the file system itself and are never removed.
    if (!dir || !dir->lookup(name, &found) || found.record < kFirstUserRecord) return false;
    const Ref<NtfsNode> node = nodeOf(found.record, kindOf(found));
    // The search goes by record, so a file open under another of its names cannot be removed
    // either.
    if (!node || handles_.findOpen(found.record)) return false;
    // Removing a filled directory would leave its contents without a path.
    if (kindOf(found) == kDirectory && !refCast<NTFSDirectory>(node)->empty()) return false;
    if (!dir->removeEntry(name, *node)) return false;
    // A file with two hard links loses one name here and keeps its record; only the last name
    // frees it.
    if (node->linkCount() == 0) {
        // Entries for this record must go before it is freed, because its number can then be given
        // to a new file.
        handles_.forgetRecord(found.record);
        (void)node->freeIfUnlinked();  // a record left allocated is lost room, not damage
    }
    return true;
}

// 0 stands both for an unknown name and for one that is not open.
u32 NTFSFileSys::findOpenHandle(u32 directory, const Ref<String>& name) {
    HandleEntry* d = directoryEntry(directory);
    if (!d || !name || name->empty()) return 0;
    const Ref<NTFSDirectory> dir = directoryOf(*d);
    IndexEntryInfo found;
    if (!dir || !dir->lookup(name, &found)) return 0;
    const HandleEntry* e = handles_.findOpen(found.record);
    return e ? e->handle : 0;
}

// The record is made first and named second, so the index never points to a record that does not
// exist yet.
bool NTFSFileSys::create(u32 directory, const Ref<String>& name, u32 kind) {
    HandleEntry* d = directoryEntry(directory);
    if (!d || !isValidNtfsName(name) || (kind != kFile && kind != kDirectory) || !volume_->writable()) return false;
    const Ref<NTFSDirectory> dir = directoryOf(*d);
    IndexEntryInfo found;
    // Names that differ only in case are one name to Windows.
    if (!dir || dir->lookupIgnoringCase(name, &found)) return false;
    Ref<NtfsNode> node;
    if (kind == kFile) node = objects()->newFile();
    else node = objects()->newDirectory();
    if (!node) return false;
    if (!dir->addEntry(name, *node)) {
        (void)node->freeIfUnlinked();  // best-effort undo; a record left allocated is lost room
        return false;
    }
    return node->updateParents();
}

// Climbs the parent references from record to the root. To move /a into /a/b/c it goes from c to b
// to a, meets ancestor and answers true. Where the climb cannot be finished it also answers true.
bool NTFSFileSys::within(u32 record, u32 ancestor) {
    for (u32 depth = 0; depth < kMaxPathDepth; ++depth) {
        if (record == ancestor) return true;
        if (record == kRecordRoot) return false;
        const Ref<NTFSDirectory> dir = objects()->directory(record);
        const u8* fn = dir ? dir->record()->find(kAttrFileName) : nullptr;
        if (!fn) return true; // unknown: treat as inside, so the move is refused
        // The parent comes from the first $FILE_NAME, which is enough for a directory since it has
        // a single parent.
        record = u32(referenceRecord(loadField(fn + loadField(fn, &ResidentHeader::valueOffset), &FileNameValue::parentReference)));
    }
    return true;
}

// The new name is entered before the old one is removed, so the object has a name at every moment
// in between. Both parents are changed through their own index, which also covers a rename within
// one directory.
bool NTFSFileSys::move(u32 targetDirectory, const Ref<String>& newName, u32 handle) {
    HandleEntry* t = directoryEntry(targetDirectory);
    HandleEntry* e = handles_.lookup(handle);
    if (!t || !e || !isValidNtfsName(newName) || !volume_->writable() || e->record < kFirstUserRecord) return false;
    const Ref<NTFSDirectory> target = directoryOf(*t);
    const Ref<NtfsNode> node = nodeOf(e->record, e->kind);
    const Ref<NTFSDirectory> oldParent = objects()->directory(e->parentRecord);
    IndexEntryInfo found;
    if (!target || !node || !oldParent || target->lookupIgnoringCase(newName, &found)) return false;
    // A directory cannot move into itself or below itself.
    if (e->kind == kDirectory && within(target->number(), e->record)) return false;
    if (!target->addEntry(newName, *node)) return false;
    (void)node->updateParents();  // the parents' entries only copy the record's sizes
    if (!oldParent->removeEntry(e->name, *node)) return false;
    // Under the root the base is emptied, so that "x" becomes "/x" and not "//x"; under "/docs" it
    // becomes "/docs/x".
    const std::string base = trimPath(sv(t->path));
    e->path = String::create((base == "/" ? std::string() : base) + "/" + std::string(sv(newName)));
    // Name and parent must follow the move, because stat finds the object by looking this name up
    // in parentRecord.
    e->name = newName;
    e->parentRecord = target->number();
    return true;
}

u32 NTFSFileSys::entryCount(u32 directory) {
    HandleEntry* d = directoryEntry(directory);
    const Ref<NTFSDirectory> dir = d ? directoryOf(*d) : nullptr;
    return dir ? u32(dir->entryCount()) : 0;
}

Ref<FileInfo> NTFSFileSys::entryAt(u32 directory, u32 index) {
    HandleEntry* d = directoryEntry(directory);
    const Ref<NTFSDirectory> dir = d ? directoryOf(*d) : nullptr;
    IndexEntryInfo entry;
    if (!dir || !dir->entryAt(index, &entry)) return nullptr;
    return Ref<FileInfo>(new NtfsFileInfo(entry));
}

// Answers from the parent's index entry, not from the object's record, so sizes changed through an
// open handle show after close has updated that entry. The root handle's name "/" is no index
// name, so it gets null.
Ref<FileInfo> NTFSFileSys::stat(u32 handle) {
    HandleEntry* e = handles_.lookup(handle);
    if (!e || !objects() || e->record == kRecordRoot) return nullptr;
    const Ref<NTFSDirectory> parent = objects()->directory(e->parentRecord);
    IndexEntryInfo entry;
    if (!parent || !parent->lookup(e->name, &entry)) return nullptr;
    return Ref<FileInfo>(new NtfsFileInfo(entry));
}

Ref<RunCursor> NTFSFileSys::dataRuns(u32 handle) {
    HandleEntry* e = fileEntry(handle);
    const Ref<NTFSFile> file = e ? fileOf(*e) : nullptr;
    if (!file || !file->data()) return nullptr;
    // Runs count in clusters, so the cursor is given the cluster size as well.
    return Ref<RunCursor>(new NtfsRunCursor(file->data()->runs(), volume_->clusterSize()));
}
