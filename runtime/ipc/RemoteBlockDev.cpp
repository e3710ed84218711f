/*
 * Turns each block-device call into a request on the channel and takes the outcome from the
 * reply's code word and stream. open() has to learn the sector size and the transfer limit first,
 * because the splitting in read() and write() and the clamping of buffer transfers compute with
 * them. A missing reply shows up as 0, false, null or a short count. The mutex covers the shared
 * buffer and the cached identity texts.
 */
#include "runtime/ipc/RemoteBlockDev.h"

#include <algorithm>
#include <cstring>

namespace {
Ref<OutMsg> request(BlockDevRequest kind, u32 sizeHint = 0) {
    Ref<OutMsg> m = OutMsg::create(sizeHint);
    m->setCode(static_cast<u32>(kind));
    return m;
}

// Every process of this runtime finds the devices of the others by name.
const bool kResolverInstalled = [] {
    BlockDev::setResolver([](std::string_view name) -> Ref<BlockDev> { return RemoteBlockDev::open(name); });
    return true;
}();
}  // namespace

Ref<RemoteBlockDev> RemoteBlockDev::open(std::string_view name) {
    if (!Chn::exists(name)) return nullptr;
    Ref<ChnClient> client = ChnClient::connect(name);
    if (!client) return nullptr;
    Ref<RemoteBlockDev> dev(new RemoteBlockDev(client));
    Ref<InMsg> size = dev->call(request(BlockDevRequest::SectorSize));
    // The sector size is used as a divisor below, so 0 is refused.
    if (!size || size->code() == 0) return nullptr;
    dev->sectorSize_ = size->code();
    Ref<InMsg> limit = dev->call(request(BlockDevRequest::TransferLimit));
    if (!limit) return nullptr;
    // A server that answers 0 leaves the default of 256 in place.
    if (limit->code()) dev->limit_ = limit->code();
    // Keep each request's data well inside the largest message.
    dev->limit_ = std::min(dev->limit_, kMaxRequestBytes / dev->sectorSize_);
    // For 512-byte sectors the cap is 8388608 / 512 = 16384. Sectors larger than 8 MiB would give
    // 0, and the transfer loops could not advance with that.
    if (dev->limit_ == 0) return nullptr;
    return dev;
}

u64 RemoteBlockDev::sectorCount() {
    Ref<InMsg> r = call(request(BlockDevRequest::SectorCount));
    u64 count = 0;
    if (!r || r->code() != 1 || !r->readU64(count)) return 0;
    return count;
}

u32 RemoteBlockDev::simple(BlockDevRequest kind) {
    Ref<InMsg> r = call(request(kind));
    return r ? r->code() : 0;
}

u32 RemoteBlockDev::setOptions(u32 requested) {
    Ref<OutMsg> m = request(BlockDevRequest::SetOptions);
    m->writeU32(requested);
    Ref<InMsg> r = call(m);
    return r ? r->code() : 0;
}

u32 RemoteBlockDev::read(u64 lba, u32 count, void* dst) {
    auto* out = static_cast<u8*>(dst);
    // This special address yields one 512-byte block whatever the count or sector size, so dst
    // must have room for 512 bytes.
    if (lba == kIdentifyLba) {
        Ref<OutMsg> m = request(BlockDevRequest::Read);
        m->writeU64(lba);
        m->writeU32(count);
        Ref<InMsg> r = call(m);
        if (!r || r->code() == 0 || !r->read(out, 512)) return 0;
        return 1;
    }
    u32 done = 0;
    while (done < count) {
        const u32 piece = std::min(count - done, limit_);
        Ref<OutMsg> m = request(BlockDevRequest::Read);
        m->writeU64(lba + done);
        m->writeU32(piece);
        Ref<InMsg> r = call(m);
        if (!r) break;
        // Never trust more than was asked for or than the reply carries.
        const u32 got = static_cast<u32>(std::min<u64>({r->code(), piece, r->size() / sectorSize_}));
        // got was bounded by the reply's size, so take() finds enough bytes and does not return
        // null.
        if (got) std::memcpy(out + u64(done) * sectorSize_, r->take(u64(got) * sectorSize_), u64(got) * sectorSize_);
        done += got;
        // Stopping here makes the result a gapless run of sectors starting at lba.
        if (got < piece) break;
    }
    return done;
}

u32 RemoteBlockDev::write(u64 lba, u32 count, const void* src) {
    const auto* in = static_cast<const u8*>(src);
    u32 done = 0;
    while (done < count) {
        const u32 piece = std::min(count - done, limit_);
        const u64 bytes = u64(piece) * sectorSize_;
        // The 12 bytes are the u64 address and the u32 count in front of the data.
        Ref<OutMsg> m = request(BlockDevRequest::Write, static_cast<u32>(bytes + 12));
        m->writeU64(lba + done);
        m->writeU32(piece);
        m->write(in + u64(done) * sectorSize_, bytes);
        Ref<InMsg> r = call(m);
        if (!r) break;
        // A larger answer would push done past count.
        const u32 put = std::min(r->code(), piece);
        done += put;
        if (put < piece) break;
    }
    return done;
}

bool RemoteBlockDev::setBuffer(Ref<PMem> buffer) {
    // Held during the call, so that buffer_ and the server's buffer change together.
    std::lock_guard<std::mutex> g(mutex_);
    // Memory that cannot be shared by handle is dropped on the server as well.
    const u32 handle = buffer ? buffer->handle() : 0;
    Ref<OutMsg> m = request(BlockDevRequest::SetBuffer);
    m->writeU32(handle);
    Ref<InMsg> r = call(m);
    const bool held = handle && r && r->code() == 1;
    buffer_ = held ? buffer : nullptr;
    return held;
}

u32 RemoteBlockDev::bufferTransfer(BlockDevRequest kind, u64 lba, u32 count, u32 offset) {
    Ref<PMem> buffer;
    {
        // The copied reference keeps the memory alive if setBuffer() replaces it meanwhile, and
        // the request itself runs without the lock.
        std::lock_guard<std::mutex> g(mutex_);
        buffer = buffer_;
    }
    // A larger offset would wrap the subtraction below. An offset equal to the size passes and
    // ends with n as 0.
    if (!buffer || offset > buffer->size()) return 0;
    // The server sees the whole shared memory; keep to this buffer's window of it.
    const u64 fit = (buffer->size() - offset) / sectorSize_;
    // For example, a 65536-byte buffer at offset 4096 has room for 61440 / 512 = 120 sectors, so a
    // count of 200 becomes 120.
    const u32 n = static_cast<u32>(std::min<u64>(count, fit));
    const u64 at = buffer->handleOffset() + offset;
    // The offset travels as a u32, so one beyond that range is refused rather than cut off.
    if (n == 0 || at > 0xFFFFFFFFu) return 0;
    Ref<OutMsg> m = request(kind);
    m->writeU64(lba);
    m->writeU32(n);
    m->writeU32(static_cast<u32>(at));
    Ref<InMsg> r = call(m);
    return r ? std::min(r->code(), n) : 0;
}

u32 RemoteBlockDev::readToBuffer(u64 lba, u32 count, u32 offset) {
    return bufferTransfer(BlockDevRequest::ReadToBuffer, lba, count, offset);
}

u32 RemoteBlockDev::writeFromBuffer(u64 lba, u32 count, u32 offset) {
    return bufferTransfer(BlockDevRequest::WriteFromBuffer, lba, count, offset);
}

Ref<String> RemoteBlockDev::identity(u32 index) {
    std::lock_guard<std::mutex> g(mutex_);
    if (!haveIdentity_) {
        Ref<InMsg> r = call(request(BlockDevRequest::Identity));
        if (!r) return nullptr;
        // Filled first and copied when all eight have arrived, so a broken reply leaves the cache
        // empty and a later call asks again.
        Ref<String> texts[8];
        for (auto& t : texts) {
            if (!r->readString(t)) return nullptr;
        }
        std::copy(std::begin(texts), std::end(texts), identity_);
        haveIdentity_ = true;
    }
    return index < 8 ? identity_[index] : nullptr;
}
