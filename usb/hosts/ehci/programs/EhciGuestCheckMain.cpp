// The ehci program on an emulated EHCI controller with a USB mass-storage disk (QEMU
// suite): starts ehci.exe, waits for its device service and checks in its log that the
// controller came up and that the disk was enumerated with its descriptors.
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/core/Clock.h"
#include "runtime/io/RootPath.h"
#include "runtime/ipc/Binary.h"
#include "runtime/ipc/DeviceService.h"

namespace {
constexpr u64 kPatienceMs = 60000;
int passed = 0, failed = 0;

void check(bool ok, const char* name, const std::string& detail = {}) {
    std::printf("%s %s%s%s\n", ok ? "PASS" : "FAIL", name, detail.empty() ? "" : ": ", detail.c_str());
    ++(ok ? passed : failed);
}

std::string readLog() {
    std::ifstream in(RootPath::host("/logs/ehci.log"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits until the log holds the line (the program writes it from its port thread); one
// deadline for all the waits.
u64 deadline = 0;
bool waitFor(const std::string& line) {
    while (Clock::nowMs() < deadline) {
        if (readLog().find(line) != std::string::npos) return true;
        Clock::sleepMs(100);
    }
    return false;
}
}  // namespace

int main() {
    deadline = Clock::nowMs() + kPatienceMs;
    Ref<Binary> program = Binary::create("ehci.exe");
    check(program != nullptr, "ehci.exe started");
    Ref<DeviceClient> client;
    while (!client && Clock::nowMs() < deadline && program && program->isRunning()) {
        client = DeviceClient::create("USBEHCI0");
        if (!client) Clock::sleepMs(50);
    }
    check(client && client->wait(deadline - std::min(deadline, Clock::nowMs())), "service USBEHCI0 ready");
    check(waitFor("EHCI USB-CONTROLLER UP AND RUNNING: 0"), "controller up and running");
    check(waitFor("DEVICE PLUGGED: "), "disk plugged");
    check(waitFor("Manufacturer: "), "descriptors read");
    const std::string log = readLog();
    struct Expect {
        const char* name;
        const char* text;
    };
    for (const Expect& e : {Expect{"address", "DEVICE ID 1"}, Expect{"mass-storage interface", "Class/Protocol/Subclass: 8/80/6"},
                            Expect{"vendor and product", "Product/VendorID: 1:18164"},
                            Expect{"product string", "Product     : QEMU USB HARDDRIVE"},
                            Expect{"manufacturer string", "Manufacturer: QEMU"}})
        check(log.find(e.text) != std::string::npos, e.name, e.text);
    check(log.find("FULL-SPEED DEVICE ATTACHED") == std::string::npos, "served at high speed");
    std::printf("--- ehci.log ---\n%s--- end ---\n", log.c_str());
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
