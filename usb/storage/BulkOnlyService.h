#pragma once
// One logical unit of a bulk-only mass-storage device: the command wrappers and buffers
// of the unit, the transport (wrapper out, data, status in, sense and reset recovery),
// the SCSI bring-up and the block-device request server on the unit's own channel and
// worker thread.
#include <string>

#include "runtime/core/PMem.h"
#include "runtime/core/Thread.h"
#include "runtime/ipc/Chn.h"
#include "runtime/ipc/Msg.h"
#include "usb/core/UsbInterfaces.h"
#include "usb/storage/BotDefs.h"

// Enters the device's command lock when the device has one (several units).
class DeviceLock {
public:
    explicit DeviceLock(const Ref<Mon>& m) : m_(m.get()) {
        if (m_) m_->enter();
    }
    ~DeviceLock() {
        if (m_) m_->exit();
    }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

private:
    Mon* m_;
};

class BulkOnlyService : public USBService, public ConMan, public Exec {
public:
    static constexpr u32 kDataBytes = 65536;
    static constexpr u32 kWorkerPriority = 16;
    static constexpr u32 kRecoveryDepth = 2;
    static constexpr u32 kOptionPause = 0x1000000;  // 5 ms before every read or write command
    static constexpr u32 kPauseMs = 5, kSenseWaitMs = 500, kRecoveryWaitMs = 1000;
    static constexpr u32 kTurAttempts = 4;

    // Internal results, never sent to a client.
    static constexpr s32 kNotReady = -32, kUnitAttention = -33, kTurFailed = -34, kInquiryFailed = -35,
                         kCapacityFailed = -36, kSenseFailed = -37, kReadFailed = -38, kWriteFailed = -39,
                         kStartFailed = -42;

    // deviceLock: shared by the units of a device with more than one, else null.
    BulkOnlyService(Ref<USBDeviceInt> device, Ref<Mon> deviceLock, u8 lun, Ref<Sem> started, std::string name);
    ~BulkOnlyService() override;
    // Creates the unit's channel and starts its worker (once a reference is held).
    void start();

    // USBService.
    void shutdown() override;
    bool ready() override { return true; }
    // ConMan: every connection is welcome.
    bool accept(u32) override { return true; }
    void disconnect(u32) override {}
    // The worker: bring-up, then serving until cancelled.
    void run() override;

    // Transport (byte counts or negative codes).
    s32 bulkOut(u32 buffer, u32 length);
    s32 bulkIn(u32 buffer, u32 length);
    s32 bulkOutPair(u32 buffer1, u32 length1, u32 buffer2, u32 length2);
    s32 bulkInPair(u32 buffer1, u32 length1, u32 buffer2, u32 length2);
    s32 commandIn(const Ref<PMem>& cbw, u32 dataBuffer, u32 dataLength, s32 errorCode);
    s32 commandOut(const Ref<PMem>& cbw, u32 dataBuffer, u32 dataLength, s32 errorCode);
    s32 requestSense();
    void resetRecovery();
    void handleTransferError(bool senseAllowed);

    // SCSI layer.
    s32 inquiry();
    s32 testUnitReady();
    s32 startUnit();
    s32 readCapacityData();
    s32 readCapacity();

    const std::string& name() const noexcept { return name_; }
    u32 sectorSize() const noexcept { return sectorSize_; }
    u64 sectorCount() const noexcept { return sectorCount_; }
    u8 peripheralType() const noexcept { return peripheralType_; }
    const std::string& modelText() const noexcept { return model_; }
    // The INQUIRY text cleaning (control bytes and doubled, leading and one trailing space dropped).
    static std::string cleanText(const char* raw, u32 length);

private:
    // The SCSI answers come back here; the judging of one status wrapper.
    enum class Status { Passed, Failed, PhaseError, Invalid, Other };
    Status judge(const Ref<PMem>& csw) const;
    // The end of a command by its status wrapper: sense after a failure, reset recovery
    // after a phase error or a wrapper that is not this command's; otherStatus for a
    // valid wrapper of another status.
    s32 conclude(s32 result, s32 errorCode, s32 otherStatus);
    // Stamps a fresh tag into the wrapper (the status wrapper must echo it).
    void stamp(const Ref<PMem>& cbw);
    // A command without data stage: wrapper out, status in. Negative on a transport failure.
    s32 commandNoData(const Ref<PMem>& cbw, Status& status);
    bool haveResources() const;
    void bringUp();
    void readInquiryTexts();
    // Request server.
    void serve();
    u32 dispatch(u32 kind, InMsg& request, OutMsg& reply);
    u32 handleSectorCount(OutMsg& reply);
    u32 handleSectorSize() { return sectorSize_; }
    u32 handleRead(InMsg& request, OutMsg& reply);
    u32 handleWrite(InMsg& request);
    u32 deviceText(OutMsg& reply);
    u32 handleSetBuffer(InMsg& request);
    u32 handleBufferTransfer(InMsg& request, bool toDevice);
    u32 handleOptions() { return options_; }
    u32 handleSetOptions(InMsg& request);
    u32 handleSupportedOptions() { return supportedOptions_; }
    u32 handleCacheSize() { return 0x10000; }
    u32 handleAuxFlag() { return 1; }
    // Reads lba and count and clips them to the unit; false when the fields are missing.
    bool readRange(InMsg& request, u64& lba, u32& count, bool& wide);
    // One READ or WRITE command of n sectors at lba through the given data address.
    s32 transferChunk(bool toDevice, bool wide, u64 lba, u32 n, u32 physical);
    void identifyBlock(OutMsg& reply);

    u32 sectorSize_ = 0;
    u64 sectorCount_ = 0;
    u8 lun_;
    u8 peripheralType_ = 0;
    u32 clientBufferSize_ = 0;
    Ref<PMem> cbwInquiry_, cbwReadCapacity10_, cbwReadCapacity16_, cbwRequestSense_, cbwRead10_, cbwWrite10_,
        cbwRead16_, cbwWrite16_, cbwTestUnitReady_, cbwStartStop_;
    Ref<PMem> dataBuffer_, clientBuffer_, csw_, cswRecovery_, senseData_;
    WeakRef<Thd> worker_;  // the running thread keeps itself and this service alive
    Ref<Chn> channel_;
    Ref<USBDeviceInt> device_;
    Ref<USBControlInt> control_;
    Ref<USBChannelInt> controlChannel_, bulkInChannel_, bulkOutChannel_;
    Ref<USBBulkInt> bulkIn_, bulkOut_;
    Ref<Mon> deviceLock_;
    Ref<Sem> started_;
    std::string vendor_, product_, revision_, model_;
    u32 recoveryDepth_ = 0;
    bool capacityKnown_ = false;
    u32 replySizeHint_ = 0;
    u32 options_ = 3;
    u32 supportedOptions_ = kOptionPause;
    u32 tagCounter_ = 0;
    u32 lastTag_ = 0;
    std::string name_;
};
