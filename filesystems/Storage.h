#pragma once
// The small block-storage interface that the read/write NTFS driver works on, and its
// adapter over a block device. A read-only wrapper turns every write into a no-op that
// reports zero blocks.
#include "engine/base/IoBuffer.h"
#include "engine/base/SievraApi.h"
#include "runtime/blockdev/BlockDev.h"

// What attachBuffer answers: three words, all 0 for a wrapped block device.
struct StorageBufferInfo {
    u32 words[3] = {0, 0, 0};
};

class SIEVRA_API Storage : public virtual Object {
public:
    [[nodiscard]] virtual u32 blockSize() = 0;
    [[nodiscard]] virtual u64 blockCount() = 0;
    virtual StorageBufferInfo attachBuffer(Ref<PMem> buffer) = 0;
    [[nodiscard]] virtual bool detachBuffer(const StorageBufferInfo& info) = 0;
    // Blocks moved, 0..count.
    [[nodiscard]] virtual u32 read(u64 first, u32 count, IoBuffer destination, u32 unused) = 0;
    [[nodiscard]] virtual u32 write(u64 first, u32 count, IoBuffer source, u32 unused) = 0;
};

class SIEVRA_API StorageWrapper : public Storage {
public:
    // Null, with a WARNING line, for a null device.
    [[nodiscard]] static Ref<Storage> create(Ref<BlockDev> device, bool writable);

    [[nodiscard]] u32 blockSize() override { return device_->sectorSize(); }
    [[nodiscard]] u64 blockCount() override { return device_->sectorCount(); }
    StorageBufferInfo attachBuffer(Ref<PMem> buffer) override;
    [[nodiscard]] bool detachBuffer(const StorageBufferInfo& info) override;
    [[nodiscard]] u32 read(u64 first, u32 count, IoBuffer destination, u32 unused) override;
    [[nodiscard]] u32 write(u64 first, u32 count, IoBuffer source, u32 unused) override;

    [[nodiscard]] bool writable() const noexcept { return writable_; }
    const Ref<BlockDev>& device() const noexcept { return device_; }

private:
    StorageWrapper(Ref<BlockDev> device, bool writable) : writable_(writable), device_(std::move(device)) {}
    bool writable_;
    Ref<BlockDev> device_;
};
