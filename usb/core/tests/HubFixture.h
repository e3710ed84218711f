#pragma once
// A modelled tree on a root hub for the hub driver's tests: a private runtime root with
// a usb.inf, the model machine, the root model and the clock pump; the hub enumerated
// at address 1 of the root and its driver.
#include <filesystem>
#include <fstream>

#include "runtime/io/RuntimeConfig.h"
#include "usb/core/UsbHub.h"
#include "usb/core/tests/ClockPump.h"
#include "usb/core/tests/HubModel.h"
#include "usb/core/tests/UsbFixture.h"

class HubTreeTest : public IpcTest {
protected:
    // The program's usb.inf, where the devices behind a hub find their drivers.
    virtual std::string usbInf() const = 0;

    void SetUp() override {
        IpcTest::SetUp();
        // The devices behind a hub find their drivers in the program's usb.inf.
        const std::string emb = file("emb");
        std::filesystem::create_directories(emb);
        std::ofstream(emb + "/usb.inf") << usbInf();
        RuntimeConfig::install(RuntimeConfig::fromText("[runtime]\nroot = " + file("root") + "\nemb = " + emb + "\n",
                                                       file(""), [](const char* n) { return getenv(n); }));
        machine_ = ModelMachine::create("usbhub", 8u << 20);
        ASSERT_TRUE(machine_);
        HwMachine::install(machine_);
        root_ = Ref<TreeRoot>(new TreeRoot(machine_));
        pump_ = std::make_unique<ClockPump>();
    }
    void TearDown() override {
        if (hub_) hub_->shutdown();
        if (hubDevice_) hubDevice_->releaseServices(1);
        Thd::waitForOthers();
        hub_.reset();
        hubDevice_.reset();
        root_.reset();
        pump_.reset();
        EXPECT_EQ(machine_->dmaFaults(), 0u);
        HwMachine::install(nullptr);
        machine_.reset();
        IpcTest::TearDown();
    }
    // Enumerates the hub at address 1 of the root; loader: who starts its driver.
    u32 enumerateHub(const Ref<HubFunction>& f, Ref<USBDriverLoader> loader) {
        root_->setPending(f);
        hubDevice_ = USBDeviceClass::create(root_, 1, USBDeviceFlags::kHighSpeed);
        refCast<USBDevice>(hubDevice_)->setDriverLoader(std::move(loader));
        return hubDevice_->init(1, 1, 0, 0);
    }
    // The hub driver started by the test itself, so the test can look into it.
    void startHub(const Ref<HubFunction>& f) {
        ASSERT_EQ(enumerateHub(f, Ref<USBDriverLoader>(new CountingLoader(0))), 0u);
        hub_ = HUB::create(hubDevice_);
        ASSERT_TRUE(hub_);
    }
    bool freed(u32 tag) {
        return std::find(root_->freedTags.begin(), root_->freedTags.end(), tag) != root_->freedTags.end();
    }
    Ref<USBDeviceInt> registeredDevice(u8 address) {
        std::lock_guard<std::mutex> g(root_->mutex());
        auto it = root_->registered.find(address);
        return it == root_->registered.end() ? nullptr : it->second;
    }

    Ref<ModelMachine> machine_;
    Ref<TreeRoot> root_;
    Ref<USBDeviceInt> hubDevice_;
    Ref<HUB> hub_;
    std::unique_ptr<ClockPump> pump_;
};

