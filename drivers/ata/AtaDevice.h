#pragma once
// One ATA device behind a controller port or channel: the executor that carries out its
// command blocks, its type and select byte, and the device's own commands (IDENTIFY
// DEVICE, IDENTIFY PACKET DEVICE, SET FEATURES).
#include "drivers/ata/AtaTemplates.h"
#include "runtime/core/Object.h"

// What a controller offers: run one command block to its end.
class AtaExecutor : public virtual Object {
public:
    // Success when the device reported no error; the result registers are filled in
    // either way where the controller can read them.
    [[nodiscard]] virtual bool execute(AtaCommandBlock& block) = 0;
};

class ATADevice : public virtual Object {
public:
    enum Type : u32 { kNone = 0, kAta = 2, kAtapi = 3 };

    // The executor is the controller port or channel that owns this device and outlives
    // it (it is not counted, so the two never hold each other).
    ATADevice(AtaExecutor* executor, u32 deviceNumber, u32 type);

    [[nodiscard]] bool identify(void* buffer512);
    [[nodiscard]] bool identifyPacket(void* buffer512);
    // value goes to the count register and the three address bytes.
    [[nodiscard]] bool setFeatures(u8 feature, u32 value);
    void setLbaMode(bool on);
    u32 type() const noexcept { return type_; }
    // The channel's detection may revise the type it started from.
    void setType(u32 type) noexcept { type_ = type; }
    // Whether a bus-master engine serves the device (always behind AHCI; an IDE
    // channel may have none).
    bool hasDmaChannel() const noexcept { return dmaChannel_; }
    void setDmaChannel(bool present) noexcept { dmaChannel_ = present; }
    u32 deviceNumber() const noexcept { return number_; }
    u8 selectByte() const noexcept { return select_; }
    // Merges the select byte into the device register and runs the block.
    [[nodiscard]] bool execute(AtaCommandBlock& block);

private:
    bool identifyWith(AtaCommandBlock& block, void* buffer512);

    AtaExecutor* executor_;
    u32 number_, type_;
    u8 select_;
    bool dmaChannel_ = true;
    AtaCommandBlock identify_, identifyPacket_, setFeatures_;
    u8 result_[ata::kRegisterCount] = {};
};
