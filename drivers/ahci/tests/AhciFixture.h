#pragma once
// A model machine with one AHCI HBA whose ports carry disk models, installed as the
// process's machine; a test fails when the HBA touched memory outside a DMA buffer.
#include <gtest/gtest.h>

#include "drivers/ahci/AhciController.h"
#include "drivers/ahci/models/AhciHbaModel.h"
#include "runtime/hw/ModelMachine.h"
#include "runtime/ipc/tests/IpcFixture.h"

class AhciTest : public IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        machine_ = ModelMachine::create("ahci", 8u << 20);
        ASSERT_TRUE(machine_);
        HwMachine::install(machine_);
    }
    void TearDown() override {
        if (controller_) controller_->stopInterrupts();
        controller_.reset();
        if (machine_) {
            EXPECT_EQ(machine_->dmaFaults(), 0u) << "DMA outside handed-out buffers";
        }
        HwMachine::install(nullptr);
        machine_.reset();
        IpcTest::TearDown();
    }
    static Ref<AtaDriveModel> disk(u64 sectors) {
        AtaDriveModel::Config c;
        c.sectors = sectors;
        Ref<AtaDriveModel> d(new AtaDriveModel(c));
        for (size_t i = 0; i < d->media().size(); ++i) d->media()[i] = static_cast<u8>(i * 7 + i / 512);
        return d;
    }
    // Plugs an HBA; irqLine 0 gives it no interrupt line.
    Ref<AhciHbaModel> plug(std::vector<AhciHbaModel::PortSetup> ports, u32 pi, u8 irqLine = 11, u16 vendor = 0x8086,
                           u16 device = 0x2922) {
        Ref<AhciHbaModel> hba(new AhciHbaModel(std::move(ports), pi, vendor, device));
        machine_->plug(hba, irqLine);
        return hba;
    }
    bool startController() {
        controller_ = AHCIController::create(PCISpace::create(ahci::kClass, ahci::kSubclass));
        return controller_ != nullptr;
    }

    Ref<ModelMachine> machine_;
    Ref<AHCIController> controller_;
};
