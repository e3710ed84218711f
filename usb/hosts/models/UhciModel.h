#pragma once
// A universal host controller on the model machine's PCI bus: its I/O registers in BAR 4,
// the legacy-support word in configuration space, the frame list walked one entry per
// frame (queue heads breadth first, their TDs depth first where the link says so), one
// packet per TD with the TD's status bits and error counter, short-packet detection
// stopping a queue, the interrupt and error status, and root ports with scripted
// devices. Faults on call: a controller that never halts, a reset that never finishes.
#include "usb/hosts/models/ModelBusMaster.h"
#include "usb/hosts/uhci/UhciDefs.h"

class UhciModel : public ModelBusMaster {
public:
    static constexpr u32 kIoBar = 4;
    static constexpr u32 kLegacySupport = 0xC0;
    struct Options {
        u32 ports = 2;
        bool firmwareRunning = false;  // Run set at power-on
        bool neverHalts = false;
        bool resetStuck = false;
        u16 legacySupport = 0;         // LEGSUP at power-on
        u16 absentPortValue = 0;       // what a port beyond the count reads
    };
    explicit UhciModel(Options options);
    ~UhciModel() override;

    u32 regRead(u32 bar, u64 offset, u32 bytes) override;
    void regWrite(u32 bar, u64 offset, u32 bytes, u32 value) override;

    u32 controllerResets() const;
    u16 legacySupport() const { return static_cast<u16>(configRead(kLegacySupport, 2)); }
    u16 command() const;
    // In which frames (bit n: frame number mod 8 = n) a queue head was met so far.
    u32 visits(u32 queueHead) const;

protected:
    void portChanged(u32 port) override;
    void runFrame() override;
    bool running() const override;

private:
    u16 portRead(u32 port) const;
    void portWrite(u32 port, u16 value);
    void commandWrite(u16 value);
    void hostReset();
    void updateInterrupt();
    // Walks a queue's elements; returns when the queue stops or a TD must wait.
    void runQueue(u32 queueHead);
    // Runs one TD; true when the queue may go on to the TD's link.
    bool runTd(u32 tdPhysical, uhci::TransferDescriptor& td);

    const Options options_;
    uhci::Registers r_{};
    std::vector<bool> resetting_;
    u32 resets_ = 0;
    u16 pendingStatus_ = 0;  // frame worker only: status bits raised at the frame's end
    std::vector<std::pair<u32, u32>> visits_;
};
