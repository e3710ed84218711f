// Construction, the wrapper templates and the bulk-only transport of a unit.
#include <cstring>

#include "usb/storage/StorageLog.h"
#include "usb/storage/BulkOnlyService.h"

namespace {

using bot::CommandBlockWrapper;
using bot::CommandStatusWrapper;

// Wrapper template: data length, direction flags and the command block.
Ref<PMem> makeCbw(u32 dataLength, u8 flags, u8 cbLength, std::initializer_list<u8> cb, u8 lun) {
    Ref<PMem> mem = PMem::create(sizeof(CommandBlockWrapper), false, 4096);
    // A null template is not reported here; haveResources() finds it before the worker sends
    // anything.
    if (!mem) return nullptr;
    CommandBlockWrapper w{};
    w.signature = bot::kCbwSignature;
    w.dataTransferLength = dataLength;
    w.flags = flags;
    w.lun = lun;
    w.cbLength = cbLength;
    u32 i = 0;
    // Bytes not listed stay zero from the value initialisation, so a template may name just its
    // opcode.
    for (u8 b : cb) w.cb[i++] = b;
    // Older SCSI units expect the LUN in the top three bits of byte 1 as well; LUN 1 sets 0x20. It
    // is ORed in because READ CAPACITY (16) already has its service action in that byte.
    w.cb[1] |= static_cast<u8>(lun << 5);
    std::memcpy(mem->address(), &w, sizeof w);
    return mem;
}

u32 phys(const Ref<PMem>& m) { return m ? static_cast<u32>(m->physical()) : 0; }

}  // namespace

BulkOnlyService::BulkOnlyService(Ref<USBDeviceInt> device, Ref<Mon> deviceLock, u8 lun, Ref<Sem> started,
                                 std::string name)
    : lun_(lun), device_(std::move(device)), deviceLock_(std::move(deviceLock)), started_(std::move(started)),
      name_(std::move(name)) {
    using namespace scsi;
    // The data length of the wrapper and the allocation length inside the command block must
    // agree, so both come from the same constant.
    cbwInquiry_ = makeCbw(kInquiryBytes, bot::kDataIn, 6, {kInquiry, 0, 0, 0, kInquiryBytes, 0}, lun);
    cbwReadCapacity10_ = makeCbw(kCapacity10Bytes, bot::kDataIn, 10, {kReadCapacity10}, lun);
    cbwReadCapacity16_ = makeCbw(kCapacity16Bytes, bot::kDataIn, 16,
                                 {kServiceAction16, kReadCapacity16Action, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  kCapacity16Bytes, 0, 0},
                                 lun);
    cbwRequestSense_ = makeCbw(kSenseBytes, bot::kDataIn, 6, {kRequestSense, 0, 0, 0, kSenseBytes, 0}, lun);
    // The read and write templates start with length 0; transferChunk() fills in length, LBA and
    // count for each command.
    cbwWrite16_ = makeCbw(0, bot::kDataOut, 16, {kWrite16}, lun);
    cbwRead16_ = makeCbw(0, bot::kDataIn, 16, {kRead16}, lun);
    cbwRead10_ = makeCbw(0, bot::kDataIn, 10, {kRead10}, lun);
    cbwWrite10_ = makeCbw(0, bot::kDataOut, 10, {kWrite10}, lun);
    cbwTestUnitReady_ = makeCbw(0, bot::kDataOut, 6, {kTestUnitReady}, lun);
    // The 1 in byte 4 is the START bit, which asks the unit to become active without loading or
    // ejecting the medium.
    cbwStartStop_ = makeCbw(0, bot::kDataOut, 6, {kStartStopUnit, 0, 0, 0, 1, 0}, lun);
    dataBuffer_ = PMem::create(kDataBytes, false, 4096);
    csw_ = PMem::create(sizeof(CommandStatusWrapper), false, 4096);
    cswRecovery_ = PMem::create(sizeof(CommandStatusWrapper), false, 4096);
    senseData_ = PMem::create(kSenseBytes, false, 4096);

    controlChannel_ = device_->channel(0);
    if (controlChannel_) control_ = controlChannel_->asControl();
    const u8 count = device_->channelCount();
    // One pass looks for the bulk IN endpoint and one for bulk OUT.
    for (u8 dir : {u8(1), u8(0)}) {
        for (u8 i = 1; i <= count; ++i) {
            Ref<USBChannelInt> c = device_->channel(i);
            // Transfer type 2 is bulk in the USB endpoint descriptor. The first match in each
            // direction is taken; if there is none, the references stay null and haveResources()
            // fails.
            if (!c || c->transferType() != 2 || c->direction() != dir) continue;
            (dir ? bulkInChannel_ : bulkOutChannel_) = c;
            (dir ? bulkIn_ : bulkOut_) = c->asBulk();
            break;
        }
    }
}

void BulkOnlyService::start() {
    // The channel has to exist before the worker starts, because run() treats a missing one as a
    // failed unit.
    channel_ = Chn::create(this, name_);
    Ref<Thd> worker = Thd::create(name_, kWorkerPriority, Thd::kDefaultStack, Ref<Exec>(this));
    // Kept weak because the worker already holds this service; a strong reference back would keep
    // both alive in a circle.
    worker_ = worker;
    if (!worker || !worker->start()) {
        if (channel_) channel_->close();
        // Without a running worker nobody else would post, and createService() would sit out its
        // full timeout.
        started_->post();
    }
}

BulkOnlyService::~BulkOnlyService() {
    if (channel_) channel_->close();
    storage::logLine("BLOCK DEVICE SERVICE REMOVED");
}

void BulkOnlyService::shutdown() {
    if (Thd::cancelled()) return;
    // Cancelled before the channel closes, so a worker that comes back from receive() finds the
    // cancellation.
    if (Ref<Thd> worker = worker_.lock()) worker->cancel();
    if (channel_) channel_->close();
}

// --- transport -------------------------------------------------------------------------

BulkOnlyService::Status BulkOnlyService::judge(const Ref<PMem>& csw) const {
    CommandStatusWrapper w;
    std::memcpy(&w, csw->address(), sizeof w);
    const bool signature = w.signature == bot::kCswSignature || w.signature == bot::kCswSignatureAlt;
    // lastTag_ belongs to the newest stamped command. A status wrapper must therefore be judged
    // before a sense request is stamped, or it would count as invalid.
    if (!signature || w.tag != lastTag_) return Status::Invalid;
    switch (w.status) {
    case bot::kStatusPassed: return Status::Passed;
    case bot::kStatusFailed: return Status::Failed;
    case bot::kStatusPhaseError: return Status::PhaseError;
    default: return Status::Other;
    }
}

void BulkOnlyService::stamp(const Ref<PMem>& cbw) {
    // The LUN fills the top byte and a 24-bit counter the rest: the third command of LUN 1 gets
    // 0x01000003. Units that share a device thus never use the same tag, and a counter overflow
    // cannot reach the LUN.
    lastTag_ = static_cast<u32>(lun_) << 24 | (++tagCounter_ & 0xFFFFFF);
    std::memcpy(cbw->address() + offsetof(CommandBlockWrapper, tag), &lastTag_, sizeof lastTag_);
}

s32 BulkOnlyService::bulkOut(u32 buffer, u32 length) {
    const s32 r = bulkOutChannel_->transferOut(buffer, length);
    // Recovery readies the pipes for the next command, but this one still fails and is not
    // repeated here. Sense and reset code call the channels directly, so that their own errors do
    // not come back through this path.
    if (r < 0) handleTransferError(true);
    return r;
}
s32 BulkOnlyService::bulkIn(u32 buffer, u32 length) {
    const s32 r = bulkInChannel_->transferIn(buffer, length);
    if (r < 0) handleTransferError(true);
    return r;
}
s32 BulkOnlyService::bulkOutPair(u32 buffer1, u32 length1, u32 buffer2, u32 length2) {
    const s32 r = bulkOut_->transferOutPair(buffer1, length1, buffer2, length2);
    if (r < 0) handleTransferError(true);
    return r;
}
s32 BulkOnlyService::bulkInPair(u32 buffer1, u32 length1, u32 buffer2, u32 length2) {
    const s32 r = bulkIn_->transferInPair(buffer1, length1, buffer2, length2);
    if (r < 0) handleTransferError(true);
    return r;
}

s32 BulkOnlyService::commandIn(const Ref<PMem>& cbw, u32 dataBuffer, u32 dataLength, s32 errorCode) {
    // Wrapper, data and status must follow each other without another unit's traffic on the shared
    // pipes, so the lock covers all stages and the recovery.
    DeviceLock g(deviceLock_);
    // Each new command gets a fresh allowance of recovery steps; see requestSense().
    recoveryDepth_ = 0;
    stamp(cbw);
    if (bulkOut(phys(cbw), sizeof(CommandBlockWrapper)) < 0) return errorCode;
    // Cleared so that a status left from an earlier command cannot be taken for this one's.
    std::memset(csw_->address(), 0, sizeof(CommandStatusWrapper));
    const s32 r = bulkInPair(dataBuffer, dataLength, phys(csw_), sizeof(CommandStatusWrapper));
    if (r < 0) return errorCode;
    return conclude(r, errorCode, errorCode);
}

s32 BulkOnlyService::commandOut(const Ref<PMem>& cbw, u32 dataBuffer, u32 dataLength, s32 errorCode) {
    DeviceLock g(deviceLock_);
    recoveryDepth_ = 0;
    stamp(cbw);
    // For output the wrapper travels with the data and the status is read alone; commandIn() pairs
    // data and status instead.
    if (bulkOutPair(phys(cbw), sizeof(CommandBlockWrapper), dataBuffer, dataLength) < 0) return errorCode;
    std::memset(csw_->address(), 0, sizeof(CommandStatusWrapper));
    const s32 r = bulkIn(phys(csw_), sizeof(CommandStatusWrapper));
    if (r < 0) return errorCode;
    // r is the byte count of the status wrapper, not of the data. Unlike commandIn(), a valid
    // wrapper with an unknown status is passed on as a success.
    return conclude(r, errorCode, r);
}

s32 BulkOnlyService::conclude(s32 result, s32 errorCode, s32 otherStatus) {
    switch (judge(csw_)) {
    case Status::Passed: return result;
    case Status::Failed: (void)requestSense(); return errorCode;
    case Status::PhaseError:
    case Status::Invalid: resetRecovery(); return errorCode;
    case Status::Other: return otherStatus;
    }
    return errorCode;
}

s32 BulkOnlyService::commandNoData(const Ref<PMem>& cbw, Status& status) {
    DeviceLock g(deviceLock_);
    recoveryDepth_ = 0;
    stamp(cbw);
    // Preset so that the caller has a defined status even if the transport fails below.
    status = Status::Invalid;
    s32 r = bulkOut(phys(cbw), sizeof(CommandBlockWrapper));
    if (r < 0) return r;
    std::memset(csw_->address(), 0, sizeof(CommandStatusWrapper));
    r = bulkIn(phys(csw_), sizeof(CommandStatusWrapper));
    if (r < 0) return r;
    // A failed status still returns a non-negative count: the caller must look at status and fetch
    // the sense itself, as testUnitReady() and startUnit() do.
    status = judge(csw_);
    return r;
}

void BulkOnlyService::handleTransferError(bool senseAllowed) {
    std::memset(cswRecovery_->address(), 0, sizeof(CommandStatusWrapper));
    // The device may still have a status wrapper to deliver after a failed transfer. Reading it
    // brings both sides back in step; if none with the right tag comes, a reset is needed. The
    // separate buffer leaves csw_ untouched.
    const s32 r = bulkInChannel_->transferIn(phys(cswRecovery_), sizeof(CommandStatusWrapper));
    if (r >= 0) {
        const Status s = judge(cswRecovery_);
        if (s == Status::Failed) {
            // requestSense() passes false, so a failing sense request does not ask for sense
            // again.
            if (senseAllowed) (void)requestSense();
            return;
        }
        if (s == Status::Passed || s == Status::Other) return;
    }
    resetRecovery();
}

s32 BulkOnlyService::requestSense() {
    // Sense and reset can call each other, and this counter ends that. It is not lowered on
    // return, so it limits the steps per command: a sense request and the reset it causes use up
    // both, and a third step returns at once.
    if (recoveryDepth_ >= kRecoveryDepth) return kSenseFailed;
    ++recoveryDepth_;
    DeviceLock g(deviceLock_);
    stamp(cbwRequestSense_);
    if (bulkOutChannel_->transferOut(phys(cbwRequestSense_), sizeof(CommandBlockWrapper)) < 0) {
        handleTransferError(false);
        return kSenseFailed;
    }
    std::memset(cswRecovery_->address(), 0, sizeof(CommandStatusWrapper));
    // Cleared first, so after a short answer the missing bytes read as zero.
    std::memset(senseData_->address(), 0, scsi::kSenseBytes);
    const s32 r = bulkIn_->transferInPair(phys(senseData_), scsi::kSenseBytes, phys(cswRecovery_),
                                          sizeof(CommandStatusWrapper));
    if (r < 0) {
        handleTransferError(false);
        return kSenseFailed;
    }
    switch (judge(cswRecovery_)) {
    case Status::Passed:
    case Status::Other: return r;
    case Status::Failed: return kSenseFailed;
    case Status::PhaseError:
    case Status::Invalid: resetRecovery(); return kSenseFailed;
    }
    return kSenseFailed;
}

void BulkOnlyService::resetRecovery() {
    if (recoveryDepth_ >= kRecoveryDepth) return;
    ++recoveryDepth_;
    DeviceLock g(deviceLock_);
    // 0x21 is a class request to an interface, here interface 0; the zero-length transfer after it
    // completes the control request.
    control_->request(0x21, bot::kMassStorageReset, 0, 0, 0);
    (void)controlChannel_->transferIn(0, 0);
    // A unit that still holds a failed status gets its sense read; whatever the answer,
    // both halts are cleared so the pipes work again.
    std::memset(cswRecovery_->address(), 0, sizeof(CommandStatusWrapper));
    s32 r = bulkInChannel_->transferIn(phys(cswRecovery_), sizeof(CommandStatusWrapper));
    // The first read may just report a halted pipe, so it is tried once more.
    if (r < 0) r = bulkInChannel_->transferIn(phys(cswRecovery_), sizeof(CommandStatusWrapper));
    if (r == sizeof(CommandStatusWrapper) && judge(cswRecovery_) == Status::Failed) (void)requestSense();
    for (const Ref<USBChannelInt>& c : {bulkInChannel_, bulkOutChannel_}) {
        // CLEAR_FEATURE for ENDPOINT_HALT; bit 7 of the address is the direction, so IN endpoint 1
        // is 0x81 and OUT endpoint 2 is 0x02.
        control_->request(0x02, 1, 0, static_cast<u16>(c->direction() << 7 | c->endpointNumber()), 0);
        (void)controlChannel_->transferIn(0, 0);
        // Clearing the halt sets the device's data toggle back to DATA0. The host side must
        // follow, or the next packet would be dropped as a repeat.
        c->resetToggle();
    }
    // The pause runs with the device lock held, so the other units also wait until the device has
    // settled.
    Thd::sleep(kRecoveryWaitMs);
}
