#pragma once
// What the USB host controller models share: a frame clock of their own (a worker
// thread that runs one frame per millisecond of the runtime's clock while the
// controller runs), root ports with scripted
// devices, and the thread sanitizer kept out of their DMA: a controller reads and
// writes schedule memory while the driver touches it, outside the program's memory
// model, exactly as hardware does.
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/hw/DeviceModel.h"
#include "usb/hosts/models/UsbDeviceModel.h"

extern "C" {
void AnnotateIgnoreReadsBegin(const char* file, int line) __attribute__((weak));
void AnnotateIgnoreReadsEnd(const char* file, int line) __attribute__((weak));
void AnnotateIgnoreWritesBegin(const char* file, int line) __attribute__((weak));
void AnnotateIgnoreWritesEnd(const char* file, int line) __attribute__((weak));
}

// Marks the calling thread's memory accesses as the device's own while it lives.
class DeviceAccessScope {
public:
    DeviceAccessScope() {
        if (AnnotateIgnoreReadsBegin) AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        if (AnnotateIgnoreWritesBegin) AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    }
    ~DeviceAccessScope() {
        if (AnnotateIgnoreWritesEnd) AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
        if (AnnotateIgnoreReadsEnd) AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    }
    DeviceAccessScope(const DeviceAccessScope&) = delete;
    DeviceAccessScope& operator=(const DeviceAccessScope&) = delete;
};

class ModelBusMaster : public DeviceModel {
public:
    ModelBusMaster(u16 vendor, u16 device, u32 classWord, u32 portCount);
    ~ModelBusMaster() override;

    // A device appears on / leaves a root port (connect change set).
    void connect(u32 port, Ref<UsbDeviceModel> device);
    void disconnect(u32 port);
    u32 framesRun() const;
    // Tokens that went out at a speed other than the addressed device's.
    u32 speedErrors() const;
    // Stops the frame clock for good (a test ends before its driver's memory goes).
    void powerOff() { stopClock(); }
    // Runs until at least n more frames have passed.
    void waitFrames(u32 n);

protected:
    struct RootPort {
        Ref<UsbDeviceModel> device;
        bool connectChange = false;
        bool enabled = false;
        bool enableChange = false;
    };
    // Called with the model's lock held whenever a port's connection changed.
    virtual void portChanged(u32 port) = 0;
    // One frame; called without the lock (take it for register state).
    virtual void runFrame() = 0;
    virtual bool running() const = 0;  // lock held
    // Starts the frame clock; the derived destructor calls stopClock first.
    void startClock();
    void stopClock();
    void wake() { cv_.notify_all(); }
    // One transaction to whichever device on an enabled port answers the address.
    enum class Pid { Setup, In, Out };
    using Reply = UsbDeviceModel::Reply;
    // For IN, data receives the packet; more than maxLen bytes answer Babble.
    Reply transact(Pid pid, u8 address, u8 endpoint, u8 toggle, bool lowSpeed, std::vector<u8>& data, u32 maxLen);
    // DMA as the controller does it, unseen by the sanitizer.
    [[nodiscard]] bool fetch(u64 physical, void* out, u64 bytes);
    [[nodiscard]] bool store(u64 physical, const void* in, u64 bytes);

    mutable std::mutex m_;
    std::vector<RootPort> ports_;

private:
    void clock();

    std::condition_variable cv_;
    std::condition_variable frameCv_;
    bool stopping_ = false;
    u32 frames_ = 0;
    u32 speedErrors_ = 0;
    std::thread thread_;
};
