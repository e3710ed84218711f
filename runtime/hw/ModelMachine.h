#pragma once
// A machine of device models in this process: a PCI bus whose BARs the "firmware"
// places at plug-in, memory and port accesses dispatched to the model that decodes
// them, interrupt lines and a DMA pool on a shared memory file with a made-up physical
// base. Driver programs reach it through the HwMachine interface; with the program
// loader's in-process mode, every driver thread of a test shares one machine.
//
// A model that touches memory outside a buffer the pool handed out does nothing, logs a
// line and counts a DMA fault, which the test checks.
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/hw/DeviceModel.h"
#include "runtime/hw/DmaPool.h"
#include "runtime/hw/HwMachine.h"

class ModelIrq;

class QRT_API ModelMachine : public HwMachine {
public:
    static constexpr u64 kDefaultDmaBytes = 16u << 20;
    static constexpr u64 kDmaPhysicalBase = 0x10000000;
    // name keys the claim locks and the DMA pool file in the runtime root; processes
    // that use the same name share both; a pool file that exists keeps its size. Null
    // when the pool cannot be made.
    static Ref<ModelMachine> create(const std::string& name, u64 dmaBytes = kDefaultDmaBytes);
    ~ModelMachine() override;

    // Plugs a model in at the next device number of bus 0, places its BARs and sets
    // its interrupt line (0: none). Its address.
    PciAddress plug(Ref<DeviceModel> model, u8 irqLine);

    std::vector<PciAddress> functions() override;
    u32 classOf(const PciAddress& address) override;
    Ref<MmioWindow> mapMmio(u64 physical, u64 size) override;
    Ref<PortRange> reservePorts(u16 base, u32 count, bool exclusive) override;
    Ref<IrqLine> reserveIrq(u32 line, bool shared) override;
    DmaPool& dma() override { return *pool_; }
    std::string name() const override { return name_; }

    // Register accesses as a CPU issues them (to I/O ports or memory): to the model
    // that decodes the address, all ones when none does.
    u32 busRead(bool io, u64 address, u32 bytes);
    void busWrite(bool io, u64 address, u32 bytes, u32 value);
    // Configuration cycles, ordered with the register accesses.
    u32 configRead(DeviceModel& model, u32 offset, u32 bytes);
    void configWrite(DeviceModel& model, u32 offset, u32 bytes, u32 value);

    // DMA on behalf of a model; false (and a counted fault) outside handed-out buffers.
    [[nodiscard]] bool dma(u64 physical, void* data, u64 bytes, bool toMemory);
    u32 dmaFaults() const;

    // Runs fn ordered with every register access, configuration cycle and DMA: the timed
    // work of a model (a controller's frame) that touches its registers and memory.
    void serialize(const std::function<void()>& fn);

    // Interrupt lines: asserted while any model asserts it.
    void setLine(u32 line, const DeviceModel* model, bool asserted);
    static constexpr u32 kLines = 16;

protected:
    Ref<PciFunction> openClaimed(const PciAddress& address, Ref<Object> claimLock) override;

private:
    friend class ModelIrq;
    struct Slot {
        PciAddress address;
        Ref<DeviceModel> model;
    };
    struct Line {
        std::vector<const DeviceModel*> asserting;
        std::list<ModelIrq*> holders;
        bool exclusive = false;
    };
    struct PortReservation {
        u16 base;
        u32 count;
        bool exclusive;
    };
    ModelMachine(std::string name, Ref<DmaPool> pool) : name_(std::move(name)), pool_(std::move(pool)) {}
    DeviceModel* modelAt(const PciAddress& address);
    // The model and BAR that decode an address of the given kind.
    DeviceModel* decoder(bool io, u64 address, u32& bar, u64& offset);
    void dropReservation(u16 base, u32 count);

    const std::string name_;
    Ref<DmaPool> pool_;
    mutable std::recursive_mutex busMutex_;
    std::vector<Slot> slots_;
    u64 nextMem_ = 0xFE000000;
    u64 nextIo_ = 0xC000;
    std::vector<PortReservation> ports_;
    u32 dmaFaults_ = 0;

    std::mutex irqMutex_;
    std::condition_variable irqCv_;
    Line lines_[kLines];
};
