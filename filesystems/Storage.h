#pragma once
// The small block-storage interface that the read/write NTFS driver works on, and its
// adapter over a block device. A read-only wrapper turns every write into a no-op that
// reports zero blocks.
#include "engine/IoBuffer.h"
#include "engine/SievraApi.h"
#include "runtime/blockdev/BlockDev.h"

// What attachBuffer answers: three words, all 0 for a wrapped block device.
struct StorageBufferInfo {
    u32 words[3] = {0, 0, 0};
};

class SIEVRA_API Storage : public virtual Object {
public:
    virtual u32 blockSize() = 0;
    virtual u64 blockCount() = 0;
    virtual StorageBufferInfo attachBuffer(Ref<PMem> buffer) = 0;
    virtual bool detachBuffer(const StorageBufferInfo& info) = 0;
    // Blocks moved, 0..count.
    virtual u32 read(u64 first, u32 count, IoBuffer destination, u32 unused) = 0;
    virtual u32 write(u64 first, u32 count, IoBuffer source, u32 unused) = 0;
};

class SIEVRA_API StorageWrapper : public Storage {
public:
    // Null, with a WARNING line, for a null device.
    static Ref<Storage> create(Ref<BlockDev> device, bool writable);

    u32 blockSize() override { return device_->sectorSize(); }
    u64 blockCount() override { return device_->sectorCount(); }
    StorageBufferInfo attachBuffer(Ref<PMem> buffer) override;
    bool detachBuffer(const StorageBufferInfo& info) override;
    u32 read(u64 first, u32 count, IoBuffer destination, u32 unused) override;
    u32 write(u64 first, u32 count, IoBuffer source, u32 unused) override;

    bool writable() const noexcept { return writable_; }
    const Ref<BlockDev>& device() const noexcept { return device_; }

private:
    StorageWrapper(Ref<BlockDev> device, bool writable) : writable_(writable), device_(std::move(device)) {}
    bool writable_;
    Ref<BlockDev> device_;
};
