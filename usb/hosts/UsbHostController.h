#pragma once
// The host-controller framework that the ehci, ohci and uhci programs share: a controller
// is at the same time the root hub (USBHubInt) of lib.usbstack's devices, owns the
// address and device tables, polls its ports in its own thread, attaches, re-attaches
// and unplugs devices and waits for transfers.
//
// How a controller kind plugs in:
// - derive from USBHostController and pass its found PCI function (HostSearch) and type
//   text ("EHCI", "OHCI", "UHCI") to the constructor;
// - implement the controller operations below (registers, hand-over from the firmware,
//   schedule memory, reset, start, port bits, descriptor building, the controller part
//   of waiting and the schedules behind activateChannel/deactivateChannel);
// - call bringUp() once after construction (or compose its steps: holdSelf, the
//   operations, startThreads, as a kind with passes does);
// - configureDefaultPipe and preparePort are the kind's own (USBHubInt).
// Everything else of USBHubInt is done here; the kinds' departures from the common
// waiting are the virtual defaults near the end of the operations.
#include <atomic>
#include <mutex>

#include "runtime/core/Thread.h"
#include "runtime/hw/PCISpace.h"
#include "runtime/ipc/DeviceService.h"
#include "usb/core/UsbInterfaces.h"

class USBInterruptThread;

// A controller found on the PCI bus, as the search hands it to the kind's constructor.
struct HostFound {
    u32 index = 0;
    Ref<PCISpace> pci;
    u32 registerBase = 0;  // memory address, or I/O port number for I/O controllers
    u8 irqLine = 0;        // 0: the controller works without interrupts
};

// What the search looks for.
struct HostKind {
    u8 classCode = 0x0C, subclass = 0x03, progIf = 0;
    bool ioRegisters = false;  // the base-address register is I/O (else memory)
    u16 commandBits = 0x6;     // set in the PCI command register
};

class HostSearch {
public:
    // The next controller of the kind that no one holds yet; false when there is none,
    // or when it has no usable base-address register.
    [[nodiscard]] static bool next(const HostKind& kind, u32 index, HostFound& out);
};

class USBHostController : public USBHubInt, public Exec {
public:
    static constexpr u32 kMaxPorts = 16;
    static constexpr u32 kAddresses = 128;
    static constexpr u32 kMaxDevices = 16;
    static constexpr u32 kEndpoints = 8;
    static constexpr u32 kFreeAddress = 0xFFFFFFFF;
    static constexpr u32 kTransferTimeoutMs = 5000;
    static constexpr u32 kPortPriority = 17;
    static constexpr u32 kInterruptPriority = 18;
    static constexpr u32 kPollCommand = 0x4006;
    // Result codes of the framework.
    static constexpr s32 kBadArguments = -31;
    static constexpr s32 kTimedOut = -27;
    static constexpr s32 kResetDuringTransfer = -9;
    static constexpr s32 kIsochronousDeactivation = -2;

    ~USBHostController() override;

    // The common bring-up: tables, self holder, service, registers, hand-over (a
    // hand-off-only run ends there), memory, reset, start, threads, the running line.
    // True when the controller runs.
    bool bringUp(bool handOffOnly);
    // Ends the threads and drops the devices and the self holder. The programs never call
    // it (a started controller runs until the machine stops); tests end their controllers
    // with it.
    void stop();

    u32 index() const noexcept { return found_.index; }
    u8 irqLine() const noexcept { return found_.irqLine; }
    u32 registerBase() const noexcept { return found_.registerBase; }
    const Ref<PCISpace>& pciSpace() const noexcept { return found_.pci; }
    const Ref<DeviceService>& service() const noexcept { return service_; }
    bool hasInterruptThread() const noexcept { return interruptThread_ != nullptr; }
    u32 deviceCount() const noexcept { return deviceCount_.load(); }
    u32 highestAddress() const noexcept { return highestAddress_.load(); }
    u32 resetGeneration() const noexcept { return resetGeneration_.load(); }
    Ref<USBDeviceInt> portDevice(u8 port);
    Ref<USBDeviceInt> addressDevice(u8 address);
    u32 addressOwner(u8 address);

    // USBHubInt, the root hub.
    s32 transferOutPair(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 buffer1, u32 length1, u32 buffer2,
                        u32 length2) override;
    s32 transferOut(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 buffer, u32 length) override;
    s32 transferInPair(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 buffer1, u32 length1, u32 buffer2,
                       u32 length2) override;
    s32 transferIn(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 buffer, u32 length) override;
    u32 controllerNumber() override { return found_.index; }
    Ref<String> controllerType() override { return type_; }
    void resetDevice(Ref<USBDeviceInt> device) override;
    void signalAllDevices(u32 ignored) override;
    u32 activateChannel(Ref<USBChannelInt> channel) override;
    s32 deactivateChannel(u32 transferType, u32 handle) override;
    u32 hubLevel() override { return 0; }
    u32 portCount() override { return portCount_; }
    void registerDevice(Ref<USBDeviceInt> device, u8 address) override;
    void unregisterDevice(u8 address) override;
    u8 allocateAddress(u32 owner) override;
    void freeAddress(u32 owner) override;
    u8 hubByte18() override { return 0; }
    u8 hubByte19() override { return 0; }
    void lock() override {}
    void unlock() override {}

    // The port polling thread.
    void run() override;

    // Attach on a port (a new device when old is null, else the re-attach of old).
    void attachDevice(u8 port, Ref<USBDeviceInt> old);
    // Unplug of a port's device, when it has one.
    void unplugPort(u8 port);
    bool attaching() const noexcept { return attaching_.load(); }

    // The interrupt thread's part (called from it): its acknowledged status, as the
    // value to signal the devices with; 0 when nothing is to be signalled.
    virtual u32 serviceInterrupt() = 0;
    // Clears the interrupt status and enables the completion and error interrupts.
    virtual void enableInterrupts() = 0;

protected:
    USBHostController(HostFound found, const char* type);

    // Controller operations of the kind.
    virtual bool setUpRegisters() = 0;  // false: the controller stays idle
    virtual void takeOwnership() = 0;
    virtual bool allocateMemory() = 0;
    virtual bool resetController() = 0;
    virtual void startController() = 0;
    virtual bool portNeedsAttention(u8 port) = 0;
    virtual void onPortChange(u8 port) = 0;
    // The port reset and speed decision of an attach. False ends the attach (the port
    // went to another controller); speedFlags receives the new device's speed flags.
    virtual bool resetPortForAttach(u8 port, const Ref<USBDeviceInt>& old, u32& speedFlags) = 0;
    // The port reset between initialisation attempts; false leaves the attach at once
    // (without the failure tail).
    virtual bool resetPortAgain(u8 port) = 0;
    // Called right after "REUSING OLD DEVICE: " is printed.
    virtual void onReusingDevice(u8 port) { (void)port; }
    // The failure tail's clearing of the port's change state.
    virtual void clearPortChange(u8 port) = 0;
    // Descriptor chains: the number of descriptors built; 0 when the chain does not fit
    // the channel's descriptor memory (the transfer then fails with kBadArguments).
    virtual u32 buildDataTransfer(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 buffer,
                                  u32 length) = 0;
    virtual u32 buildPairStage(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 buffer,
                               u32 length, u32 firstIndex, bool first, bool last) = 0;
    // The controller's steps of waiting: arm the channel's queue, test for completion
    // and for a stop on an error, decode the outcome, reset the queue.
    virtual void armQueue(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel) = 0;
    virtual bool transferDone(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel) = 0;
    virtual bool transferStopped(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel) = 0;
    virtual s32 decodeTransfer(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, bool timedOut) = 0;
    virtual void resetQueue(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel) = 0;
    // Schedules by transfer type (0 control, 2 bulk, 3 interrupt): the schedule index,
    // or kScheduleFull.
    virtual s32 activateInSchedule(u8 transferType, const Ref<USBChannelInt>& channel) = 0;
    virtual void deactivateInSchedule(u8 transferType, u32 handle) = 0;

    // Departures of a kind from the common waiting.
    // A result other than 0 ends the transfer before it is armed.
    virtual s32 checkBeforeWait(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel);
    // Whether a transfer that meets a device reset sleeps 500 ms before it returns -9.
    virtual bool sleepsAfterReset() const { return true; }
    // Whether a failed transfer on this channel is followed by CLEAR_FEATURE(ENDPOINT_HALT).
    virtual bool recoversAfterFailure(const Ref<USBChannelInt>& channel) const;

    // Bring-up building blocks: tables cleared, the self holder when asked for, the lock
    // and the device service ("USB" + type + index in hexadecimal).
    void prepare(bool keepSelf);
    void clearTables();
    void holdSelf();
    void releaseSelf() { selfHolder_.reset(); }
    // Interrupt thread (when the line is usable) and port thread, under the object lock.
    void startThreads();
    void printLine(const char* text);
    void printLine(const char* text, u64 number);
    void setPortCount(u8 count) noexcept { portCount_ = count > kMaxPorts ? kMaxPorts : count; }
    u8 portCountValue() const noexcept { return portCount_; }

    // Waiting for a transfer: 0 or more on success, else the result code.
    s32 waitForTransfer(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel);

private:
    struct SelfHolder;
    s32 dataTransfer(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 buffer, u32 length);
    s32 pairTransfer(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 buffer1, u32 length1,
                     u32 buffer2, u32 length2);
    void attachNew(u8 port, u32 speedFlags);
    void attachOld(u8 port, const Ref<USBDeviceInt>& old);
    void failureTail(u8 port);
    bool waitLoop(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 generation,
                  bool& timedOut);
    void recover(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel);
    void waitForIdleEndpoints();
    std::vector<Ref<USBDeviceInt>> allDevices();

    HostFound found_;
    Ref<String> type_;
    Ref<Mon> lock_;
    Ref<DeviceService> service_;
    Ref<Object> selfHolder_;
    Ref<Thd> portThread_;
    Ref<USBInterruptThread> interruptThread_;

    // The tables, shared by the port thread, resets and every transfer's signalling.
    std::mutex tableMutex_;
    u32 addressOwners_[kAddresses] = {};
    Ref<USBDeviceInt> portDevices_[kMaxPorts];
    Ref<USBDeviceInt> addressDevices_[kAddresses];

    std::atomic<u32> highestAddress_{0};
    std::atomic<u32> deviceCount_{0};
    u8 portCount_ = 0;
    std::atomic<bool> attaching_{false};
    std::atomic<u32> resetGeneration_{0};
    std::atomic<bool> resetting_{false};
    std::atomic<u64> resettingThread_{0};
};
