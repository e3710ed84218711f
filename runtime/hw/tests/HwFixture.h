#pragma once
// A model machine per test in a private runtime root, installed as the process's
// machine; a test fails when a model touched memory outside a handed-out DMA buffer
// (unless it expects that).
#include <gtest/gtest.h>
#include <unistd.h>

#include "runtime/hw/ModelMachine.h"
#include "runtime/hw/tests/helpers/ToyDevice.h"
#include "runtime/ipc/tests/IpcFixture.h"

// Another class of device on the bus: only its configuration and one BAR.
class OtherDevice : public DeviceModel {
public:
    OtherDevice() : DeviceModel(0x1D0F, 0x7072, 0x010601) { defineBar(5, BarKind::Mem32, 0x2000); }
};

class HwTest : public IpcTest {
protected:
    static constexpr const char* kMachine = "toy";

    void SetUp() override {
        IpcTest::SetUp();
        machine_ = ModelMachine::create(kMachine, 1u << 20);  // the peer opens the same pool
        ASSERT_TRUE(machine_);
        HwMachine::install(machine_);
    }
    void TearDown() override {
        if (machine_) {
            EXPECT_EQ(machine_->dmaFaults(), expectedFaults_) << "DMA outside handed-out buffers";
        }
        HwMachine::install(nullptr);
        machine_.reset();
        IpcTest::TearDown();
    }

    PciAddress plugToy() { return machine_->plug(Ref<DeviceModel>(new ToyDevice), 11); }
    PciAddress plugOther() { return machine_->plug(Ref<DeviceModel>(new OtherDevice), 10); }
    static void enable(const Ref<PciFunction>& f) {
        ASSERT_TRUE(f->setConfig16(pci::kOffCommand,
                                   pci::kCmdIoSpace | pci::kCmdMemorySpace | pci::kCmdBusMaster));
    }
    // Runs the peer program to its end: its exit code.
    s32 runPeer(std::initializer_list<std::string> args) {
        auto list = strings(args);
        return Binary::call("hw_test_peer", 0, list.data(), static_cast<u32>(list.size()));
    }

    Ref<ModelMachine> machine_;
    u32 expectedFaults_ = 0;
};
