/*
 * Passes transfers to an inner device and tallies requests, sectors and bytes by kind. The inner
 * call runs first, as an argument of note, which records the sectors moved and hands that number
 * back as the answer. A request that moves nothing therefore still counts as a request.
 */
#include "runtime/blockdev/CountingBlockDev.h"

Ref<CountingBlockDev> CountingBlockDev::create(Ref<BlockDev> inner) {
    if (!inner) return nullptr;
    return Ref<CountingBlockDev>(new CountingBlockDev(std::move(inner)));
}

u32 CountingBlockDev::note(BlockIo kind, u64 lba, u32 moved) {
    // A write at this address is no IDENTIFY query and stays under its own kind.
    const bool identify = lba == kIdentifyLba && (kind == BlockIo::Read || kind == BlockIo::ReadToBuffer);
    Counter& c = counters_[static_cast<u32>(identify ? BlockIo::Identify : kind)];
    c.requests.fetch_add(1, std::memory_order_relaxed);
    c.sectors.fetch_add(moved, std::memory_order_relaxed);
    // With 4096-byte sectors an IDENTIFY answer still adds 512 bytes, while a 3-sector read adds
    // 12288.
    c.bytes.fetch_add(identify ? moved * 512ull : u64(moved) * sectorSize(), std::memory_order_relaxed);
    return moved;
}

IoCounts CountingBlockDev::counts(BlockIo kind) const {
    const u32 i = static_cast<u32>(kind);
    if (i >= kKinds) return {};
    const Counter& c = counters_[i];
    // These are separate relaxed loads, so a snapshot taken during transfers may include a request
    // but not yet its bytes.
    return {c.requests.load(std::memory_order_relaxed), c.sectors.load(std::memory_order_relaxed),
            c.bytes.load(std::memory_order_relaxed)};
}

namespace {
IoCounts sum(IoCounts a, const IoCounts& b) {
    a.requests += b.requests;
    a.sectors += b.sectors;
    a.bytes += b.bytes;
    return a;
}
}  // namespace

// IDENTIFY reads are tallied apart and not included here.
IoCounts CountingBlockDev::reads() const { return sum(counts(BlockIo::Read), counts(BlockIo::ReadToBuffer)); }
IoCounts CountingBlockDev::writes() const { return sum(counts(BlockIo::Write), counts(BlockIo::WriteFromBuffer)); }

void CountingBlockDev::reset() {
    for (Counter& c : counters_) {
        c.requests.store(0, std::memory_order_relaxed);
        c.sectors.store(0, std::memory_order_relaxed);
        c.bytes.store(0, std::memory_order_relaxed);
    }
}

u32 CountingBlockDev::read(u64 lba, u32 count, void* dst) {
    return note(BlockIo::Read, lba, inner()->read(lba, count, dst));
}
u32 CountingBlockDev::readToBuffer(u64 lba, u32 count, u32 offset) {
    // Goes straight to the inner readToBuffer, so the transfer is not counted a second time as a
    // Read.
    return note(BlockIo::ReadToBuffer, lba, inner()->readToBuffer(lba, count, offset));
}
u32 CountingBlockDev::write(u64 lba, u32 count, const void* src) {
    return note(BlockIo::Write, lba, inner()->write(lba, count, src));
}
u32 CountingBlockDev::writeFromBuffer(u64 lba, u32 count, u32 offset) {
    return note(BlockIo::WriteFromBuffer, lba, inner()->writeFromBuffer(lba, count, offset));
}
