#pragma once
// Byte streams of the NTFS analyzer over attribute values: in place over a resident
// value, or cluster by cluster over a run list through the boot info's cluster cache.
#include "filesystems/ntfs/ClusterRunList.h"
#include "filesystems/ntfs/NTFSBootInfo.h"

class NTFSAttribute;

class NTFSStream : public virtual Object {
public:
    // whence 0: from the start, 1: from the current position; clamped to 0 .. size.
    void seek(s64 offset, int whence);
    [[nodiscard]] u64 position() const noexcept { return position_; }
    [[nodiscard]] virtual u64 size() const = 0;
    // Bytes moved; the position advances by them.
    [[nodiscard]] virtual u32 read(void* buffer, u32 length) = 0;
    [[nodiscard]] virtual u32 write(const void* buffer, u32 length) = 0;

protected:
    u64 position_ = 0;
};

class NTFSMemoryStream : public NTFSStream {
public:
    explicit NTFSMemoryStream(Ref<NTFSAttribute> attribute);
    ~NTFSMemoryStream() override;
    [[nodiscard]] u64 size() const override;
    [[nodiscard]] u32 read(void* buffer, u32 length) override;
    [[nodiscard]] u32 write(const void*, u32) override { return 0; }

private:
    Ref<NTFSAttribute> attribute_;
};

class NTFSClusterStream : public NTFSStream {
public:
    NTFSClusterStream(ClusterRunList runs, Ref<NTFSBootInfo> boot) : runs_(std::move(runs)), boot_(std::move(boot)) {}
    // The whole allocation: every run's clusters, sparse ones included.
    [[nodiscard]] u64 size() const override { return runs_.total() * boot_->clusterBytes(); }
    // Stop at a sparse or unreadable cluster and at the end.
    [[nodiscard]] u32 read(void* buffer, u32 length) override { return transfer(static_cast<u8*>(buffer), length, false); }
    [[nodiscard]] u32 write(const void* buffer, u32 length) override {
        return transfer(const_cast<u8*>(static_cast<const u8*>(buffer)), length, true);
    }
    const ClusterRunList& runs() const noexcept { return runs_; }

private:
    [[nodiscard]] u32 transfer(u8* buffer, u32 length, bool write);
    ClusterRunList runs_;
    Ref<NTFSBootInfo> boot_;
};
