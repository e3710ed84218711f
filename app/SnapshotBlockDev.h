#pragma once
// The two read-only devices over shadow copies. Both answer 0 to every write.
#include "disk/Disk.h"
#include "runtime/blockdev/IdentityForwarder.h"

// One volume of a source disk: where it lies and the shadow disk holding its frozen
// contents.
class SnapshotVolume : public virtual Object {
public:
    SnapshotVolume(Ref<BlockDev> shadowDisk, u64 start, u64 length)
        : shadowDisk(std::move(shadowDisk)), start(start), length(length) {}
    Ref<BlockDev> shadowDisk;
    u64 start;
    u64 length;
};

// What both devices share: every write answers 0, and the identity and options are
// those of the host device they stand for.
class ReadOnlyHostView : public IdentityForwarder<BlockDev> {
public:
    u32 writeFromBuffer(u64, u32, u32) override { return 0; }
    u32 write(u64, u32, const void*) override { return 0; }

protected:
    // host: the device of the disk or volume the view stands for (the one wrapped by it).
    explicit ReadOnlyHostView(const Ref<Disk>& host) : IdentityForwarder(host ? host->blockDev() : nullptr) {}
};

// A host disk read with its volumes taken from shadow copies: a sector inside a
// snapshotted volume comes from its shadow disk, any other from the live disk.
class SnapshotBlockDev : public ReadOnlyHostView {
public:
    SnapshotBlockDev(Ref<Disk> source, s32 volumeNumber);
    bool ok() const noexcept { return ok_; }

    u32 sectorSize() override { return source_->sectorSize(); }
    u64 sectorCount() override { return source_->sectorCount(); }
    u32 readToBuffer(u64 lba, u32 count, u32 offset) override;
    u32 read(u64 lba, u32 count, void* dst) override;
    bool setBuffer(Ref<PMem> buffer) override;

private:
    bool build(s32 volumeNumber);
    // Walks [lba, lba+count): read(device, lba on it, sectors, sectors already done).
    template <class Read>
    u32 walk(u64 lba, u32 count, Read read);

    Ref<Disk> source_;
    bool ok_ = true;
    std::vector<Ref<SnapshotVolume>> volumes_;
};

// A host volume read from its shadow copy.
class VolumeForwardingBlockDev : public ReadOnlyHostView {
public:
    explicit VolumeForwardingBlockDev(Ref<Disk> volume);
    bool ok() const noexcept { return ok_; }

    u32 sectorSize() override { return volume_->sectorSize(); }
    u64 sectorCount() override { return volume_->sectorCount(); }
    u32 readToBuffer(u64 lba, u32 count, u32 offset) override { return shadow_->readToBuffer(lba, count, offset); }
    u32 read(u64 lba, u32 count, void* dst) override { return shadow_->read(lba, count, dst); }
    bool setBuffer(Ref<PMem> buffer) override;

private:
    Ref<Disk> volume_;
    Ref<Disk> shadow_;
    bool ok_ = true;
};
