// The worker of a unit: bring-up, then the block-device requests on the unit's channel.
#include <algorithm>
#include <cstring>

#include "runtime/io/StrConv.h"
#include "runtime/ipc/BlockDevice.h"
#include "usb/storage/StorageLog.h"
#include "usb/storage/BulkOnlyService.h"

namespace {
constexpr u64 kWideLba = u64(1) << 32;
constexpr u32 kIdentifyBytes = 512;
}  // namespace

// The constructor does not report failed allocations or missing endpoints, so this is where they
// show up. clientBuffer_ is left out because a client supplies it later, and deviceLock_ because
// it is null for a single unit.
bool BulkOnlyService::haveResources() const {
    return control_ && bulkIn_ && bulkOut_ && cbwInquiry_ && cbwReadCapacity10_ && cbwReadCapacity16_ &&
           cbwRequestSense_ && cbwRead10_ && cbwWrite10_ && cbwRead16_ && cbwWrite16_ && cbwTestUnitReady_ &&
           cbwStartStop_ && dataBuffer_ && csw_ && cswRecovery_ && senseData_ && channel_;
}

// Cancelling the current thread is how a fatal result reaches run(). A failed capacity read is not
// fatal: capacityKnown_ stays false and serve() tries again with the next request.
void BulkOnlyService::bringUp() {
    if (inquiry() < 0) {
        storage::logLine("SCSI INQUIRY FAILED");
        Thd::current()->cancel();
        return;
    }
    readInquiryTexts();
    storage::logLine("Device: " + model_);
    if (peripheralType_ == scsi::kTypeCdrom) {
        storage::logLine("CD-ROM DEVICE, DROPPING...");
        Thd::current()->cancel();
        return;
    }
    (void)readCapacity();
}

void BulkOnlyService::run() {
    if (!haveResources()) Thd::current()->cancel();
    if (!Thd::cancelled()) bringUp();
    // The channel of a failed unit is closed before the post, so a starter released by it does not
    // go on while that channel is still open.
    if (Thd::cancelled() && channel_) channel_->close();
    // Posted on success and failure alike, since createService() waits for it before it turns to
    // the next unit.
    started_->post();
    if (!Thd::cancelled()) serve();
    if (channel_) channel_->close();
}

void BulkOnlyService::serve() {
    while (!Thd::cancelled()) {
        Ref<InMsg> request = channel_->receive();
        // Cancellation is tested again here because it may arrive while the thread waits in
        // receive().
        if (!request || Thd::cancelled()) return;
        // The size of the last read's data serves as the hint for this reply, which suits a client
        // that reads in equal steps.
        Ref<OutMsg> reply = OutMsg::create(replySizeHint_);
        // Until the capacity is known each request retries it and gets code 0 on failure. This
        // also keeps the handlers from running with sectorSize_ still 0, by which they divide.
        if (!capacityKnown_ && readCapacity() != 0) {
            reply->setCode(0);
        } else if (request->code() <= static_cast<u32>(BlockDevRequest::AuxFlag)) {
            reply->setCode(dispatch(request->code(), *request, *reply));
        }
        (void)request->reply(reply);
    }
}

// The returned value becomes the reply's code, while longer answers go into the reply's body. A
// code without a case keeps the one the reply was created with.
u32 BulkOnlyService::dispatch(u32 kind, InMsg& request, OutMsg& reply) {
    switch (static_cast<BlockDevRequest>(kind)) {
    case BlockDevRequest::SectorCount: return handleSectorCount(reply);
    case BlockDevRequest::SectorSize: return handleSectorSize();
    case BlockDevRequest::Read: return handleRead(request, reply);
    case BlockDevRequest::Write: return handleWrite(request);
    case BlockDevRequest::Identity: return deviceText(reply);
    case BlockDevRequest::SetBuffer: return handleSetBuffer(request);
    case BlockDevRequest::ReadToBuffer: return handleBufferTransfer(request, false);
    case BlockDevRequest::WriteFromBuffer: return handleBufferTransfer(request, true);
    case BlockDevRequest::Options: return handleOptions();
    case BlockDevRequest::SetOptions: return handleSetOptions(request);
    case BlockDevRequest::SupportedOptions: return handleSupportedOptions();
    case BlockDevRequest::CacheSize: return handleCacheSize();
    case BlockDevRequest::AuxFlag: return handleAuxFlag();
    default: return reply.code();
    }
}

u32 BulkOnlyService::handleSectorCount(OutMsg& reply) {
    // The count goes into the body because the reply code has just 32 bits; the code 1 marks
    // success.
    reply.writeU64(sectorCount_);
    return 1;
}

s32 BulkOnlyService::transferChunk(bool toDevice, bool wide, u64 lba, u32 n, u32 physical) {
    const Ref<PMem>& cbw = toDevice ? (wide ? cbwWrite16_ : cbwWrite10_) : (wide ? cbwRead16_ : cbwRead10_);
    bot::CommandBlockWrapper w;
    // The wrapper is a reused template: length, LBA and sector count are replaced here, and
    // signature, flags, LUN and opcode stay as makeCbw() set them. The tag is stamped later by the
    // command itself.
    std::memcpy(&w, cbw->address(), sizeof w);
    // This byte length must match the sector count in the command block, or device and host
    // disagree about the data stage.
    w.dataTransferLength = n * sectorSize_;
    if (wide) {
        // The 16-byte commands hold the LBA in bytes 2 to 9 and the sector count in bytes 10 to
        // 13, both big-endian.
        scsi::putBE(w.cb + 2, lba, 8);
        scsi::putBE(w.cb + 10, n, 4);
    } else {
        // The 10-byte commands hold the LBA in bytes 2 to 5 and the count in bytes 7 and 8; byte 6
        // between them stays zero.
        scsi::putBE(w.cb + 2, lba, 4);
        scsi::putBE(w.cb + 7, n, 2);
    }
    std::memcpy(cbw->address(), &w, sizeof w);
    if (options_ & kOptionPause) Thd::sleep(kPauseMs);
    // The two results differ in meaning: callers take a read's as data bytes, but a write's is the
    // length of the status wrapper, so just its being positive counts.
    return toDevice ? commandOut(cbw, physical, n * sectorSize_, kWriteFailed)
                    : commandIn(cbw, physical, n * sectorSize_, kReadFailed);
}

void BulkOnlyService::identifyBlock(OutMsg& reply) {
    u8 block[kIdentifyBytes] = {};
    // The geometry is made up from 16 heads and 63 sectors per track, 1008 sectors a cylinder.
    // 8192 sectors give 8 cylinders; large units stop at 65535, the most a word holds.
    const u16 cylinders = static_cast<u16>(std::min<u64>(sectorCount_ / 1008, 0xFFFF));
    const u16 words[][2] = {{1, cylinders}, {3, 16}, {6, 63}};
    for (const auto& w : words) {
        // Identify words are little-endian: word 1 with 8 cylinders puts 8 into byte 2 and 0 into
        // byte 3.
        block[w[0] * 2] = static_cast<u8>(w[1]);
        block[w[0] * 2 + 1] = static_cast<u8>(w[1] >> 8);
    }
    reply.write(block, sizeof block);
}

bool BulkOnlyService::readRange(InMsg& request, u64& lba, u32& count, bool& wide) {
    if (!request.readU64(lba) || !request.readU32(count)) return false;
    // The identify LBA is a marker and not a position, so it must not be clipped against the
    // capacity.
    if (lba != BlockDev::kIdentifyLba) count = BlockDev::clip(lba, count, sectorCount_);
    // Decided once for the whole request, so its chunks all use the same command size. LBA
    // 0xFFFFFFF8 with 8 sectors ends at 2^32 and already goes wide.
    wide = lba + count >= kWideLba;
    return true;
}

u32 BulkOnlyService::handleRead(InMsg& request, OutMsg& reply) {
    u64 lba = 0;
    u32 count = 0;
    bool wide = false;
    if (!readRange(request, lba, count, wide)) return 0;
    if (lba == BlockDev::kIdentifyLba) {
        identifyBlock(reply);
        return 1;
    }
    // With 512-byte sectors a chunk is 128 sectors, so a request for 300 runs as 128, 128 and 44.
    const u32 chunk = kDataBytes / sectorSize_;
    u32 done = 0;
    while (done < count) {
        const u32 n = std::min(count - done, chunk);
        const s32 r = transferChunk(false, wide, lba + done, n, static_cast<u32>(dataBuffer_->physical()));
        // Only whole sectors count; a short answer ends the request there.
        const u32 whole = r > 0 ? std::min<u32>(static_cast<u32>(r) / sectorSize_, n) : 0;
        reply.write(dataBuffer_->address(), size_t(whole) * sectorSize_);
        done += whole;
        if (whole < n) break;
    }
    replySizeHint_ = done * sectorSize_;
    return done;
}

u32 BulkOnlyService::handleWrite(InMsg& request) {
    u64 lba = 0;
    u32 count = 0;
    bool wide = false;
    // The identify marker is no place to write to, so it is answered with 0 sectors.
    if (!readRange(request, lba, count, wide) || lba == BlockDev::kIdentifyLba) return 0;
    const u32 chunk = kDataBytes / sectorSize_;
    u32 done = 0;
    while (done < count) {
        const u32 n = std::min(count - done, chunk);
        // Each call takes the next chunk from the message. When the client sent less data than its
        // count promised, the loop ends and the sectors written so far are returned.
        const u8* data = request.take(size_t(n) * sectorSize_);
        if (!data) break;
        std::memcpy(dataBuffer_->address(), data, size_t(n) * sectorSize_);
        if (transferChunk(true, wide, lba + done, n, static_cast<u32>(dataBuffer_->physical())) < 1) break;
        done += n;
    }
    return done;
}

// The strings carry no labels, so their order is what tells them apart; "N/A" holds the place of a
// value that is not there.
u32 BulkOnlyService::deviceText(OutMsg& reply) {
    const std::string_view type = sv(device_->hub()->controllerType());
    const char* controller = type == "EHCI"   ? "USB 2.0 (EHCI)"
                             : type == "OHCI" ? "USB 1.1 (OHCI)"
                             : type == "UHCI" ? "USB 1.0 (UHCI)"
                                              : "N/A";
    Ref<String> serial = device_->serialNumber();
    reply.writeString(controller);
    reply.writeString("N/A");
    reply.writeString(StrConv::str(device_->address()));
    reply.writeString(StrConv::str(lun_));
    reply.writeString(model_);
    reply.writeString(serial && !sv(serial).empty() ? sv(serial) : std::string_view("N/A"));
    reply.writeString("N/A");
    reply.writeString(revision_);
    return 0;
}

u32 BulkOnlyService::handleSetBuffer(InMsg& request) {
    u32 handle = 0;
    // Without a handle the request just asks whether a buffer is set. With one, the old buffer is
    // replaced even if opening fails, and later transfers are then refused.
    if (!request.readU32(handle)) return clientBuffer_ ? 1 : 0;
    clientBuffer_ = PMem::open(handle);
    clientBufferSize_ = clientBuffer_ ? static_cast<u32>(std::min<u64>(clientBuffer_->size(), 0xFFFFFFFFu)) : 0;
    return clientBuffer_ ? 1 : 0;
}

u32 BulkOnlyService::handleBufferTransfer(InMsg& request, bool toDevice) {
    u64 lba = 0;
    u32 count = 0, offset = 0;
    if (!request.readU64(lba) || !request.readU32(count) || !request.readU32(offset)) return 0;
    // The whole request must fit the client's block from the offset on: the data stage
    // runs straight into it.
    if (!clientBuffer_ || u64(offset) + u64(count) * sectorSize_ > clientBufferSize_) return 0;
    count = BlockDev::clip(lba, count, sectorCount_);
    const bool wide = lba + count >= kWideLba;
    // A 16384-byte client buffer with 512-byte sectors gives chunks of 32 sectors; from 65536
    // bytes up it is 128.
    const u32 chunk = std::max<u32>(std::min(clientBufferSize_, kDataBytes) / sectorSize_, 1);
    u32 done = 0;
    while (done < count) {
        const u32 n = std::min(count - done, chunk);
        // The device transfers directly to or from the client's memory here, without a copy
        // through dataBuffer_.
        const u64 at = clientBuffer_->physical() + offset + u64(done) * sectorSize_;
        const s32 r = transferChunk(toDevice, wide, lba + done, n, static_cast<u32>(at));
        // A write reports no data count, so a positive result stands for the full chunk; a read
        // counts the whole sectors that arrived.
        const u32 whole = toDevice ? (r > 0 ? n : 0) : (r > 0 ? std::min<u32>(static_cast<u32>(r) / sectorSize_, n) : 0);
        done += whole;
        if (whole < n) break;
    }
    return done;
}

u32 BulkOnlyService::handleSetOptions(InMsg& request) {
    u32 requested = 0;
    // A request without a value changes nothing and reports the current options.
    if (!request.readU32(requested)) return options_;
    options_ = BlockDevOptions::merge(requested, options_, supportedOptions_);
    return options_;
}
