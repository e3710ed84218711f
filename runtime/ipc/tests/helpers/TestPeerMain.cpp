// The other process of the cross-process tests. Modes (first argument):
//   serve NAME FILE LIMIT BADSECTOR|- SERVICE  serve FILE as block device NAME, then
//                                                engage SERVICE and return from main
//   args FILE ARG...                             write the arguments to FILE, '\0' after
//                                                each; exit code 40 + their number
//   service NAME                                 announce NAME; engage it on the first
//                                                message on channel NAME.go, end on the next
//   linger NAME CODE                             a thread answers on channel NAME until a
//                                                request 0xDEAD; main returns CODE at once
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/core/Thread.h"
#include "runtime/ipc/Binary.h"
#include "runtime/ipc/BlockdevService.h"
#include "runtime/ipc/DeviceService.h"
#include "runtime/ipc/tests/helpers/FileDisk.h"

namespace {
// Ends this program when the test that started it is gone, so a test that fails hard
// leaves no server behind. The test names itself in IPC_TEST_PARENT.
void watchParent() {
    const char* parent = std::getenv("IPC_TEST_PARENT");
    if (parent) Program::exitWhenEnded(std::atoi(parent), 9);
}

std::string arg(u32 i) { return std::string(sv(Program::arg(i))); }

int serve() {
    FileDiskSpec spec;
    spec.path = arg(3);
    spec.maxTransfer = static_cast<u32>(std::strtoul(arg(4).c_str(), nullptr, 10));
    if (arg(5) != "-") spec.badSector = std::strtoull(arg(5).c_str(), nullptr, 10);
    Ref<FileDisk> disk = FileDisk::open(spec);
    if (!disk) return 2;
    if (!BlockdevService::create2(arg(2), disk)) return 3;
    static Ref<DeviceService> service = DeviceService::create(arg(6));
    if (!service || !service->engage()) return 4;
    // Returns from main; the request thread serves on.
    Program::finish(0);
}

int writeArgs() {
    FILE* f = std::fopen(arg(2).c_str(), "wb");
    if (!f) return 2;
    const u32 n = Program::argCount();
    for (u32 i = 3; i <= n; ++i) {
        const std::string a = arg(i);
        std::fwrite(a.data(), 1, a.size() + 1, f);  // with its terminating '\0'
    }
    std::fclose(f);
    return 40 + static_cast<int>(n - 2);
}

int announce() {
    Ref<DeviceService> service = DeviceService::create(arg(2));
    if (!service) return 3;
    Ref<Chn> go = Chn::create(nullptr, arg(2) + ".go");
    if (!go) return 4;
    for (int step = 0; step < 2; ++step) {
        Ref<InMsg> m = go->receive();
        if (!m) return 5;
        if (step == 0) service->engage();
        m->reply(OutMsg::create());
    }
    return 0;
}

int linger() {
    Ref<Chn> chn = Chn::create(nullptr, arg(2));
    if (!chn) return 3;
    Thd::spawn("linger", 8, Thd::kDefaultStack, FnExec::create([chn] {
        while (Ref<InMsg> m = chn->receive()) {
            Ref<OutMsg> r = OutMsg::create();
            r->setCode(m->code() + 1);
            m->reply(r);
            if (m->code() == 0xDEAD) chn->close();
        }
    }));
    Program::finish(std::atoi(arg(3).c_str()));
}
}  // namespace

int main() {
    watchParent();
    const std::string mode = arg(1);
    if (mode == "serve") return serve();
    if (mode == "args") return writeArgs();
    if (mode == "service") return announce();
    if (mode == "linger") return linger();
    return 1;
}
