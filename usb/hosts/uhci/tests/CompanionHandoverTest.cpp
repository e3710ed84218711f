// A full-speed device that the EHCI controller hands to its companion: the EHCI model
// routes the port to the companion (Port Owner), the device then appears on the UHCI
// model's port and the UHCI controller brings it up.
#include <atomic>
#include <thread>

#include "usb/hosts/ehci/EhciController.h"
#include "usb/hosts/models/CompanionBench.h"
#include "usb/hosts/models/EhciModel.h"
#include "usb/hosts/models/UhciModel.h"
#include "usb/hosts/uhci/UhciController.h"

namespace {

class CompanionHandoverTest : public CompanionTestOf<UhciModel, UHCIController> {
protected:
    void TearDown() override {
        stopPump_ = true;
        if (pump_.joinable()) pump_.join();
        if (ehci_) {
            ehci_->stop();
            for (u8 p = 0; p < USBHostController::kMaxPorts; ++p) ehci_->unplugPort(p);
            ehci_.reset();
        }
        CompanionTestOf::TearDown();
    }
    // The EHCI model walks its schedules one frame per millisecond of this thread.
    void pumpEhci(const Ref<EhciModel>& m) {
        pump_ = std::thread([this, m] {
            while (!stopPump_.load()) {
                machine_->serialize([&] { m->frame(); });
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    // Both passes of the ehci program on its controller.
    bool startEhci() {
        HostFound first, second;
        if (!HostSearch::next(EHCIController::kind(), 0, first)) return false;
        (void)EHCIController::create(std::move(first), false, true);
        if (!HostSearch::next(EHCIController::kind(), 0, second)) return false;
        ehci_ = EHCIController::create(std::move(second), false, false);
        return ehci_ && ehci_->started();
    }

    Ref<EHCIController> ehci_;
    std::thread pump_;
    std::atomic<bool> stopPump_{false};
};

TEST_F(CompanionHandoverTest, FullSpeedDeviceGoesToTheCompanion) {
    EhciModel::Config config;
    config.ports = 2;
    config.legacy = false;
    Ref<EhciModel> ehciModel(new EhciModel(config));
    machine_->plug(ehciModel, 11);
    plug({.ports = 2});
    Ref<UsbDeviceModel> dev = wire(stick(64, 64));
    ehciModel->attach(1, dev);
    pumpEhci(ehciModel);
    ASSERT_TRUE(startEhci());
    ASSERT_TRUE(waitFor([&] { return ehciModel->companionOwned(1); }));
    EXPECT_TRUE(waitFor([&] { return !ehci_->attaching(); }));
    EXPECT_FALSE(ehci_->portDevice(1));
    Ref<USBDeviceInt> d = startWith(1, dev);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->flags(), USBDeviceFlags::kFullSpeed);
    EXPECT_EQ(dev->configuration(), 1);
    EXPECT_EQ(dev->toggleErrors(), 0u);
}

}  // namespace
