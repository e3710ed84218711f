// The other process of the hardware layer's cross-process tests. Modes (first argument):
//   claim MACHINE COUNT        a machine of COUNT toy devices; claims the next toy:
//                              exit code 10 + its device number, 0 when none is left
//   write MACHINE HANDLE BYTE  opens the DMA buffer HANDLE, fills it with BYTE and puts
//                              the physical address it sees in the first 8 bytes: 0
//   leak MACHINE               allocates a DMA buffer and ends without freeing it: 0
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/hw/ModelMachine.h"
#include "runtime/hw/tests/helpers/ToyDevice.h"
#include "runtime/ipc/Binary.h"

namespace {
std::string arg(u32 i) { return std::string(sv(Program::arg(i))); }
u64 number(u32 i) { return std::strtoull(arg(i).c_str(), nullptr, 0); }

int claim(const Ref<ModelMachine>& m) {
    for (u64 i = 0; i < number(3); ++i) m->plug(Ref<DeviceModel>(new ToyDevice), 11);
    Ref<PciFunction> f = m->claim(toy::kClass, toy::kSubclass);
    return f ? 10 + f->address().device : 0;
}

int write(const Ref<ModelMachine>& m) {
    Ref<PMem> b = m->dma().open(static_cast<u32>(number(3)));
    if (!b || b->size() < 8) return 1;
    std::memset(b->address(), static_cast<int>(number(4)), b->size());
    const u64 phys = b->physical();
    std::memcpy(b->address(), &phys, sizeof phys);
    return 0;
}
}  // namespace

int main() {
    const char* parent = std::getenv("IPC_TEST_PARENT");
    if (parent) Program::exitWhenEnded(std::atoi(parent), 9);
    Ref<ModelMachine> m = ModelMachine::create(arg(2));
    if (!m) return 2;
    const std::string mode = arg(1);
    if (mode == "claim") return claim(m);
    if (mode == "write") return write(m);
    if (mode == "leak") {
        Ref<PMem> b = m->dma().allocate(4096, 4096);
        if (!b) return 1;
        Program::exit(0);
    }
    return 3;
}
