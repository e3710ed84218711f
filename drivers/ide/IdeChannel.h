#pragma once
// One IDE channel: its task-file and control ports, its interrupt line and thread, the
// detection of the master and slave devices, and the four protocol executors (no data,
// PIO in, PIO out, bus-master DMA) with their waits, time-outs and recovery.
#include <atomic>

#include "drivers/ata/AtaDevice.h"
#include "drivers/ide/IdeDma.h"
#include "runtime/hw/IRQ.h"

class IDEChannel : public AtaExecutor {
public:
    static constexpr u32 kCommandTimeoutMs = 1000, kDiagnosticTimeoutMs = 2000;
    static constexpr u32 kMissedInterruptLimit = 3;
    enum DeviceType : u32 { kNone = 0, kUnknown = 1, kAta = 2, kAtapi = 3 };

    // irqLine 0: no line, every wait polls. pciFunction false: legacy probing, the
    // channel is kept only when the presence check finds something.
    IDEChannel(u16 dataPort, u16 controlPort, u32 irqLine, Ref<DMAChannel> dma, bool shared, bool pciFunction);
    ~IDEChannel() override;

    // Whether the channel's ports were reserved (and, probing legacy ports, something
    // answered); a channel that is not usable is dropped by its controller.
    bool usable() const noexcept { return usable_; }
    Ref<ATADevice> device(bool master) const { return devices_[master ? 0 : 1]; }
    u32 deviceType(bool master) const { return deviceType_[master ? 0 : 1]; }
    bool irqEnabled() const noexcept { return irqEnabled_.load(); }
    const Ref<DMAChannel>& dmaChannel() const noexcept { return dma_; }
    // Ends the interrupt thread (the channel polls afterwards).
    void stopInterrupts();

    [[nodiscard]] bool execute(AtaCommandBlock& block) override;

    // The pieces the executors are made of.
    void lock();
    void unlock();
    void armIrq();
    void clearIrq();
    void writeTaskFile(const AtaCommandBlock& block);
    void readBack(AtaCommandBlock& block, bool failed);
    void readData(void* data, u32 words);
    void writeData(const void* data, u32 words);
    u8 readStatus();
    [[nodiscard]] bool waitStatus(AtaCommandBlock& block, u32 timeoutMs, bool useIrq);
    [[nodiscard]] bool checkError(AtaCommandBlock& block, bool final);
    void softReset();
    void setIrqEnabled(bool on);

    // The interrupt thread's loop.
    void run();

private:
    bool reservePorts(u16 dataPort, u16 controlPort);
    void releasePorts();
    bool presenceCheck();
    u32 diagnostic(u8 select);
    void lowLevelDetect();
    void highLevelDetect();
    u32 readSignature(u8 select, u32 index);
    bool completed(bool dma);
    bool waitInterrupts(AtaCommandBlock& block, u64 startMs, u32 timeoutMs, bool dma, bool& cameOnce);
    bool pollCompletion(u64 startMs, u32 timeoutMs, bool dma);
    u64 elapsedSince(u64 startMs) const;
    u16 port(u32 reg) const { return static_cast<u16>(dataPort_ + (reg & 7)); }
    u8 in(u32 reg) { return cmd_->in8(port(reg)); }
    void out(u32 reg, u8 v) { cmd_->out8(port(reg), v); }

    bool noData(AtaCommandBlock& b, u32 timeoutMs);
    bool pioIn(AtaCommandBlock& b);
    bool pioOut(AtaCommandBlock& b);
    bool dma(AtaCommandBlock& b);
    void logFailure(const char* what, const AtaCommandBlock& b);

    u16 dataPort_ = 0, controlPort_ = 0;
    Ref<IOPort> cmd_, ctl_;
    u8 deviceControl_ = 0;
    bool usable_ = false;
    Ref<Mon> lock_;
    Ref<IRQ> irq_;
    std::atomic<bool> irqEnabled_{false};
    bool probing_ = true;
    std::atomic<bool> irqMissed_{false};
    u32 irqFailures_ = 0;
    Ref<Sem> irqSem_, started_;
    std::atomic<bool> waiting_{false};
    const AtaCommandBlock* currentBlock_ = nullptr;
    u8 busyMask_ = ata::kStBusy;
    u32 presence_[2] = {}, signature_[2] = {}, deviceType_[2] = {};
    Ref<ATADevice> devices_[2];
    Ref<DMAChannel> dma_;
    Ref<Thd> thread_;
};
