#pragma once
// The ATA/IDE driver program: one instance per IDE controller (instance 0 falls back to
// the legacy channels), each starting the next, a block device per ATA disk served by
// the runtime's block-device service, and a device service that announces the instance.
#include <vector>

#include "drivers/ide/AtaBlockdev.h"
#include "drivers/ide/IdeController.h"
#include "runtime/ipc/BlockdevService.h"
#include "runtime/ipc/DeviceService.h"

class IdeProgram : public virtual Object {
public:
    static constexpr const char* kProgramName = "svc.idedisk.srv";
    static constexpr u32 kPriority = 20;
    static constexpr u64 kInstanceDelayMs = 500;

    // Start-up of the instance named by the program's argument: the exit code main
    // returns. The published devices and the channel threads run on afterwards.
    s32 run();
    // Withdraws the published devices and ends the channel threads.
    void stop();
    const std::vector<Ref<BlockdevService>>& published() const noexcept { return served_; }

private:
    void setUpController(Ref<PCISpace> found, u32 n);
    void publishChannel(u32 n, u32 t, const Ref<IDEChannel>& channel);

    Ref<DeviceService> service_;
    Ref<IDEController> controller_;
    std::vector<Ref<BlockdevService>> served_;
};
