#pragma once
// Serves the block-device request protocol for one device, one request at a time.
//
// Rules the server applies whatever the device does:
//   - Read/Write: lba is clamped to the device end and count to the sectors left, then
//     to the per-request limit; an lba of all ones on Read answers the 512-byte
//     IDENTIFY block (result 1) or nothing (result 0).
//   - Write takes its data from the request stream; a stream short of the data for the
//     transfer writes nothing of it.
//   - SetBuffer maps the client's shared memory by handle (0 drops it); the result says
//     whether a buffer is held. ReadToBuffer/WriteFromBuffer without one answer 0 and
//     read no fields; with one, count is also clamped to the whole sectors between the
//     offset and the end of the buffer (an offset past its end moves nothing).
//   - SetOptions changes only the supported bits.
//   - Identity answers eight strings, "N/A" for any the device does not know.
//   - Any other kind gets an empty reply with result 0.
#include "runtime/ipc/BlockDevice.h"
#include "runtime/ipc/Msg.h"

class QRT_API BlockDevServer : public virtual Object {
public:
    static constexpr u32 kIdentifyBytes = 512;

    // maxTransfer: the per-request limit of Read and Write, and the chunk size of the
    // buffer transfers (0 counts as 1).
    static Ref<BlockDevServer> create(Ref<BlockDev> device, u32 maxTransfer);

    // Handles one request: reads its fields, does the work, writes reply data and
    // answers the result word.
    u32 handle(InMsg& request, OutMsg& reply);
    // Handles a request and sends the reply back on its connection.
    bool serve(InMsg& request);

private:
    BlockDevServer(Ref<BlockDev> device, u32 maxTransfer)
        : device_(std::move(device)), limit_(maxTransfer ? maxTransfer : 1) {}
    u32 read(InMsg& request, OutMsg& reply);
    u32 write(InMsg& request);
    u32 identity(OutMsg& reply);
    u32 setBuffer(InMsg& request);
    u32 bufferTransfer(InMsg& request, bool toBuffer);
    u32 sectorBytes();

    Ref<BlockDev> device_;
    u32 limit_;
    Ref<PMem> shared_;  // the client's buffer, as the device holds it too
};
