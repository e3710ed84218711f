/*
 * Turns interrupts into wake-ups: a thread waits on the line in 50 ms slices, so that a cancel is
 * noticed soon, and passes each nonzero service result on to the devices.
 */
#include "usb/hosts/UsbInterruptThread.h"

#include "usb/hosts/UsbHostController.h"

Ref<USBInterruptThread> USBInterruptThread::create(Ref<USBHostController> hub, Ref<IRQ> irq, u32 priority) {
    if (!hub || !irq) return nullptr;
    Ref<USBInterruptThread> t(new USBInterruptThread(std::move(hub), std::move(irq)));
    t->hub_->enableInterrupts();
    t->thread_ = Thd::spawn("usb.irq", priority, Thd::kDefaultStack, t);
    return t->thread_ ? t : nullptr;
}

void USBInterruptThread::run() {
    while (!Thd::cancelled()) {
        if (!irq_->wait(kWaitSliceMs)) continue;
        if (const u32 signal = hub_->serviceInterrupt()) hub_->signalAllDevices(signal);
    }
}

void USBInterruptThread::stop() {
    if (!thread_) return;
    thread_->cancel();
    // Joining from the thread itself would wait forever.
    if (Thd::current().get() != thread_.get()) thread_->join();
    thread_.reset();
    hub_.reset();
}
