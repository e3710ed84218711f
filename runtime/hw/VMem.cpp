/*
 * Maps device registers through the current machine; the cached flag is ignored.
 */
#include "runtime/hw/VMem.h"

Ref<VMem> VMem::map(u64 physical, u64 size, bool writable, bool /*cached*/) {
    Ref<MmioWindow> w = HwMachine::current()->mapMmio(physical, size);
    return w ? Ref<VMem>(new VMem(std::move(w), writable)) : nullptr;
}
