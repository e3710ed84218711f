/*
 * Moves bytes between a caller's buffer and an attribute's value, held in memory or spread over
 * clusters. seek keeps position_ within 0 to size(), and the transfers rely on that when they
 * subtract it from the size. A short count tells the caller that the end or an unusable cluster
 * was reached.
 */
#include "filesystems/ntfs/NTFSStreams.h"

#include "filesystems/ntfs/NTFSAttribute.h"
#include "runtime/core/Mem.h"

void NTFSStream::seek(s64 offset, int whence) {
    const s64 base = whence == 1 ? s64(position_) : 0;
    const s64 target = base + offset;
    const u64 end = size();
    position_ = target < 0 ? 0 : u64(target) > end ? end : u64(target);
}

NTFSMemoryStream::NTFSMemoryStream(Ref<NTFSAttribute> attribute) : attribute_(std::move(attribute)) {}
// Defined here because the header only forward-declares NTFSAttribute.
NTFSMemoryStream::~NTFSMemoryStream() = default;

u64 NTFSMemoryStream::size() const { return attribute_->valueLength(); }

u32 NTFSMemoryStream::read(void* buffer, u32 length) {
    const u64 left = size() - position_;
    const u32 n = length < left ? length : u32(left);
    Mem::copy(buffer, attribute_->value() + position_, n);
    position_ += n;
    return n;
}

u32 NTFSClusterStream::transfer(u8* buffer, u32 length, bool write) {
    const u32 cb = boot_->clusterBytes();
    const u64 end = size();
    u32 done = 0;
    while (done < length && position_ < end) {
        const u64 lcn = runs_.clusterAt(position_ / cb);
        if (lcn == ClusterRunList::kNone) break;
        const u32 offset = u32(position_ % cb);
        // Each step stays within one cluster: with 4096-byte clusters, 10000 bytes from position
        // 5000 move as 3192, 4096 and 2712.
        u32 step = cb - offset < length - done ? cb - offset : length - done;
        if (step > end - position_) step = u32(end - position_);
        const u32 moved = write ? boot_->writeCluster(buffer + done, step, lcn, offset)
                                : boot_->readCluster(buffer + done, step, lcn, offset);
        done += moved;
        position_ += moved;
        if (moved != step) break;
    }
    return done;
}
