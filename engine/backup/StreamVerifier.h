#pragma once
// Compares the blocks one stored image stream delivers with the same sectors read
// again from the source. The source is read in chunks through a small cache; a chunk
// that does not read whole is read sector by sector, so only the sectors that fail
// count as unreadable.
#include <functional>
#include <vector>

#include "engine/imagefiles/ImageStream.h"
#include "engine/imaging/StreamDescriptor.h"
#include "runtime/blockdev/BlockDev.h"

struct StreamCheck {
    u64 delivered = 0;       // blocks the stream delivered
    u64 mismatches = 0;      // delivered blocks that differ from the source
    u64 sourceFailures = 0;  // delivered blocks whose source sector does not read
    bool damaged = false;    // the stream's records are broken
    bool ended = false;      // the end record was reached
    bool stopped = false;    // the progress callback asked to stop
    StreamReadout readout;   // what the decode met, for StreamDescriptor::readWhole
};

class StreamVerifier {
public:
    // chunkSectors: source sectors read at once (at least 1).
    StreamVerifier(Ref<BlockDev> source, u32 chunkSectors);

    // Decodes the stream (block 0 is source sector first). progress is called after each
    // piece of the stream with the check so far; true from it stops the check.
    StreamCheck verify(const Ref<ImageStream>& stream, u64 first, const std::function<bool(const StreamCheck&)>& progress);

private:
    Ref<BlockDev> source_;
    u32 chunkSectors_;
};
