#pragma once
// An EHCI host controller on a model machine: capability and operational registers in a
// memory BAR, the legacy-support capability with a firmware that gives the controller
// up (or never does), ports with port-owner hand-off to the companions, and the
// asynchronous and periodic schedules walked through the DMA pool, one frame per
// frame() call, with the USB device models on its ports.
#include <mutex>
#include <set>
#include <vector>

#include "runtime/hw/DeviceModel.h"
#include "usb/hosts/ehci/EhciDefs.h"
#include "usb/hosts/models/UsbDeviceModel.h"

class EhciModel : public DeviceModel {
public:
    struct Config {
        u8 ports = 4;
        u8 capLength = 0x20;
        bool legacy = true;
        bool biosOwned = true;
        u32 handoffFrames = 3;  // frames until the firmware lets go; 0: never
        bool extraCapability = false;  // a second extended capability after the legacy one
        bool capabilityLoop = false;   // the second one points back to the first
        bool neverHalts = false;
        bool neverResets = false;
        bool schedulesNeverShow = false;
        bool addressing64 = false;
    };
    static constexpr u8 kEecp = 0x68;
    static constexpr u8 kSecondCap = 0x70;
    static constexpr u32 kBarBytes = 0x400;

    explicit EhciModel(Config config);

    // Devices on the root ports (0-based).
    void attach(u8 port, Ref<UsbDeviceModel> device);
    void detach(u8 port);
    // Whether the port is routed to the companion controllers (CONFIGFLAG 0 or Port Owner).
    bool companionOwned(u8 port);
    // One frame (1 ms) of the controller's work.
    void frame();

    u32 reg(u32 offset);  // an operational register as the controller holds it
    u32 legacySupport() { return configRead(kEecp, 4); }
    u32 legacyControl() { return configRead(kEecp + 4, 4); }
    u32 doorbells();
    // The asynchronous queue heads reachable from ASYNCLISTADDR when the last doorbell
    // was answered.
    std::set<u32> reachableAtDoorbell();
    u32 transactionErrors();

    u32 regRead(u32 bar, u64 offset, u32 bytes) override;
    void regWrite(u32 bar, u64 offset, u32 bytes, u32 value) override;

private:
    struct Port {
        Ref<UsbDeviceModel> device;
        u32 sc = ehci::kPortOwner;  // reset state: the companions own every port
        bool resetting = false;
    };
    struct Overlay;
    void pokeConfig(u32 offset, u32 value, u32 writableMask);
    void writePort(u8 port, u32 value);
    void routePorts(bool toEhci);
    void showConnect(u8 port);
    void resetController();
    void updateIrq();
    void progressHandoff();
    void walkPeriodic();
    void walkAsync();
    std::vector<u32> asyncList();
    void processQueueHead(u32 physical);
    // Runs the overlay's transaction; false when it is to be retried in a later frame.
    bool execute(ehci::QueueHead& qh, UsbDeviceModel* device);
    UsbDeviceModel* deviceAt(u8 address);
    bool moveData(ehci::QueueHead& qh, void* data, u32 bytes, bool toMemory);

    const Config config_;
    std::recursive_mutex mutex_;
    u32 cmd_ = 0x00080000, sts_ = ehci::kStsHalted, intr_ = 0, frindex_ = 0, segment_ = 0, periodicBase_ = 0,
        asyncAddr_ = 0, configFlag_ = 0;
    u32 resetFrames_ = 0;
    u32 handoffCountdown_ = 0;
    bool doorbellPending_ = false;
    u32 doorbells_ = 0, transactionErrors_ = 0;
    std::set<u32> reachableAtDoorbell_;
    std::vector<Port> ports_;
};
