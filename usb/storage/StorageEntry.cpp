// The plug-in's entry: one block device per logical unit of a bulk-only device.
#include <string>

#include "runtime/io/StrConv.h"
#include "usb/storage/StorageLog.h"
#include "usb/storage/BulkOnlyService.h"

namespace {
constexpr u32 kFailed = 100;
constexpr u32 kMaxLun = 15;
constexpr u64 kStartWaitMs = 10000;

// Builds the channel name clients open, with the numbers in hexadecimal: LUN 0 at address 2 on
// EHCI controller 0 is "USBEHCI0BD20".
std::string unitName(const Ref<USBDeviceInt>& device, u32 lun) {
    Ref<USBHubInt> hub = device->hub();
    return "USB" + std::string(sv(hub->controllerType())) + std::string(sv(StrConv::str(hub->controllerNumber(), 16))) +
           "BD" + std::string(sv(StrConv::str(device->address(), 16))) + std::string(sv(StrConv::str(lun, 16)));
}

// GET MAX LUN; -1 when the device failed the request in another way than a stall.
int highestLun(const Ref<USBDeviceInt>& device) {
    Ref<PMem> byte = PMem::create(1, false, 4096);
    Ref<USBChannelInt> channel = device->channel(0);
    Ref<USBControlInt> control = channel ? channel->asControl() : nullptr;
    if (!byte || !control) return -1;
    control->request(0xA1, bot::kGetMaxLun, 0, 0, 1);
    const s32 r = channel->transferIn(static_cast<u32>(byte->physical()), 1);
    // A device with a single unit may stall this request, so that counts as highest LUN 0 and not
    // as a failure.
    if (r == usbresult::kStall || r == -10) return 0;
    if (r < 0) return -1;
    const u8 lun = byte->address()[0];
    // An answer above 15 is not a valid LUN, so the device is treated as having one unit.
    return lun > kMaxLun ? 0 : lun;
}
}  // namespace

extern "C" USB_API u32 createService(Ref<USBDeviceInt> device, u32, void*, u32) {
    if (!device || !device->hub()) return kFailed;
    const int highest = highestLun(device);
    if (highest < 0) return kFailed;
    // Several units share the same pipes and need a common lock; a single unit does without.
    Ref<Mon> lock = highest > 0 ? Mon::create() : nullptr;
    for (int lun = 0; lun <= highest; ++lun) {
        Ref<Sem> started = Sem::create(0);
        Ref<BulkOnlyService> service(
            new BulkOnlyService(device, lock, static_cast<u8>(lun), started, unitName(device, static_cast<u32>(lun))));
        // The local reference held here is what start() requires. Units come up one after another,
        // and one that fails or times out does not stop the rest.
        service->start();
        device->setService(static_cast<u32>(lun), Ref<Object>(service));
        device->setDriverAttached(1);
        (void)started->wait(kStartWaitMs);
    }
    return 0;
}
