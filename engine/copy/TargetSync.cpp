/*
 * Follows a device's wrappers down to the file that holds its data, then flushes that file or
 * drops its cache. The single-device calls and commitTargets share this walk. commitTargets finds
 * the files first, commits them in parallel and reads the results only after joining its threads.
 */
#include "engine/copy/TargetSync.h"

#include <algorithm>
#include <memory>

#include "disk/Disk.h"
#include "disk/Partition.h"
#include "engine/base/WindowBlockDev.h"
#include "runtime/blockdev/BlockDevBase.h"
#include "runtime/core/Thread.h"

namespace {
constexpr u32 kMaxDepth = 32;
constexpr u32 kCommitPriority = 8;

// The device one level down dev's stack, or null.
[[nodiscard]] Ref<BlockDev> below(const Ref<BlockDev>& dev) {
    BlockDev* d = dev.get();
    // The two window instantiations are separate types, so each needs its own cast.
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

[[nodiscard]] Ref<FileBlockDev> backingFile(const Ref<BlockDev>& dev) {
    Ref<BlockDev> d = dev;
    // The depth limit ends a stack that loops back on itself; one with no file within 32 levels
    // yields null, which commitTarget reports as true.
    for (u32 i = 0; d && i < kMaxDepth; ++i) {
        if (Ref<FileBlockDev> f = refCast<FileBlockDev>(d)) return f;
        d = below(d);
    }
    return nullptr;
}

[[nodiscard]] bool commitTarget(const Ref<BlockDev>& dev) {
    Ref<FileBlockDev> f = backingFile(dev);
    return !f || f->flush();
}

[[nodiscard]] bool dropTargetCache(const Ref<BlockDev>& dev) {
    Ref<FileBlockDev> f = backingFile(dev);
    return !f || f->dropCache();
}

std::vector<bool> commitTargets(const std::vector<Ref<BlockDev>>& devices, bool dropCache) {
    const size_t n = devices.size();
    std::vector<Ref<FileBlockDev>> files(n);
    for (size_t i = 0; i < n; ++i)
        if (devices[i]) files[i] = backingFile(devices[i]);
    // Each job writes only its own slot; join orders those writes before the reads.
    std::unique_ptr<bool[]> ok(new bool[n]);
    std::vector<Ref<Thd>> jobs(n);
    auto commit = [&files, &ok, dropCache](size_t i) { ok[i] = dropCache ? files[i]->dropCache() : files[i]->flush(); };
    for (size_t i = 0; i < n; ++i) {
        // Set before the job starts, so it cannot overwrite the job's result.
        ok[i] = true;
        if (!files[i]) continue;
        // The last one (and any the system cannot start a thread for) runs here.
        const bool last = std::none_of(files.begin() + i + 1, files.end(), [](const auto& f) { return bool(f); });
        // With files A, null, B, A gets a thread and B runs here.
        if (!last) jobs[i] = Thd::spawn("commitTargets", kCommitPriority, Thd::kDefaultStack, FnExec::create([&commit, i] { commit(i); }));
        if (!jobs[i]) commit(i);
    }
    // Jobs refer to this function's locals, so they must end before it returns.
    for (const Ref<Thd>& job : jobs)
        if (job) job->join();
    // Packed only now, since threads cannot safely write neighbouring bits of a vector<bool>.
    return std::vector<bool>(ok.get(), ok.get() + n);
}
