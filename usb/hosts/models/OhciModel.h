#pragma once
// An open host controller on the model machine's PCI bus: its register block in BAR 0,
// the HCCA's interrupt table, the control and bulk ED lists (walked while their filled
// bits are set) and the periodic EDs, general TDs retired to the done queue with their
// condition codes, the write-back of the done head with its interrupt, and a root hub
// whose ports carry scripted devices. Faults on call: firmware that keeps the
// controller, a reset that never finishes, a port reset that never finishes.
#include "usb/hosts/models/ModelBusMaster.h"
#include "usb/hosts/ohci/OhciDefs.h"

class OhciModel : public ModelBusMaster {
public:
    struct Options {
        u32 ports = 2;
        bool firmwareOwned = false;   // InterruptRouting set at power-on
        u32 ownershipRequestsToRelease = 1;  // 0: the firmware never lets go
        bool resetStuck = false;
        u8 powerOnToGood = 1;         // POTPGT, in 2 ms units
    };
    explicit OhciModel(Options options);
    ~OhciModel() override;

    u32 regRead(u32 bar, u64 offset, u32 bytes) override;
    void regWrite(u32 bar, u64 offset, u32 bytes, u32 value) override;

    void setPortResetStuck(u32 port, bool on);
    u32 controllerResets() const;
    u32 ownershipRequests() const;
    u32 doneHeadWrites() const;
    u32 registerValue(u32 offset) const;

protected:
    void portChanged(u32 port) override;
    void runFrame() override;
    bool running() const override;

private:
    struct PortState {
        bool powered = false, resetting = false, resetStuck = false, resetChange = false;
        u32 resetReads = 0;
    };
    u32 portStatus(u32 port);
    void portWrite(u32 port, u32 value);
    void hostReset();
    void updateInterrupt();
    // Walks one ED chain; true when some ED had work. limit bounds a looping chain.
    bool walkList(u32 head, u32 limit);
    bool serviceEd(u32 edPhysical);
    // Moves one TD's packets; its condition code, or kCcNotAccessed while it NAKs.
    u32 runTd(const ohci::EndpointDescriptor& ed, ohci::TransferDescriptor& td, u8& toggle);
    void retire(u32 tdPhysical, ohci::TransferDescriptor& td);

    const Options options_;
    ohci::Registers r_{};
    std::vector<PortState> portState_;
    u32 resets_ = 0, ocrWrites_ = 0, doneWrites_ = 0;
    u32 doneQueue_ = 0;  // retired TDs not yet written back (frame-worker only)
};
