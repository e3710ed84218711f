#pragma once
// A host controller's interrupt thread: waits on the controller's interrupt line, lets
// the controller acknowledge its status and wakes every waiting transfer when a
// transfer completed or failed.
#include "runtime/core/Thread.h"
#include "runtime/hw/IRQ.h"

class USBHostController;

class USBInterruptThread : public Exec {
public:
    // Starts the thread; null when it cannot be started.
    static Ref<USBInterruptThread> create(Ref<USBHostController> hub, Ref<IRQ> irq, u32 priority);
    void run() override;
    // Ends the thread (tests; a running controller keeps its thread).
    void stop();

private:
    USBInterruptThread(Ref<USBHostController> hub, Ref<IRQ> irq) : hub_(std::move(hub)), irq_(std::move(irq)) {}
    static constexpr u64 kWaitSliceMs = 50;  // how often the thread looks for its end

    Ref<USBHostController> hub_;
    Ref<IRQ> irq_;
    Ref<Thd> thread_;
};
