#pragma once
// A model machine (for DMA-pool buffers) and a scripted hub per test.
#include <gtest/gtest.h>

#include "runtime/hw/ModelMachine.h"
#include "runtime/ipc/tests/IpcFixture.h"
#include "usb/core/UsbDevice.h"
#include "usb/core/tests/ModelHub.h"

class UsbTest : public IpcTest {
protected:
    void SetUp() override { makeMachine(1u << 20); }
    void makeMachine(u64 poolBytes) {
        IpcTest::SetUp();
        machine_ = ModelMachine::create("usb", poolBytes);
        ASSERT_TRUE(machine_);
        HwMachine::install(machine_);
        hub_ = Ref<ModelHub>(new ModelHub(machine_));
    }
    void TearDown() override {
        hub_.reset();
        if (machine_) {
            EXPECT_EQ(machine_->dmaFaults(), 0u) << "DMA outside handed-out buffers";
        }
        HwMachine::install(nullptr);
        machine_.reset();
        IpcTest::TearDown();
    }
    // A mass-storage stick: one interface with a bulk IN and a bulk OUT endpoint, three strings.
    void scriptStick() {
        hub_->script.device = usbtest::deviceDescriptor(0x1234, 0x5678, 1, 2, 3);
        hub_->script.configuration =
            usbtest::ConfigBuilder().interface(8, 6, 0x50, 2).endpoint(0x81, 2, 512).endpoint(0x02, 2, 512).finish();
        hub_->script.strings[1] = usbtest::stringDescriptor("Maker");
        hub_->script.strings[2] = usbtest::stringDescriptor("Stick");
        hub_->script.strings[3] = usbtest::stringDescriptor("SN42");
    }
    Ref<USBDevice> newDevice() {
        Ref<USBDeviceInt> d = USBDeviceClass::create(hub_, 1, USBDeviceFlags::kHighSpeed);
        return refCast<USBDevice>(d);
    }
    Ref<ModelMachine> machine_;
    Ref<ModelHub> hub_;
};

// A loader that records its calls and answers a fixed result.
class CountingLoader : public USBDriverLoader {
public:
    explicit CountingLoader(u32 answer) : answer_(answer) {}
    u32 loadDriver(Ref<USBDeviceInt>, u32 index, void*, u32 classLength, u32 identifier, u32 classWord) override {
        calls.push_back({index, classLength, identifier, classWord});
        return answer_;
    }
    struct Call {
        u32 index, classLength, identifier, classWord;
    };
    std::vector<Call> calls;

private:
    u32 answer_;
};
