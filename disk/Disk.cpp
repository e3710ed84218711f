/*
 * Sets up a drive object in two phases and then passes its sector transfers on to the wrapped
 * block device. The factory functions construct the object, and initialize() settles hosting, bus
 * type, geometry and partitions in that order, since each step relies on earlier ones. Size,
 * sector size and geometry are read once and answered from memory afterwards. Partition table
 * access goes through the disk's own read() and write(), so it sees the same special handling of a
 * hosted disk's sector 0 as outside callers do.
 */
#include "disk/Disk.h"

#include <algorithm>

#include "disk/DiskHosting.h"
#include "disk/DiskLog.h"
#include "disk/Partition.h"
#include "runtime/blockdev/AtaIdentify.h"

DISK_NS_BEGIN

Disk::Disk(Ref<BlockDev> device, Ref<String> name) : IdentityForwarder(std::move(device)), deviceName_(std::move(name)) {
#if !DISK_ENGINE_BUILD
    // Host texts start as empty strings rather than null references, so the getters have something
    // to return even if the host supplies nothing.
    for (Ref<String>& line : hostLines_) line = str("");
    hostController_ = str("");
    for (Ref<String>& field : hostPciFields_) field = str("");
#endif
}

Disk::~Disk() = default;

Ref<Disk> Disk::createByName(const Ref<String>& name) {
    Ref<BlockDev> device = BlockDev::create(name);
    if (!device) return nullptr;
    return create(std::move(device), name);
}

Ref<Disk> Disk::create(Ref<BlockDev> device, Ref<String> name) {
    if (!device) return nullptr;
    Ref<Disk> disk = Creation::make<Disk>(std::move(device), std::move(name));
    if (!disk) return nullptr;
    disk->initialize(true);
    // A drive reporting 0 sectors is of no use unless it is hosted; a hosted one is kept even
    // then.
    if (!disk->hosted() && disk->sectorCount() == 0) return nullptr;
    return disk;
}

Ref<Disk> Disk::createForMedium(const Ref<Medium>& medium) {
    if (!medium || !medium->device) return nullptr;
    // Named by nothing: the bus type of a medium's disk is not read from a name.
    Ref<Disk> disk = Creation::make<Disk>(medium->device, str(""));
    if (!disk) return nullptr;
    // With the empty name, a disk that is not hosted falls back to the IDE bus type, so
    // readGeometry() still asks the device for its IDENTIFY data. A window is not scanned, because
    // its first sector is no partition table.
    disk->initialize(!medium->isWindow());
    if (!disk->hosted() && disk->sectorCount() == 0) return nullptr;
    if (medium->isWindow()) disk->partitions_ = PartitionList::create();
    return disk;
}

void Disk::initialize(bool scan) {
    ObjectLock lock(*this);
    // Must come first: hosted() decides how the bus type is found, the bus type decides whether
    // IDENTIFY is read, and the table sector helpers used on partition tables need the block size.
    hosted_ = diskHostedOnWindows();
#if !DISK_ENGINE_BUILD
    if (hosted() && inner_) readHostInfo();
#endif
    detectBusType();
    readGeometry();
    if (inner_ && scan) scanPartitions(false);
}

// In the engine's build this is a constant false whatever hosted_ holds, so hosted branches cannot
// be taken there.
bool Disk::hosted() const noexcept {
    if constexpr (kDiskEngineBuild) return false;
    return hosted_;
}

void Disk::detectBusType() {
#if !DISK_ENGINE_BUILD
    if (hosted()) {
        detectHostBusType();
        return;
    }
#endif
    // Only the prefix counts: "SCSI010" is SCSI. An unknown or empty name stays IDE.
    const std::string_view name = sv(deviceName_);
    busType_ = kBusIde;
    if (name.starts_with("SCSI")) busType_ = kBusScsi;
    else if (name.starts_with("IDE")) busType_ = kBusIde;
    else if (name.starts_with("USB")) busType_ = kBusUsb;
    else if (name.starts_with("FW")) busType_ = kBusFireWire;
    else if (name.starts_with("AHCI")) busType_ = kBusAhci;
}

// A dynamic disk hides its stored type without changing it, so setDynamic(false) brings the old
// answer back.
u32 Disk::busType() {
    if (dynamic_) {
#if !DISK_ENGINE_BUILD
        if (hosted() && isLogical()) return kBusHostVolume;
#endif
        return kBusDynamic;
    }
    return busType_;
}

void Disk::readGeometry() {
    // Placeholder values for a disk without a device; they are replaced as soon as there is one.
    size_ = 100;
    blockSize_ = 512;
    if (!inner_) return;
    size_ = inner_->sectorCount();
    blockSize_ = inner_->sectorSize();
    // Other bus types keep the geometry they already have.
    if (busType_ != kBusIde) return;
    // The drivers answer a one-sector read at the all-ones LBA with the IDENTIFY block.
    std::vector<u8> block(std::max<size_t>(blockSize_, sizeof(AtaIdentifyData)));
    // A block size of 0 skips the read and leads to the fallback below. The buffer is never
    // smaller than the IDENTIFY structure, so the copy stays inside it for any sector size.
    const u32 got = blockSize_ ? inner_->read(BlockDev::kIdentifyLba, 1, block.data()) : 0;
    AtaIdentifyData id;
    Mem::copy(&id, block.data(), sizeof id);
    if (got != 1 || id.heads == 0 || id.sectorsPerTrack == 0) {
        // No usable answer: a geometry that never divides by zero.
        geometry_ = DiskGeometry{DiskGeometry::kFallbackSectorsPerTrack, 1, DiskGeometry::kFallbackHeads};
        return;
    }
    geometry_ = DiskGeometry{id.sectorsPerTrack, id.cylinders, id.heads};
}

Ref<Partition> Disk::partition(u32 index) { return partitions_ ? partitions_->get(index) : nullptr; }

u32 Disk::partitionCount() { return partitions_ ? static_cast<u32>(partitions_->size()) : 0; }

DiskGeometry Disk::geometry() { return geometry_; }

Ref<BlockDev> Disk::blockDev() { return inner_; }

Ref<String> Disk::deviceName() { return deviceName_; }

// Big enough for both uses: the device transfers a whole block, for example 4096 bytes, while the
// table structure needs its full size even if blocks were smaller.
size_t Disk::tableBufferBytes() const noexcept { return std::max<size_t>(blockSize_, sizeof(PartitionTableSector)); }

bool Disk::readTableSector(u64 lba, std::vector<u8>& sector) {
    // Clearing first keeps an earlier sector's contents from surviving a failed read.
    sector.assign(tableBufferBytes(), 0);
    return blockSize_ != 0 && read(lba, 1, sector.data()) == 1;
}

// The buffer must hold at least one full block, as one filled by readTableSector() does.
bool Disk::writeTableSector(u64 lba, const std::vector<u8>& sector) {
    return blockSize_ != 0 && write(lba, 1, sector.data()) == 1;
}

// Sector transfers: forwarded, except sector 0 of a hosted disk (DiskHost.cpp).

u32 Disk::readToBuffer(u64 lba, u32 count, u32 offset) {
    if (count == 0 || !inner_) return 0;
#if !DISK_ENGINE_BUILD
    // The saved copy answers only requests that start at sector 0, and only once it has been
    // taken; before that the device is read.
    if (hosted() && lba == 0 && sector0Saved_) return readHostSector0(lba, count, nullptr, offset, true);
#endif
    return inner_->readToBuffer(lba, count, offset);
}

void Disk::readAhead(u64 lba, u32 count) {
    // The request is cut to the disk's size, and one that lies wholly outside it is dropped
    // without notice.
    if (const u32 n = BlockDev::clip(lba, count, size_); n && inner_) inner_->readAhead(lba, n);
}

u32 Disk::read(u64 lba, u32 count, void* dst) {
    if (count == 0 || !inner_) return 0;
#if !DISK_ENGINE_BUILD
    if (hosted() && lba == 0 && sector0Saved_) return readHostSector0(lba, count, dst, 0, false);
#endif
    return inner_->read(lba, count, dst);
}

u32 Disk::writeFromBuffer(u64 lba, u32 count, u32 offset) {
    if (count == 0 || !inner_) return 0;
#if !DISK_ENGINE_BUILD
    // Unlike reads, hosted writes starting at sector 0 take this path whether or not a copy has
    // been saved.
    if (hosted() && lba == 0) return writeHostSector0(lba, count, nullptr, offset, true);
#endif
    return inner_->writeFromBuffer(lba, count, offset);
}

u32 Disk::write(u64 lba, u32 count, const void* src) {
    if (count == 0 || !inner_) return 0;
#if !DISK_ENGINE_BUILD
    if (hosted() && lba == 0) return writeHostSector0(lba, count, src, 0, false);
#endif
    return inner_->write(lba, count, src);
}

bool Disk::setBuffer(Ref<PMem> buffer) {
#if !DISK_ENGINE_BUILD
    // The reference is copied here before the next statement moves it away, and it is kept even if
    // the device refuses the buffer.
    transferBuffer_ = buffer;
#endif
    return inner_ ? inner_->setBuffer(std::move(buffer)) : false;
}

Ref<String> Disk::controllerText() {
#if !DISK_ENGINE_BUILD
    if (hosted()) return hostController_;
#endif
    return IdentityForwarder::controllerText();
}

Ref<String> Disk::model() {
#if !DISK_ENGINE_BUILD
    if (hosted()) return displayName();
#endif
    return IdentityForwarder::model();
}

Ref<String> Disk::revision() {
#if !DISK_ENGINE_BUILD
    if (hosted()) return hostLines_[0];
#endif
    return IdentityForwarder::revision();
}

// Option flags, read-modify-write on the wrapped device.

bool Disk::isWriteLocked() { return inner_ && (inner_->options() & BlockDev::kOptWriteLock) != 0; }

// Does nothing if the lock is already set. A refusal is only logged, so a caller that depends on
// the lock has to ask isWriteLocked() afterwards.
void Disk::lockWrite() {
    if (!inner_ || isWriteLocked()) return;
    const u32 now = inner_->setOptions(inner_->options() | BlockDev::kOptWriteLock);
    if ((now & BlockDev::kOptWriteLock) == 0) diskLog("Disk: the device refused the write lock");
}

void Disk::unlockWrite() {
    if (!inner_ || !isWriteLocked()) return;
    // Clears just the lock bit and leaves the other options as they were; the returned options
    // show whether the device complied.
    const u32 now = inner_->setOptions(inner_->options() & ~BlockDev::kOptWriteLock);
    if ((now & BlockDev::kOptWriteLock) != 0) diskLog("Disk: the device kept its write lock");
}

// The two host notices are requests; the options the device answers with say nothing
// about whether the host acted on them.
void Disk::updateHostDisk() {
    if (inner_) (void)inner_->setOptions(BlockDev::kOptUpdateHostDisk);
}

void Disk::dismountHostVolume() {
    if (inner_) (void)inner_->setOptions(BlockDev::kOptDismountHostVolume);
}

DISK_NS_END
