/*
 * Reserves a line on the current machine and pairs its waits with unmasking.
 */
#include "runtime/hw/IRQ.h"

#include "runtime/hw/HwLog.h"

Ref<IRQ> IRQ::res(u32 line, bool shared) {
    Ref<IrqLine> l = HwMachine::current()->reserveIrq(line, shared);
    return l ? Ref<IRQ>(new IRQ(std::move(l))) : nullptr;
}

bool IRQ::wait(u64 timeoutMs) {
    if (masked_ && !line_->unmask()) hwLog("interrupt line not unmasked: ", std::to_string(line_->line()));
    masked_ = false;
    const bool got = line_->wait(timeoutMs);
    // A time-out leaves the line unmasked, so the next wait skips unmask().
    masked_ = got;
    return got;
}
