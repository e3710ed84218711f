/*
 * Lists, searches and edits the 32-byte records of FAT directories. FATDirBase holds the shared
 * logic over readEntry, writeEntry and holdsEntry, which FatRootDir maps to a fixed area of the
 * volume and FatDir to a file that can grow. Lookups, listings and the choice of short names run
 * through scan, which joins long-name records with the short record behind them; addEntry picks a
 * short name, reserves a run of records and fills it. FatDirEntry keeps a copy of its record and
 * changes it only after the directory was written. Operations nest while holding the volume's
 * monitor, so it must be re-entrant.
 */
#include "filesystems/fat/FatDirectory.h"

#include <cstring>
#include <unordered_set>

#include "engine/base/Logger.h"
#include "filesystems/fat/FatFile.h"
#include "filesystems/fat/FatNames.h"
#include "filesystems/fat/FatTime.h"
#include "filesystems/fat/FatVolume.h"
#include "runtime/core/Mem.h"

namespace {

// Rounded up, so a last piece with fewer characters still counts as an entry.
constexpr u32 kMaxLongEntries = (FatNames::kMaxLongName + fat::kLongNameChars - 1) / fat::kLongNameChars;

[[nodiscard]] bool isLongEntry(const FatDirRecord& r) { return (r.attr & FatAttr::kLongNameMask) == FatAttr::kLongName; }

// A long-name record has the volume-label bit set as part of its attribute pattern, so it must be
// ruled out first.
[[nodiscard]] bool isLabelEntry(const FatDirRecord& r) { return !isLongEntry(r) && (r.attr & FatAttr::kVolumeLabel); }

FatLongNameRecord asLong(const FatDirRecord& r) {
    FatLongNameRecord l;
    Mem::copy(&l, &r, sizeof l);
    return l;
}

// Size and cluster stay zero: a new entry owns no data until setState or a directory write gives
// it some.
FatDirRecord stampedRecord(u8 attr) {
    FatDirRecord rec;
    Mem::fill(&rec, 0, sizeof rec);
    rec.attr = attr;
    const FatTimeStamp now = FatTimeStamp::now();
    rec.createTenths = now.tenths;
    rec.createTime = now.time;
    rec.createDate = now.date;
    rec.accessDate = now.date;
    rec.writeTime = now.time;
    rec.writeDate = now.date;
    return rec;
}

// The record stores the number in two halves: 0x00012345 becomes high 0x0001 and low 0x2345.
void setCluster(FatDirRecord& rec, u32 cluster) {
    rec.clusterHigh = u16(cluster >> 16);
    rec.clusterLow = u16(cluster);
}

FatDirRecord reservedRecord() {
    FatDirRecord rec;
    Mem::fill(&rec, 0, sizeof rec);
    rec.name[0] = FatMark::kReserved;
    return rec;
}

FatDirRecord deletedRecord() {
    FatDirRecord rec;
    Mem::fill(&rec, 0, sizeof rec);
    rec.name[0] = FatMark::kDeleted;
    return rec;
}

}  // namespace

// ---- FATDirBase -----------------------------------------------------------------------

FATDirBase::FATDirBase(const Ref<FatVolume>& volume) : volume_(volume) {}

// The directory does not keep its volume alive, so each operation takes a reference for its own
// duration and gives up when there is none.
Ref<FatVolume> FATDirBase::volume() const { return volume_.lock(); }

void FATDirBase::freeEntry() { Logger::line(kLogWarning, "FATDirBase::freeEntry not implemented!"); }

// Tells the end of the directory apart from a failed read. allocateEntries depends on this: it may
// extend past an end, but must not reserve over records it could not see.
FATDirBase::Walk FATDirBase::readListed(u32 index, FatDirRecord* out) {
    if (!holdsEntry(index)) return Walk::kEnd;
    if (readEntry(index, out)) return Walk::kStopped;
    Logger::line(kLogError, "FAT: directory entry ", index, " cannot be read");
    return Walk::kUnreadable;
}

// Pieces are stored last first, so each one read goes in front of the text so far. For count 3 the
// ordinals must be 3, 2, 1. False means a record could not be read; a broken sequence answers true
// with an empty name.
bool FATDirBase::assembleLongName(u32 first, u32 count, const FatDirRecord& shortRec, std::string* name) {
    const u8 sum = FatNames::checksum(shortRec.name);
    name->clear();
    for (u32 j = 0; j < count; ++j) {
        FatDirRecord r;
        if (readListed(first + j, &r) != Walk::kStopped) return false;
        const FatLongNameRecord l = asLong(r);
        // The mask 0xBF drops the flag 0x40 that marks the last piece, so 0x43 counts as 3. The
        // checksum ties the pieces to this short name, so pieces left over from another file are
        // refused.
        if ((l.ordinal & 0xBF) != count - j || !isLongEntry(r) || l.ordinal == FatMark::kDeleted || l.checksum != sum) {
            name->clear();  // a damaged sequence gives no long name at all, never a piece of one
            return true;
        }
        *name = FatNames::longPiece(l) + *name;
    }
    return true;
}

// The visitor gets the index of the short record and returns true to stop. kStopped thus means
// that it accepted an entry, kEnd that all were offered, and kUnreadable that the walk is
// incomplete.
FATDirBase::Walk FATDirBase::scan(const std::function<bool(const Listed&)>& visit) {
    for (u32 i = 0;; ++i) {
        FatDirRecord rec;
        const Walk w = readListed(i, &rec);
        if (w != Walk::kStopped) return w;
        if (rec.name[0] == FatMark::kEnd) return Walk::kEnd;
        if (rec.name[0] == FatMark::kDeleted || rec.name[0] == '.') continue;
        if (isLongEntry(rec)) {
            const u8 ordinal = rec.name[0];
            const u32 n = ordinal & 0xBF;
            // Only the record flagged as last piece can open a sequence. Others are passed over
            // singly, so the short record behind a broken sequence is still reached and listed
            // without a long name.
            if (!(ordinal & FatMark::kLastLongName) || n == 0 || n > kMaxLongEntries) continue;
            FatDirRecord shortRec;
            // An opening ordinal of 0x42 at index 4 means two pieces, at 4 and 5, with the short
            // record at 6.
            const Walk s = readListed(i + n, &shortRec);
            if (s == Walk::kUnreadable) return s;
            if (s == Walk::kEnd || shortRec.name[0] == FatMark::kEnd || shortRec.name[0] == FatMark::kDeleted ||
                isLongEntry(shortRec) || isLabelEntry(shortRec))
                continue;
            std::string longName;
            if (!assembleLongName(i, n, shortRec, &longName)) return Walk::kUnreadable;
            if (longName.empty()) continue;  // the short entry is met again on its own
            if (visit(Listed{i + n, shortRec, longName})) return Walk::kStopped;
            // Lands on the short record; the loop's own step then moves behind it, so the file is
            // not listed twice.
            i += n;
            continue;
        }
        if (isLabelEntry(rec)) continue;
        if (visit(Listed{i, rec, {}})) return Walk::kStopped;
    }
}

// The caller holds the volume's monitor. Either name matches regardless of case as far as
// FatNames::upper folds it, and the first hit in directory order wins.
Ref<FatDirEntry> FATDirBase::findLocked(std::string_view name) {
    const std::string wanted = FatNames::upper(name);
    Ref<FatDirEntry> found;
    // The entry made below holds this reference, so the directory outlives it.
    Ref<FATDirBase> self(this);
    // found carries the result; a directory that cannot be read whole was logged.
    (void)scan([&](const Listed& e) {
        const bool hit = FatNames::upper(FatNames::shortText(e.rec)) == wanted ||
                         (!e.longName.empty() && FatNames::upper(e.longName) == wanted);
        if (hit) found = FatDirEntry::create(self, e.index, e.rec, e.longName);
        return hit;
    });
    return found;
}

Ref<FatDirEntry> FATDirBase::find(Ref<String> name) {
    Ref<FatVolume> vol = volume();
    if (!vol || !name) return nullptr;
    MonGuard g(vol->monitor());
    return findLocked(name->view());
}

// n counts listed entries, not record indexes: deleted, dot, label and long-name records do not
// count. Each call walks from the start, so a full listing by rising n takes quadratic time. Past
// the last entry the answer is false.
bool FATDirBase::entryInfo(u32 n, FatEntryInfo* out) {
    Ref<FatVolume> vol = volume();
    if (!vol) return false;
    MonGuard g(vol->monitor());
    u32 seen = 0;
    return Walk::kStopped == scan([&](const Listed& e) {
        if (seen++ != n) return false;
        if (out) {
            const std::string name = e.longName.empty() ? FatNames::shortText(e.rec) : e.longName;
            out->name = String::create(name);
            out->size = e.rec.size;
            out->allocated = e.rec.size;
            // Date from bit 32 up, time in bits 8 to 23, tenths in the low 8 bits, so later stamps
            // compare greater. The access stamp has a date only.
            out->created = u64(e.rec.createDate) << 32 | u64(e.rec.createTime) << 8 | e.rec.createTenths;
            out->accessed = u64(e.rec.accessDate) << 32;
            out->attributes = e.rec.attr;
            out->firstCluster = u32(e.rec.clusterHigh) << 16 | e.rec.clusterLow;
        }
        return true;
    });
}

Ref<String> FATDirBase::label() {
    Ref<FatVolume> vol = volume();
    if (!vol) return String::create();
    MonGuard g(vol->monitor());
    // Walks the records directly because scan leaves labels out.
    for (u32 i = 0;; ++i) {
        FatDirRecord rec;
        if (readListed(i, &rec) != Walk::kStopped || rec.name[0] == FatMark::kEnd) return String::create();
        // Compares the whole attribute byte, so long-name records, which have further bits set,
        // are not taken for a label.
        if (rec.name[0] != FatMark::kDeleted && rec.attr == FatAttr::kVolumeLabel)
            return String::create(FatNames::shortText(rec));
    }
}

// Both the short and the long names in use count as taken, since findLocked answers to either.
// Null when the directory could not be read whole or no name was found.
Ref<String> FATDirBase::makeShortName(Ref<String> longName) {
    Ref<FatVolume> vol = volume();
    if (!vol || !longName) return nullptr;
    MonGuard g(vol->monitor());
    // Every name the directory answers to, gathered once rather than searched per try.
    std::unordered_set<std::string> taken;
    const Walk w = scan([&](const Listed& e) {  // visits every entry
        taken.insert(FatNames::upper(FatNames::shortText(e.rec)));
        if (!e.longName.empty()) taken.insert(FatNames::upper(e.longName));
        return false;
    });
    if (w == Walk::kUnreadable) return nullptr;  // a name not seen could be taken
    const std::string name =
        FatNames::makeShortName(longName->view(), [&](const std::string& n) { return taken.count(n) != 0; });
    return name.empty() ? nullptr : String::create(name);
}

// Takes the first run of deleted records that is long enough, or one that reaches the end. For
// count 3 with records 5 and 6 deleted and the end marker at 7, the run starts at 5. usedEnd is
// set only on success, and is true when the end marker was inside the run.
u32 FATDirBase::allocateEntries(u32 count, bool* usedEnd) {
    Ref<FatVolume> vol = volume();
    if (!vol || count == 0) return kNoIndex;
    MonGuard g(vol->monitor());
    u32 run = 0;
    u32 start = kNoIndex;
    bool end = false;
    for (u32 i = 0;; ++i) {
        FatDirRecord rec;
        const Walk w = readListed(i, &rec);
        if (w == Walk::kUnreadable) return kNoIndex;  // never reserve over entries unseen
        if (w == Walk::kEnd) {
            // Writing there makes a FatDir grow; a FatRootDir has a fixed size, so the write fails
            // and the reservation is undone.
            start = i - run;  // the run reaches past the directory's current end
            break;
        }
        if (rec.name[0] == FatMark::kEnd) {
            start = i - run;  // everything behind the end marker is free
            end = true;
            break;
        }
        if (rec.name[0] == FatMark::kDeleted) {
            if (++run == count) {
                start = i + 1 - run;
                break;
            }
        } else {
            run = 0;
        }
    }
    // Reserve with entries that point at no cluster, so that a failure in between never
    // leaves a stale cluster number behind.
    for (u32 j = 0; j < count; ++j) {
        // Rising order matters: FatDir::writeEntry adds at most one cluster per call, so a record
        // far behind the end could not be written first.
        if (!writeEntry(start + j, reservedRecord())) {
            // Best effort: an entry that cannot be freed again stays reserved, which
            // lists as nothing.
            for (u32 k = 0; k < j; ++k) (void)writeEntry(start + k, deletedRecord());
            return kNoIndex;
        }
    }
    if (usedEnd) *usedEnd = end;
    return start;
}

// A plain 20-character name needs two pieces and so three records: piece 2 at r, piece 1 at r + 1,
// the short record at r + 2. The short record is written first, as the file cannot exist without
// it, while a lost piece costs only the long name.
Ref<FatDirEntry> FATDirBase::addEntry(Ref<String> longName, bool directory) {
    Ref<FatVolume> vol = volume();
    if (!vol || !longName) return nullptr;
    if (!FatNames::validLongName(longName->view())) {
        Logger::line(kLogError, "Invalid FAT file name: ", longName);
        return nullptr;
    }
    MonGuard g(vol->monitor());
    // The monitor stays held from here to the last write, so no other thread holding it can take
    // the chosen name or the reserved records.
    Ref<String> shortName = makeShortName(longName);
    if (!shortName) return nullptr;
    const std::string text(longName->view());
    const u32 n = u32((text.size() + fat::kLongNameChars - 1) / fat::kLongNameChars);
    bool usedEnd = false;
    const u32 r = allocateEntries(n + 1, &usedEnd);
    if (r == kNoIndex) return nullptr;
    FatDirRecord rec = stampedRecord(directory ? FatAttr::kDirectory : 0);
    FatNames::putShortName(rec, std::string(shortName->view()));
    if (!writeEntry(r + n, rec)) {
        Logger::line(kLogWarning, "Couldn't create base entry");
        for (u32 k = 0; k <= n; ++k) (void)writeEntry(r + k, deletedRecord());  // best effort, as above
        return nullptr;
    }
    const u8 sum = FatNames::checksum(rec.name);
    for (u32 k = 1; k <= n; ++k) {
        FatLongNameRecord l;
        Mem::fill(&l, 0, sizeof l);
        // Ordinals start at 1, and the highest one carries the flag that scan looks for. Piece k
        // goes to r + n - k, so the flagged piece comes first in the directory.
        l.ordinal = u8(k | (k == n ? FatMark::kLastLongName : 0));
        l.attr = FatAttr::kLongName;
        l.checksum = sum;
        FatNames::putLongPiece(l, text, size_t(k - 1) * fat::kLongNameChars);
        FatDirRecord raw;
        Mem::copy(&raw, &l, sizeof raw);
        if (!writeEntry(r + n - k, raw)) {
            Logger::line(kLogWarning, "Couldn't add long name entry");
            // Best effort: the file keeps its short name; a long-name entry that cannot be
            // freed either fails its checksum test and is skipped by every listing.
            (void)writeEntry(r + n - k, deletedRecord());
        }
    }
    // The entries took the end marker: the next one ends the directory now.
    FatDirRecord after;
    // When the directory's storage ends here the read fails, and no marker is needed.
    if (usedEnd && readEntry(r + n + 1, &after) && after.name[0] != FatMark::kEnd) {
        Mem::fill(&after, 0, sizeof after);
        if (!writeEntry(r + n + 1, after)) Logger::line(kLogError, "Couldn't mark the new end of the directory");
    }
    return FatDirEntry::create(Ref<FATDirBase>(this), r + n, rec, text);
}

bool FATDirBase::writeDotEntries(u32 parentCluster) {
    Ref<FatVolume> vol = volume();
    if (!vol) return false;
    MonGuard g(vol->monitor());
    FatDirRecord dot = stampedRecord(FatAttr::kDirectory);
    FatNames::putShortName(dot, "");
    // Copied before the names are set, so both records share one time stamp.
    FatDirRecord dotdot = dot;
    dot.name[0] = '.';
    dotdot.name[0] = '.';
    dotdot.name[1] = '.';
    setCluster(dotdot, parentCluster);
    // The first write gives the directory its cluster, which "." then names.
    if (!writeEntry(1, dotdot)) return false;
    setCluster(dot, firstCluster());
    return writeEntry(0, dot);
}

// ---- FatRootDir -----------------------------------------------------------------------

Ref<FATDirBase> FatRootDir::create(const Ref<FatVolume>& volume) {
    return Ref<FATDirBase>(new FatRootDir(volume));
}

// The root area starts at a fixed sector: with 512-byte sectors and first sector 19, index 3 lies
// at 19 * 512 + 3 * 32 = 9824. An index at or past rootEntries is refused, which is what ends the
// walks.
bool FatRootDir::entryOffset(u32 index, u64* byteOffset) {
    Ref<FatVolume> vol = volume();
    if (!vol) return false;
    const FatGeometry& geo = vol->geometry();
    if (u64(index) * fat::kDirEntrySize >= u64(geo.rootEntries) * fat::kDirEntrySize) return false;
    *byteOffset = u64(geo.rootDirFirstSector()) * geo.bytesPerSector + u64(index) * fat::kDirEntrySize;
    return true;
}

bool FatRootDir::holdsEntry(u32 index) {
    u64 at;
    return entryOffset(index, &at);
}

bool FatRootDir::readEntry(u32 index, FatDirRecord* out) {
    Ref<FatVolume> vol = volume();
    u64 at;
    return vol && entryOffset(index, &at) && vol->readBytes(at, out, sizeof *out);
}

bool FatRootDir::writeEntry(u32 index, const FatDirRecord& in) {
    Ref<FatVolume> vol = volume();
    u64 at;
    // The order of the tests matters: the offset is set only once entryOffset has succeeded.
    return vol && entryOffset(index, &at) && vol->writeBytes(at, &in, sizeof in);
}

// ---- FatDir ---------------------------------------------------------------------------

Ref<FATDirBase> FatDir::create(const Ref<FatFile>& file, bool root) {
    if (!file) return nullptr;
    Ref<FatVolume> vol = file->volume();
    if (!vol) return nullptr;
    return Ref<FATDirBase>(new FatDir(vol, file, root));
}

u32 FatDir::firstCluster() { return file_->firstCluster(); }

// The whole record must fit: a file of 100 bytes holds indexes 0 to 2, as index 3 would end at
// 128.
bool FatDir::holdsEntry(u32 index) {
    return index < kMaxEntries && u64(index) * fat::kDirEntrySize + fat::kDirEntrySize <= file_->size();
}

bool FatDir::readEntry(u32 index, FatDirRecord* out) {
    const u64 at = u64(index) * fat::kDirEntrySize;
    if (!holdsEntry(index)) return false;
    Ref<FatVolume> vol = volume();
    if (!vol) return false;
    MonGuard g(vol->monitor());
    return file_->readAt(u32(at), out, fat::kDirEntrySize) == fat::kDirEntrySize;
}

// With 4096-byte clusters a full first cluster holds indexes 0 to 127. Writing 128 appends a
// second cluster, while 300 would need a third and fails, though the added cluster stays.
bool FatDir::writeEntry(u32 index, const FatDirRecord& in) {
    if (index >= kMaxEntries) return false;
    Ref<FatVolume> vol = volume();
    if (!vol) return false;
    MonGuard g(vol->monitor());
    const u64 at = u64(index) * fat::kDirEntrySize;
    if (at >= file_->size()) {
        // Grow by one zero-filled cluster.
        const u32 cb = vol->geometry().clusterBytes();
        // Zeroed records read as end markers, so the new space lists nothing until it is filled.
        std::string zeros(cb, '\0');
        const u32 oldSize = u32(file_->size());
        if (file_->writeAt(oldSize, zeros.data(), cb) != cb) return false;
        if (at >= file_->size()) return false;
    }
    return file_->writeAt(u32(at), &in, fat::kDirEntrySize) == fat::kDirEntrySize;
}

// ---- FatDirEntry ----------------------------------------------------------------------

Ref<FatDirEntry> FatDirEntry::create(Ref<FATDirBase> dir, u32 index, const FatDirRecord& rec, std::string longName) {
    return Ref<FatDirEntry>(new FatDirEntry(std::move(dir), index, rec, std::move(longName)));
}

// A directory's record has size 0, whatever size is passed. An unchanged record costs no write,
// and after a failed write the copy still matches the last successful state.
bool FatDirEntry::setState(u32 size, u32 firstCluster) {
    Ref<FatVolume> vol = dir_->volume();
    if (!vol) return false;
    MonGuard g(vol->monitor());  // the copy of the entry changes with it
    FatDirRecord rec = rec_;
    rec.size = isDirectory() ? 0 : size;
    setCluster(rec, firstCluster);
    if (Mem::compare(&rec, &rec_, sizeof rec) == 0) return true;  // nothing to write
    if (!dir_->writeEntry(index_, rec)) return false;
    rec_ = rec;
    return true;
}

// Unknown names are ignored and answer true. A value other than "true" clears the bits, and
// "system" handles the read-only bit along with its own in both directions.
bool FatDirEntry::setAttribute(std::string_view name, std::string_view value) {
    u8 bits = 0;
    if (name == "system") bits = FatAttr::kSystem | FatAttr::kReadOnly;
    else if (name == "hidden") bits = FatAttr::kHidden;
    else if (name == "readonly") bits = FatAttr::kReadOnly;
    else return true;
    Ref<FatVolume> vol = dir_->volume();
    if (!vol) return false;
    MonGuard g(vol->monitor());
    FatDirRecord rec = rec_;
    if (value == "true") rec.attr |= bits;
    else rec.attr &= u8(~bits);
    if (rec.attr == rec_.attr) return true;
    // The copy follows only after the write, so a failure leaves the old attributes in place and
    // the call can be repeated.
    if (!dir_->writeEntry(index_, rec)) return false;
    rec_ = rec;
    return true;
}

Ref<String> FatDirEntry::name() const {
    return String::create(longName_.empty() ? FatNames::shortText(rec_) : longName_);
}
