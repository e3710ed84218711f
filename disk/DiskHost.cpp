// Hosted on Windows: host information, sector 0 kept in memory, drive-letter names.
#include "disk/Disk.h"

#if !DISK_ENGINE_BUILD

#include "app/HostMode.h"
#include "app/Resources.h"
#include "app/TextTokens.h"
#include "disk/DiskHosting.h"
#include "disk/DriveLookup.h"

// Turns the texts that inner_ reports about a hosted drive into fields, and answers identity
// questions from them. readHostInfo has to run before the rest, because the bus type, the logical
// test, the volume matching and the names all read what it stored. A volume is tied to physical
// disks by the numbers in volumeDisks_, which are looked up through DriveLookup. Writes to sector
// 0 stop in savedSector0_ and reach the device only through writeBackSavedMbr.
DISK_NS_BEGIN

namespace {

constexpr char kLineSeparator = '\n';
constexpr char kDiskNumberSeparator = ' ';
constexpr char kControllerSeparator = '/';
constexpr std::string_view kLogicalMarker = "logical";
constexpr std::string_view kNoLabel = "N/A";

// A missing line becomes an empty string, so the hostLines_ entries can be used without null
// checks.
[[nodiscard]] Ref<String> lineOrEmpty(const Ref<StringHolder>& lines) {
    Ref<String> line = nextToken(lines, kLineSeparator);
    return line ? line : str("");
}

// Leaves out as it was when the text is no number or exceeds 32 bits, so a default set earlier
// survives.
void storeNumber(const Ref<String>& text, u32& out) {
    bool ok = false;
    const u64 v = text->toU64(&ok);
    if (ok && v <= 0xFFFFFFFFu) out = static_cast<u32>(v);
}

[[nodiscard]] bool isLetter(u8 c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

[[nodiscard]] bool hasLabel(const Ref<String>& label) { return label && !label->empty() && !label->equals(kNoLabel); }

}  // namespace

[[nodiscard]] bool diskHostedOnWindows() noexcept { return isW32Host(); }

// Consumes the lines strictly in order: first as many as hostLines_ holds, then free space, size
// and drive type. Needs inner_ to be set.
void Disk::readHostInfo() {
    Ref<StringHolder> lines = StringHolder::create(inner_->revision());
    for (Ref<String>& line : hostLines_) line = lineOrEmpty(lines);
    storeNumber(lineOrEmpty(lines), hostFreeMB_);
    storeNumber(lineOrEmpty(lines), hostSizeMB_);
    storeNumber(lineOrEmpty(lines), hostDriveType_);

    bool ok = false;
    const s64 n = hostLines_[3]->toS64(&ok);
    if (ok && n >= INT32_MIN && n <= INT32_MAX) number_ = static_cast<s32>(n);

    volumeDisks_.clear();
    Ref<StringHolder> disks = StringHolder::create(hostLines_[2]);
    while (Ref<String> item = nextToken(disks, kDiskNumberSeparator)) {
        const s64 d = item->toS64(&ok);
        // An unreadable number is kept as -1 rather than dropped, so later numbers hold their
        // positions; physicalDiskOfVolume tests the first one for -1.
        volumeDisks_.push_back(ok && d >= INT32_MIN && d <= INT32_MAX ? static_cast<s32>(d) : -1);
    }

    Ref<StringHolder> fields = StringHolder::create(inner_->controllerText());
    Ref<String> controller = nextToken(fields, kControllerSeparator);
    hostController_ = controller ? controller : str("");
    for (Ref<String>& field : hostPciFields_) {
        Ref<String> f = nextToken(fields, kControllerSeparator);
        field = f ? f : str("");
    }
}

// Any controller text not listed here, an empty one included, counts as IDE, and IDE is also the
// type for which Partition::acceptOn checks CHS values.
void Disk::detectHostBusType() {
    busType_ = kBusIde;
    if (!inner_) return;
    const std::string_view controller = sv(hostController_);
    if (controller == "USB") busType_ = kBusUsb;
    else if (controller == "SCSI") busType_ = kBusScsi;
    else if (controller == "1394" || controller == "FW") busType_ = kBusFireWire;
}

u32 Disk::hostPciField(size_t i) const {
    bool ok = false;
    const u64 v = hostPciFields_[i]->toU64(&ok, true);
    return ok && v <= 0xFFFFFFFFu ? static_cast<u32>(v) : 0;
}

bool Disk::isLogical() const { return hosted() && hostLines_[1]->equals(kLogicalMarker); }

// Sector 0 of a hosted drive lives in savedSector0 once a caller wrote it; the other
// sectors of the same request go to the device from sector 1 on.

u32 Disk::readHostSector0(u64, u32 count, void* dst, u32 offset, bool toBuffer) {
    u8* first = static_cast<u8*>(dst);
    if (toBuffer) {
        // Only the first sector's room is checked here; the remaining sectors are passed on with
        // their own offset.
        if (!transferBuffer_ || !transferBuffer_->contains(offset, kHostSectorBytes)) return 0;
        first = transferBuffer_->address() + offset;
    }
    Mem::copy(first, savedSector0_.data(), kHostSectorBytes);
    if (count == 1) return 1;
    const u32 rest = toBuffer ? inner_->readToBuffer(1, count - 1, offset + kHostSectorBytes)
                              : inner_->read(1, count - 1, first + kHostSectorBytes);
    // Sector 0 counts as one even if the device delivers nothing more: for a count of 8 with 3
    // sectors read from the device, the result is 4.
    return 1 + rest;
}

u32 Disk::writeHostSector0(u64, u32 count, const void* src, u32 offset, bool fromBuffer) {
    const u8* first = static_cast<const u8*>(src);
    if (fromBuffer) {
        if (!transferBuffer_ || !transferBuffer_->contains(offset, kHostSectorBytes)) return 0;
        first = transferBuffer_->address() + offset;
    }
    Mem::copy(savedSector0_.data(), first, kHostSectorBytes);
    // Set before the other sectors are written, so sector 0 stays saved even when the device then
    // takes none of them.
    sector0Saved_ = true;
    if (count == 1) return 1;
    const u32 rest = fromBuffer ? inner_->writeFromBuffer(1, count - 1, offset + kHostSectorBytes)
                                : inner_->write(1, count - 1, first + kHostSectorBytes);
    return 1 + rest;
}

// True also means there was nothing to write back; false is left for a failed device write. The
// saved copy stays marked, so another call writes it again.
bool Disk::writeBackSavedMbr() {
    if (!hosted() || !sector0Saved_ || !inner_) return true;
    return inner_->write(0, 1, savedSector0_.data()) == 1;
}

Ref<Disk> Disk::physicalDiskOfVolume() {
    if (!isLogical() || volumeDisks_.empty() || volumeDisks_[0] == -1) return nullptr;
    return DriveLookup::findDisk(volumeDisks_[0]);
}

bool Disk::isSystemVolume() const {
    if (!isLogical() || hostLines_[4]->empty()) return false;
    const u8 letter = hostLines_[4]->at(0);
    // A volume's number_ is its letter counted from A, so a fifth line starting with "c" gives 2
    // and matches the volume numbered 2.
    return isLetter(letter) && s32(latin1Upper(letter) - 'A') == number_;
}

bool Disk::hasSystemVolume() {
    if (!hosted() || isLogical()) return false;
    const u32 n = DriveLookup::size();
    for (u32 i = 0; i < n; ++i) {
        const Ref<Disk> volume = DriveLookup::at(i);
        if (!volume || !volume->isSystemVolume()) continue;
        for (s32 d : volume->volumeDisks_) {
            if (d == number_) return true;
        }
    }
    return false;
}

// Two drives of the same kind match by number. A volume and a physical disk match when the
// volume's list names the disk: a volume on disks 0 and 1 is the same disk as physical disk 1.
bool Disk::sameDisk(const Ref<Disk>& other) const {
    if (!other) return false;
    if (isLogical() == other->isLogical()) return number_ == other->number_;
    const Disk& volume = isLogical() ? *this : *other;
    const s32 physical = isLogical() ? other->number_ : number_;
    for (s32 d : volume.volumeDisks_) {
        if (d == physical) return true;
    }
    return false;
}

// A volume numbered 2 without a label gets the bracketed no-label text followed by " (C:)". The
// dynamic suffix depends on the first disk of the volume alone.
Ref<String> Disk::displayName() {
    if (!isLogical()) return inner_ ? inner_->model() : nullptr;
    const Ref<String> label = hostLabel();
    std::string name = hasLabel(label) ? label->str() : "[" + std::string(sv(uiText(TXT_NO_LABEL))) + "]";
    name += " (";
    name += static_cast<char>('A' + number_);
    name += ":)";
    const Ref<Disk> physical = physicalDiskOfVolume();
    if (physical && physical->isDynamic()) name += " - DYN";
    return str(name);
}

Ref<String> Disk::hostDriveTypeText(u32 type, bool shortForm) {
    TextId text = shortForm ? TXT_DRIVE_TYPE_OTHER_SHORT : TXT_DRIVE_TYPE_OTHER;
    switch (type) {
    case 2: text = shortForm ? TXT_DRIVE_TYPE_REMOVABLE_SHORT : TXT_DRIVE_TYPE_REMOVABLE; break;
    case 4: text = shortForm ? TXT_DRIVE_TYPE_REMOTE_SHORT : TXT_DRIVE_TYPE_REMOTE; break;
    case 5: text = shortForm ? TXT_DRIVE_TYPE_CDROM_SHORT : TXT_DRIVE_TYPE_CDROM; break;
    case 3: text = shortForm ? TXT_DRIVE_TYPE_FIXED_SHORT : TXT_DRIVE_TYPE_FIXED; break;
    default: break;
    }
    return uiText(text);
}

DISK_NS_END

#endif
