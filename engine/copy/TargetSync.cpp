#include "engine/copy/TargetSync.h"

#include "disk/Disk.h"
#include "disk/Partition.h"
#include "engine/WindowBlockDev.h"
#include "runtime/blockdev/BlockDevBase.h"

namespace {
constexpr u32 kMaxDepth = 32;

// The device one level down dev's stack, or null.
Ref<BlockDev> below(const Ref<BlockDev>& dev) {
    BlockDev* d = dev.get();
    if (auto* w = dynamic_cast<WindowDevice<BlockDev>*>(d)) return w->inner();
    if (auto* w = dynamic_cast<WindowDevice<BlockDevice>*>(d)) return w->inner();
    if (auto* f = dynamic_cast<ForwardingBlockDev*>(d)) return f->inner();
    if (auto* disk = dynamic_cast<Disk*>(d)) return disk->blockDev();
    if (auto* p = dynamic_cast<Partition*>(d)) {
        Ref<Disk> disk = p->disk();
        return disk ? Ref<BlockDev>(disk) : nullptr;
    }
    return nullptr;
}
}  // namespace

Ref<FileBlockDev> backingFile(const Ref<BlockDev>& dev) {
    Ref<BlockDev> d = dev;
    for (u32 i = 0; d && i < kMaxDepth; ++i) {
        if (Ref<FileBlockDev> f = refCast<FileBlockDev>(d)) return f;
        d = below(d);
    }
    return nullptr;
}

bool commitTarget(const Ref<BlockDev>& dev) {
    Ref<FileBlockDev> f = backingFile(dev);
    return !f || f->flush();
}

bool dropTargetCache(const Ref<BlockDev>& dev) {
    Ref<FileBlockDev> f = backingFile(dev);
    return !f || f->dropCache();
}
