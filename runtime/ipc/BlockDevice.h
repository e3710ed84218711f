#pragma once
// The server side of the block-device request protocol.
//
// A block device is served on a channel of its own name. Each request's code word is a
// BlockDevRequest kind; its fields follow in the stream as little-endian integers
// (u64 lba, u32 count, u32 offset or handle, then Write data). The reply's code word is
// the result (sectors moved, flags, ...). See BlockDevServer for the rules.
//
// BlockDevice is the interface a driver implements to have its device served by the
// runtime (BlockdevService): the BlockDev operations in the same order, plus the
// largest transfer the device takes at once.
#include "runtime/blockdev/BlockDev.h"

enum class BlockDevRequest : u32 {
    SectorCount = 0,
    SectorSize = 1,
    Read = 2,
    Write = 3,
    Identity = 4,
    SetBuffer = 5,
    ReadToBuffer = 6,
    WriteFromBuffer = 7,
    Options = 8,
    SetOptions = 9,
    SupportedOptions = 10,
    CacheSize = 11,
    AuxFlag = 12,
    // The runtime's own question: the server's per-request limit in sectors for Read
    // and Write. Servers that do not know it answer an empty reply (result 0).
    TransferLimit = 0x7154000F,
};

// Option bits of the served devices.
struct BlockDevOptions {
    static constexpr u32 kInterrupts = 0x1;
    static constexpr u32 kDma = 0x2;
    static constexpr u32 kLookAhead = 0x4;
    static constexpr u32 kWriteCache = 0x8;
    static constexpr u32 kSingleSectorPio = 0x100;
    static constexpr u32 kMultiple = 0x200;
    static constexpr u32 kCompactFlash = 0x400;
    // The flags after SetOptions(requested): changeable bits as requested, the others
    // as they were.
    static constexpr u32 merge(u32 requested, u32 current, u32 supported) noexcept {
        return (requested & supported) | (current & ~supported);
    }
};

class QRT_API BlockDevice : public BlockDev {
public:
    // The largest number of sectors the device moves in one transfer.
    virtual u32 maxTransfer() = 0;
};
