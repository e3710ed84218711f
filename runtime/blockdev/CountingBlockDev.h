#pragma once
// A device that wraps another and counts what passes: requests, sectors moved and bytes
// moved, per kind of transfer. Counters are atomic; any thread may read them.
#include <atomic>

#include "runtime/blockdev/BlockDevBase.h"

enum class BlockIo : u32 { Read, ReadToBuffer, Write, WriteFromBuffer, Identify };

struct IoCounts {
    u64 requests = 0;
    u64 sectors = 0;  // moved, as the inner device answered
    u64 bytes = 0;
    bool operator==(const IoCounts&) const = default;
};

class QRT_API CountingBlockDev : public ForwardingBlockDev {
public:
    // Null when inner is null.
    [[nodiscard]] static Ref<CountingBlockDev> create(Ref<BlockDev> inner);

    IoCounts counts(BlockIo kind) const;
    IoCounts reads() const;   // Read + ReadToBuffer
    IoCounts writes() const;  // Write + WriteFromBuffer
    void reset();

    [[nodiscard]] u32 read(u64 lba, u32 count, void* dst) override;
    [[nodiscard]] u32 readToBuffer(u64 lba, u32 count, u32 offset) override;
    [[nodiscard]] u32 write(u64 lba, u32 count, const void* src) override;
    [[nodiscard]] u32 writeFromBuffer(u64 lba, u32 count, u32 offset) override;

private:
    static constexpr u32 kKinds = 5;
    struct Counter {
        std::atomic<u64> requests{0}, sectors{0}, bytes{0};
    };
    explicit CountingBlockDev(Ref<BlockDev> inner) : ForwardingBlockDev(std::move(inner)) {}
    // Counts one request of kind (Identify when it reads the IDENTIFY address).
    [[nodiscard]] u32 note(BlockIo kind, u64 lba, u32 moved);

    Counter counters_[kKinds];
};
