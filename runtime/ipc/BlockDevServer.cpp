/*
 * Answers block device requests that arrive as messages by calling a BlockDev and packing the
 * results into a reply. serve creates the reply, handle picks the operation by the request's code,
 * and the number it returns becomes the reply's code, while larger results go into the body.
 * Sector data travels inside the messages or through a shared memory buffer, which a SetBuffer
 * request must attach first. Transfer counts are clamped before memory is sized, so a client must
 * expect fewer sectors than it asked for.
 */
#include "runtime/ipc/BlockDevServer.h"

#include <algorithm>
#include <vector>

namespace {
// The count of a transfer after the device-end clamp (computed on the full 64-bit
// difference) and an upper limit.
u32 clampCount(u64 lba, u32 count, u64 total, u64 limit) {
    const u32 onDevice = BlockDev::clip(lba, count, total);
    // The cast loses nothing, as the minimum is never above the 32-bit onDevice.
    return static_cast<u32>(std::min<u64>(onDevice, limit));
}
}  // namespace

Ref<BlockDevServer> BlockDevServer::create(Ref<BlockDev> device, u32 maxTransfer) {
    if (!device) return nullptr;
    return Ref<BlockDevServer>(new BlockDevServer(std::move(device), maxTransfer));
}

// The 512 for a device that reports 0 keeps the division in bufferTransfer from dividing by zero.
u32 BlockDevServer::sectorBytes() {
    const u32 s = device_->sectorSize();
    return s ? s : 512;
}

bool BlockDevServer::serve(InMsg& request) {
    Ref<OutMsg> reply = OutMsg::create();
    reply->setCode(handle(request, *reply));
    return request.reply(reply);
}

u32 BlockDevServer::handle(InMsg& request, OutMsg& reply) {
    switch (static_cast<BlockDevRequest>(request.code())) {
    case BlockDevRequest::SectorCount:
        // A 64-bit count does not fit the reply's code, so it goes into the body and the code 1
        // marks it as present.
        reply.writeU64(device_->sectorCount());
        return 1;
    case BlockDevRequest::SectorSize: return device_->sectorSize();
    case BlockDevRequest::Read: return read(request, reply);
    case BlockDevRequest::Write: return write(request);
    case BlockDevRequest::Identity: return identity(reply);
    case BlockDevRequest::SetBuffer: return setBuffer(request);
    case BlockDevRequest::ReadToBuffer: return bufferTransfer(request, true);
    case BlockDevRequest::WriteFromBuffer: return bufferTransfer(request, false);
    case BlockDevRequest::Options: return device_->options();
    case BlockDevRequest::SetOptions: {
        u32 requested = 0;
        const u32 current = device_->options();
        // A request without a value changes nothing and answers the options in force.
        if (!request.readU32(requested)) return current;
        return device_->setOptions(BlockDevOptions::merge(requested, current, device_->supportedOptions()));
    }
    case BlockDevRequest::SupportedOptions: return device_->supportedOptions();
    case BlockDevRequest::CacheSize: return device_->cacheSize();
    case BlockDevRequest::AuxFlag: return device_->auxFlag();
    case BlockDevRequest::TransferLimit: return limit_;
    }
    return 0;  // unknown kind: the reply stays empty
}

u32 BlockDevServer::read(InMsg& request, OutMsg& reply) {
    u64 lba = 0;
    u32 count = 0;
    if (!request.readU64(lba) || !request.readU32(count)) return 0;
    const u32 ss = sectorBytes();
    // A special address, not a sector, so it is handled before the clamp against the device's end.
    // The block holds at least one full sector because the device is asked for one, but only
    // kIdentifyBytes are sent.
    if (lba == BlockDev::kIdentifyLba) {
        std::vector<u8> block(std::max(kIdentifyBytes, ss));
        if (device_->read(lba, 1, block.data()) == 0) return 0;
        reply.write(block.data(), kIdentifyBytes);
        return 1;
    }
    const u32 n = clampCount(lba, count, device_->sectorCount(), limit_);
    if (n == 0) return 0;
    // The device reads straight into the reply, and shrink then cuts off what was not filled: 5 of
    // 8 sectors of 512 bytes leave 2560 bytes.
    u8* dst = reply.append(size_t(n) * ss);
    // A device answer above n must not make the reply claim more than was reserved.
    const u32 done = std::min(device_->read(lba, n, dst), n);
    reply.shrink(size_t(done) * ss);
    return done;
}

u32 BlockDevServer::write(InMsg& request) {
    u64 lba = 0;
    u32 count = 0;
    if (!request.readU64(lba) || !request.readU32(count)) return 0;
    const u32 n = clampCount(lba, count, device_->sectorCount(), limit_);
    if (n == 0) return 0;
    const u8* src = request.take(size_t(n) * sectorBytes());
    if (!src) return 0;  // the stream ran out before the transfer's data
    return std::min(device_->write(lba, n, src), n);
}

u32 BlockDevServer::identity(OutMsg& reply) {
    const Ref<String> texts[8] = {device_->controllerText(), device_->channelText(), device_->deviceText(),
                                  device_->unitText(),       device_->model(),       device_->serial(),
                                  device_->vendor(),         device_->revision()};
    // Texts are told apart by position alone, so a missing one is sent as "N/A" and not left out.
    for (const auto& t : texts) reply.writeString(t && !t->empty() ? t->view() : std::string_view("N/A"));
    return 0;
}

u32 BlockDevServer::setBuffer(InMsg& request) {
    u32 handle = 0;
    // Without a handle this only asks whether a buffer is attached; handle 0 detaches it.
    if (!request.readU32(handle)) return shared_ ? 1 : 0;
    shared_ = handle ? PMem::open(handle) : nullptr;
    // The device is told about a null buffer too. If it refuses a new one, the server drops it as
    // well, and later buffer transfers answer 0.
    if (!device_->setBuffer(shared_)) shared_ = nullptr;
    return shared_ ? 1 : 0;
}

u32 BlockDevServer::bufferTransfer(InMsg& request, bool toBuffer) {
    if (!shared_) return 0;
    u64 lba = 0;
    u32 count = 0, offset = 0;
    if (!request.readU64(lba) || !request.readU32(count) || !request.readU32(offset)) return 0;
    // Offsets are 32-bit: memory beyond 4 GiB into the buffer is out of reach.
    const u64 size = std::min<u64>(shared_->size(), u64(1) << 32);
    if (offset > size) return 0;
    const u32 ss = sectorBytes();
    // The limit is the number of whole sectors that fit behind offset: 1 MiB with offset 4096 and
    // 512-byte sectors leaves 2040.
    const u32 n = clampCount(lba, count, device_->sectorCount(), (size - offset) / ss);
    u32 done = 0;
    while (done < n) {
        // limit_ bounds each device call here, not the whole request: 300 sectors with a limit of
        // 128 go as 128, 128 and 44.
        const u32 chunk = std::min(n - done, limit_);
        // Fits 32 bits, since at least one sector still lies between this position and size, which
        // is at most 4 GiB.
        const u32 at = static_cast<u32>(offset + u64(done) * ss);
        const u32 moved = toBuffer ? device_->readToBuffer(lba + done, chunk, at)
                                   : device_->writeFromBuffer(lba + done, chunk, at);
        done += std::min(moved, chunk);
        // Stopping at a short chunk keeps done a count of sectors without a gap from lba on.
        if (moved < chunk) break;
    }
    return done;
}
