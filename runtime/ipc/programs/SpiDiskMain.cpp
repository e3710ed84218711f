// Stand-in for the parallel SCSI storage driver program. On Linux it publishes the
// disks that the runtime configuration names ([blockdev] sections whose name is a SCSI
// block-device name, "SCSI" + controller digit + unit digit + "0" in hexadecimal) as
// SCSI block devices, then engages the device service "SCSI0". Nothing that the
// configuration does not name is ever opened. Its log is "scsi.0.log".
#include <string>
#include <vector>

#include "runtime/blockdev/ConfiguredBlockDevs.h"
#include "runtime/io/FileLog.h"
#include "runtime/io/StdIO.h"
#include "runtime/ipc/Binary.h"
#include "runtime/ipc/BlockdevService.h"
#include "runtime/ipc/DeviceService.h"

namespace {
constexpr u32 kMaxTransfer = 256;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether name is one of the SCSI names the hardware scan probes.
bool scsiName(const std::string& name, int& controller, int& unit) {
    if (name.size() != 7 || name.compare(0, 4, "SCSI") != 0 || name[6] != '0') return false;
    controller = hexDigit(name[4]);
    unit = hexDigit(name[5]);
    return controller >= 0 && unit >= 0;
}

// Identity strings the configuration left open take the SCSI defaults.
void fillIdentity(FileBlockDev& dev, int controller, int unit) {
    const char* hex = "0123456789ABCDEF";
    BlockDevIdentity id = dev.identity();
    if (!id.controller) id.controller = str(std::string("SCSI #") + hex[controller]);
    if (!id.channel) id.channel = str(std::string(1, hex[unit]));
    if (!id.device) id.device = str("0");
    if (!id.model) id.model = str(dev.path().substr(dev.path().rfind('/') + 1));
    dev.setIdentity(id);
}
}  // namespace

int main() {
    if (Ref<FileLog> log = FileLog::out("scsi.0.log", false, 0x20000)) StdIO::stdOut(log);
    Ref<CharPrinter> out = StdIO::stdOutPrinter();
    out->print("Starting SCSI server").eol();
    Ref<DeviceService> service = DeviceService::create("SCSI0");
    if (!service) {
        out->print("SCSI0 service already present").eol();
        return 0;
    }
    static std::vector<Ref<BlockdevService>> served;
    for (const BlockDevEntry& e : RuntimeConfig::current()->blockDevices()) {
        int controller = 0, unit = 0;
        if (!scsiName(e.name, controller, unit)) continue;
        Ref<FileBlockDev> dev = openConfiguredBlockDev(e);
        if (!dev) continue;
        fillIdentity(*dev, controller, unit);
        Ref<BlockdevService> s = BlockdevService::create(e.name, withConfiguredFaults(e, dev), kMaxTransfer);
        if (!s) {
            out->print("Device not published: ").print(e.name).eol();
            continue;
        }
        out->print("Device ").print(e.name).print(" = ").print(e.path).eol();
        served.push_back(s);
    }
    static Ref<DeviceService> keep = service;
    service->engage();
    out->print("SCSI server up and running.").eol();
    Program::finish(0);
}
