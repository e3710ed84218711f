/*
 * Runs one driver instance from start to shutdown. It opens its shutdown channel, looks for a
 * controller, starts the next instance, and publishes a block device for each ATA disk found on
 * the ports. The main thread then sleeps on a semaphore that the channel's listener posts, and
 * afterwards takes things down in order: services, HBA, interrupt thread.
 */
#include "drivers/ahci/AhciProgram.h"

#include <string>
#include <vector>

#include "drivers/ahci/AhciBlockdev.h"
#include "drivers/ahci/AhciController.h"
#include "runtime/blockdev/DeviceNames.h"
#include "runtime/io/FileLog.h"
#include "runtime/io/StdIO.h"
#include "runtime/io/StrConv.h"
#include "runtime/ipc/Binary.h"
#include "runtime/ipc/Chn.h"
#include "runtime/ipc/DeviceService.h"

namespace {
constexpr u64 kIdleMs = 100000;

// Any message on the shutdown channel wakes main, which switches the HBA off and ends.
class ShutdownListener : public Exec {
public:
    ShutdownListener(Ref<Chn> channel, Ref<Sem> request) : channel_(std::move(channel)), request_(std::move(request)) {}
    void run() override {
        // One message is enough, whatever it holds. If receive() gives null, the thread ends
        // without a post and main is not woken.
        while (Ref<InMsg> m = channel_->receive()) {
            request_->post();
            return;
        }
    }
    void close() { channel_->close(); }

private:
    Ref<Chn> channel_;
    Ref<Sem> request_;
};

// The semaphore links the two threads: the listener posts it and idle() waits for it.
struct Instance {
    Ref<Sem> shutdown = Sem::create(0);
    Ref<ShutdownListener> listener;
    Ref<Thd> listenerThread;

    bool listen(u32 n) {
        Ref<Chn> chn = Chn::create(nullptr, "SDAHCI" + std::to_string(n));
        if (!chn) return false;
        listener = Ref<ShutdownListener>(new ShutdownListener(chn, shutdown));
        listenerThread = Thd::spawn("ahci.shutdown", 0, Thd::kDefaultStack, listener);
        return listenerThread != nullptr;
    }
    void idle() {
        // A timeout just starts the next wait; the loop ends with a post.
        while (!shutdown->wait(kIdleMs)) {
        }
        // The listener returns right after its post, so this join is short.
        if (listenerThread) listenerThread->join();
    }
};
}  // namespace

s32 AhciProgram::main() {
    u32 n = 0;
    // Without an argument this is instance 0.
    if (Program::argCount() >= 1) n = static_cast<u32>(StrConv::num(Program::arg(1)));
    Ref<DeviceService> service = DeviceService::create(DeviceNames::service("AHCI", n));
    StdIO::stdOut(FileLog::out("ahci." + std::to_string(n) + ".log", false, 0x20000));
    auto log = StdIO::stdOutPrinter();
    Instance self;
    (void)self.listen(n);

    Ref<PCISpace> space = PCISpace::create(ahci::kClass, ahci::kSubclass);
    // An instance without a controller starts no further one, which ends the chain. It still
    // engages its service and stays until it is told to shut down.
    if (!space) {
        log->print("no AHCI controller").eol();
        if (service) (void)service->engage();
        self.idle();
        return 0;
    }
    // Instance 0 passes "1" to the next one. This comes before the controller's set-up, so a
    // failure there does not break the chain.
    Ref<String> next = String::create(std::to_string(n + 1));
    Ref<Binary> chained = Binary::create(kProgramName, kPriority, &next, 1);
    Ref<AHCIController> controller = AHCIController::create(space);
    if (!controller) {
        log->print("the controller could not be set up").eol();
        return 0;
    }
    std::vector<Ref<BlockdevService>> served;
    for (u32 k = 0; k < controller->portCount(); ++k) {
        Ref<ATADevice> device = controller->port(k)->device(0);
        if (!device || device->type() != ATADevice::kAta) continue;
        Ref<ATADriveInfo> info(new ATADriveInfo(device));
        if (!info->isAta()) continue;
        device->setLbaMode(info->lbaSupported());
        Ref<AtaTransferCommands> commands;
        if (info->lba48()) commands = Ref<AtaTransferCommands>(new ATACmdLBA48(info));
        else commands = Ref<AtaTransferCommands>(new ATACmdLBA28(info));
        // k counts the created ports, not the hardware numbers: with ports 0 and 2 in use, the
        // disk on port 2 is named with 1.
        const std::string name = DeviceNames::name("AHCI", {n, k, 0});
        Ref<AHCIBlockdev> disk(new AHCIBlockdev(name, info, commands));
        if (Ref<BlockdevService> s = disk->serve()) {
            served.push_back(s);
            log->print("published ").print(name).print(", ").print(disk->sectorCount()).print(" sectors").eol();
        } else {
            log->print("could not publish ").print(name).eol();
        }
    }
    // Engaged after the loop, when the disks have been published.
    if (service) (void)service->engage();
    self.idle();
    // The services stop while the HBA still works, and the interrupt thread ends before the
    // controller goes out of scope.
    for (auto& s : served) s->stop();
    controller->switchOff();
    controller->stopInterrupts();
    log->print("shut down").eol();
    return 0;
}
