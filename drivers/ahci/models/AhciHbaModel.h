#pragma once
// An AHCI host bus adapter on the model machine's PCI bus: ABAR in BAR 5, ports with
// their command engines, command list and received-FIS areas in DMA memory, PRD tables
// walked through the pool, PxIS/PxCI and the interrupt as the emulated controller sets
// them (D2H register FIS, PIO setup for PIO reads; never "descriptor processed").
// Commands run when PxCI is written. Faults on call: a port whose commands never
// complete, and an adapter that raises no interrupt.
#include <atomic>
#include <vector>

#include "drivers/ahci/AhciDefs.h"
#include "drivers/ata/models/AtaDriveModel.h"
#include "runtime/hw/DeviceModel.h"

class AhciHbaModel : public DeviceModel {
public:
    struct PortSetup {
        Ref<AtaDriveModel> drive;  // null: nothing attached
        bool atapi = false;
        bool linkDown = false;     // a device is present but the link does not come up
        bool busy = false;         // the drive's BSY never clears: no command completes
    };
    // ports: one entry per hardware port number; implemented: the PI bits.
    AhciHbaModel(std::vector<PortSetup> ports, u32 implemented, u16 vendor = 0x8086, u16 device = 0x2922,
                 u64 abarSize = 0x2000);

    u32 regRead(u32 bar, u64 offset, u32 bytes) override;
    void regWrite(u32 bar, u64 offset, u32 bytes, u32 value) override;

    void setStuck(u32 port, bool on) { ports_.at(port).stuck = on; }
    void setInterrupts(bool on) { interrupts_.store(on); }
    // Commands complete without a device-to-host register FIS in the received-FIS area.
    void omitRegisterFis(u32 port, bool on) { ports_.at(port).omitFis = on; }
    u32 resets() const { return resets_; }
    u32 commandsRun(u32 port) const { return ports_.at(port).commands; }
    // The configuration writes the vendor quirk makes.
    u32 quirkWord(u32 offset) const { return configRead(offset, 4); }

private:
    struct Port {
        PortSetup setup;
        ahci::PortRegisters r{};
        bool stuck = false;
        bool omitFis = false;
        u32 commands = 0;
    };
    u32 portRead(Port& p, u32 offset);
    void portWrite(Port& p, u32 index, u32 offset, u32 value);
    void linkUp(Port& p);
    void runCommand(Port& p, u32 index);
    bool moveData(const ahci::CommandHeader& h, u64 table, std::vector<u8>& data, bool toDevice, u32& moved);
    void updateInterrupt();

    std::vector<Port> ports_;
    ahci::HbaRegisters hba_{};
    std::atomic<bool> interrupts_{true};  // switched by tests while the driver runs
    u32 resets_ = 0;
};
