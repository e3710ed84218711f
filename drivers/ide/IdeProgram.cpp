/*
 * Brings up one driver instance: run takes the instance number, redirects the log, looks for a
 * controller and launches the next instance when it finds one, so the chain ends at the first
 * search that comes back empty. setUpController then builds the channels, and publishChannel turns
 * the ATA disks on them into block device services. served_ and controller_ keep the results alive
 * after run returns, until stop takes them down.
 */
#include "drivers/ide/IdeProgram.h"

#include <string>

#include "runtime/blockdev/DeviceNames.h"
#include "runtime/core/Clock.h"
#include "runtime/io/FileLog.h"
#include "runtime/io/StdIO.h"
#include "runtime/io/StrConv.h"
#include "runtime/ipc/Binary.h"

using namespace ide;

namespace {
Ref<CharPrinter> log() { return StdIO::stdOutPrinter(); }

// The kinds are tried in table order and the first match wins, so a standard controller is taken
// before a RAID one; null when none matches.
Ref<PCISpace> findController() {
    auto out = log();
    out->print("Search PCI IDE controller...").eol();
    const struct {
        u8 subclass;
        const char* found;
    } kinds[] = {{kSubclassIde, "- found standard IDE controller (0101h)"},
                 {kSubclassOther, "- found non-standard IDE controller (0180h)"},
                 {kSubclassRaid, "- found IDE RAID controller (0104h)"}};
    for (const auto& k : kinds) {
        if (Ref<PCISpace> s = PCISpace::create(kClass, k.subclass)) {
            out->print(k.found).eol().eol();
            return s;
        }
    }
    out->print("- no IDE controller found").eol().eol();
    return nullptr;
}
}  // namespace

s32 IdeProgram::run() {
    u32 n = 0;
    // Without an argument the instance is number 0.
    if (Program::argCount() >= 1) n = static_cast<u32>(StrConv::num(Program::arg(1)));
    StdIO::stdOut(FileLog::out("ide." + std::to_string(n) + ".log", false, 0x20000));
    auto out = log();
    out->print("Starting ATA server ").print(n).eol().eol();
    service_ = DeviceService::create(DeviceNames::service("IDE", n));
    Ref<PCISpace> found = findController();
    if (found) {
        out->print("Starting next ATA Server...").eol().eol();
        Ref<String> next = String::create(std::to_string(n + 1));
        (void)Binary::create(kProgramName, kPriority, &next, 1);
    } else if (n != 0) {
        // A later instance without a controller ends here, before its device service is engaged.
        // Instance 0 goes on with a null controller instead.
        out->print("Terminating. No more controllers found.").eol();
        return 0;
    }
    setUpController(found, n);
    out->print("Engaging DeviceService...").eol();
    // Engaged only after the disks are published, so a client that waits for the service can open
    // them at once.
    if (service_) (void)service_->engage();
    out->print("ATA server up and running.").eol();
    return 0;
}

void IdeProgram::setUpController(Ref<PCISpace> found, u32 n) {
    log()->print("Setup new IDEController...").eol();
    // Later instances wait longer, so instances do not probe their hardware together.
    Clock::sleepMs(n * kInstanceDelayMs);
    if (!found && n != 0) return;
    controller_ = Ref<IDEController>(new IDEController(found));
    for (u32 t = 0; t < 2; ++t)
        if (Ref<IDEChannel> channel = controller_->channel(t == 0)) publishChannel(n, t, channel);
}

void IdeProgram::publishChannel(u32 n, u32 t, const Ref<IDEChannel>& channel) {
    auto out = log();
    out->print("   Channel ").print(t).eol();
    for (u32 d = 0; d < 2; ++d) {
        Ref<ATADevice> device = channel->device(d == 0);
        if (!device) continue;
        if (device->type() == IDEChannel::kAtapi) {
            out->print("      ATAPI Device ").print(d).eol();
            continue;
        }
        if (device->type() != IDEChannel::kAta) continue;
        out->print("      ATA Device ").print(d).eol();
        Ref<ATADriveInfo> info(new ATADriveInfo(device));
        if (!info->isAta()) {
            out->print("      not ATA").eol();
            continue;
        }
        device->setLbaMode(info->lbaSupported());
        Ref<AtaTransferCommands> commands;
        if (info->lba48()) commands = Ref<AtaTransferCommands>(new ATACmdLBA48(info));
        else commands = Ref<AtaTransferCommands>(new ATACmdLBA28(info));
        // Controller, channel and drive number make up the name: the slave on the first channel of
        // instance 0 is IDE001.
        const std::string name = DeviceNames::name("IDE", {n, t, d});
        Ref<ATABlockdev> disk(new ATABlockdev(commands, info, name));
        out->eol();
        out->print("Device: ").print(disk->model()).eol();
        out->print("Serial: ").print(disk->serial()).eol();
        out->print("Vendor: ").print(disk->vendor()).eol();
        if (Ref<BlockdevService> s = BlockdevService::create2(name, Ref<BlockDevice>(disk))) served_.push_back(s);
        else out->print("could not publish ").print(name).eol();
    }
}

// The services are stopped before the controller, so the disks are withdrawn while their channels
// still run.
void IdeProgram::stop() {
    for (auto& s : served_) s->stop();
    served_.clear();
    if (controller_) controller_->stop();
}
