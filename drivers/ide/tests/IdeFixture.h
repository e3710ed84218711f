/*
 * Prepares a model machine, log capture and system info slot 11 before a test and undoes them
 * afterwards. Tests build drives with disk(), attach a controller model with plug() and then call
 * startController(), which searches by PCI class and so needs plug() first. The controller's
 * output ends up in out_, where logged() looks for it.
 */
#pragma once
// A model machine with one IDE controller model, installed as the process's machine,
// standard output captured for the log lines; a test fails when the controller touched
// memory outside a DMA buffer.
#include <gtest/gtest.h>

#include "drivers/ide/IdeController.h"
#include "drivers/ide/models/IdeControllerModel.h"
#include "runtime/core/Sys.h"
#include "runtime/hw/ModelMachine.h"
#include "runtime/io/StdIO.h"
#include "runtime/ipc/tests/IpcFixture.h"

class IdeTest : public IpcTest {
protected:
    static constexpr u64 kNoInterrupts = 0x100000;

    void SetUp() override {
        IpcTest::SetUp();
        machine_ = ModelMachine::create("ide", 8u << 20);
        ASSERT_TRUE(machine_);
        HwMachine::install(machine_);
        out_ = CaptureStrm::create();
        StdIO::stdOut(out_);
        Sys::setInfo(11, 0);
    }
    void TearDown() override {
        // The controller goes before the machine is examined and released, so DMA faults are
        // counted after its work has ended.
        if (controller_) controller_->stop();
        controller_.reset();
        if (machine_) {
            EXPECT_EQ(machine_->dmaFaults(), 0u) << "DMA outside handed-out buffers";
        }
        HwMachine::install(nullptr);
        machine_.reset();
        StdIO::stdOut(nullptr);
        Sys::setInfo(11, 0);
        IpcTest::TearDown();
    }
    static Ref<AtaDriveModel> disk(u64 sectors, AtaDriveModel::Config c = {}) {
        c.sectors = sectors;
        Ref<AtaDriveModel> d(new AtaDriveModel(c));
        // Since 512 * 7 is a multiple of 256, sector n starts with byte n modulo 256. Neighbouring
        // sectors therefore differ, and a read from a slightly wrong LBA is noticed.
        for (size_t i = 0; i < d->media().size(); ++i) d->media()[i] = static_cast<u8>(i * 7 + i / 512);
        return d;
    }
    Ref<IdeControllerModel> plug(IdeControllerModel::Config config, u8 irqLine = 11) {
        Ref<IdeControllerModel> m(new IdeControllerModel(std::move(config)));
        machine_->plug(m, irqLine);
        return m;
    }
    bool startController() {
        Ref<PCISpace> space = PCISpace::create(ide::kClass, ide::kSubclassIde);
        if (!space) return false;
        controller_ = Ref<IDEController>(new IDEController(space));
        return true;
    }
    bool logged(const std::string& line) const { return out_->text().find(line) != std::string::npos; }

    Ref<ModelMachine> machine_;
    Ref<IDEController> controller_;
    Ref<CaptureStrm> out_;
};
