/*
 * Reserves a port range on the current machine; null when refused.
 */
#include "runtime/hw/IOPort.h"

Ref<IOPort> IOPort::res(u16 base, bool exclusive, u32 count) {
    Ref<PortRange> r = HwMachine::current()->reservePorts(base, count, exclusive);
    return r ? Ref<IOPort>(new IOPort(std::move(r), base)) : nullptr;
}
