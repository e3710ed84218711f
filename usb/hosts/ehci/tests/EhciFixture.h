#pragma once
// A model machine with one EHCI controller model, a virtual clock that a pump thread
// moves one frame at a time (the model walks its schedules once per frame, so a
// transfer's time-out is reached only when the model really did not finish it), the
// program's log captured in the runtime root and a usb.inf whose class-driver plug-in
// takes mass-storage and vendor interfaces.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <sstream>
#include <thread>

#include "runtime/core/Clock.h"
#include "runtime/hw/ModelMachine.h"
#include "runtime/io/FileLog.h"
#include "runtime/io/StdIO.h"
#include "runtime/ipc/tests/IpcFixture.h"
#include "runtime/testkit/Eventually.h"
#include "usb/hosts/ehci/EhciController.h"
#include "usb/hosts/models/EhciModel.h"

class EhciTest : public IpcTest {
protected:
    static constexpr u64 kVirtualPatience = 120000;  // ms of virtual time; never reached when all is well

    void SetUp() override {
        IpcTest::SetUp();
        // usb.inf lives in the embedded-files folder, by default beside the test program
        // and so shared by parallel test runs: give this test its own.
        const std::string root = RuntimeConfig::current()->root();
        RuntimeConfig::install(RuntimeConfig::fromText("[runtime]\nroot = " + root + "\nemb = " + root + "/emb\n", root,
                                                       [](const char* n) { return getenv(n); }));
        std::filesystem::create_directories(RuntimeConfig::current()->embDir());
        std::ofstream(RuntimeConfig::current()->embDir() + "/usb.inf")
            << "[CLASS]\n08:*:*=usb_ehci_test_driver\nFF:*:*=usb_ehci_test_driver\n";
        machine_ = ModelMachine::create("ehci", 8u << 20);
        ASSERT_TRUE(machine_);
        HwMachine::install(machine_);
        StdIO::stdOut(FileLog::out("test.log", false, 1u << 22));
        Clock::useVirtual(0);
        startPump();
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "--- log ---\n" << logText();
        for (auto& c : controllers_) c->stop();
        stopPump();
        controllers_.clear();  // their schedule memory goes only once the models stopped
        Clock::useReal();
        StdIO::stdOut(nullptr);
        if (machine_) {
            EXPECT_EQ(machine_->dmaFaults(), 0u) << "DMA outside handed-out buffers";
        }
        models_.clear();
        HwMachine::install(nullptr);
        machine_.reset();
        IpcTest::TearDown();
    }

    // A fresh machine (the next case of a table), its models gone with the old one.
    void replaceMachine(const std::string& name) {
        stopPump();
        models_.clear();
        machine_ = ModelMachine::create(name, 8u << 20);
        HwMachine::install(machine_);
        StdIO::stdOut(FileLog::out("test.log", false, 1u << 22));
        startPump();
    }

    // Plugs a controller model; irqLine 0 leaves it without interrupts (transfers poll).
    Ref<EhciModel> plug(EhciModel::Config config = {}, u8 irqLine = 11) {
        Ref<EhciModel> m(new EhciModel(config));
        machine_->plug(m, irqLine);
        machine_->serialize([&] { models_.push_back(m); });
        return m;
    }
    // Both passes of the program on the first unclaimed controller; null when pass 2 did
    // not start it.
    Ref<EHCIController> startController(bool expectStart = true) {
        {
            HostFound f;
            if (!HostSearch::next(EHCIController::kind(), 0, f)) return nullptr;
            (void)EHCIController::create(std::move(f), false, true);
        }
        HostFound f;
        if (!HostSearch::next(EHCIController::kind(), 0, f)) return nullptr;
        Ref<EHCIController> c = EHCIController::create(std::move(f), false, false);
        if (!c || !c->started()) return expectStart ? nullptr : c;
        controllers_.push_back(c);
        return c;
    }

    // Waits (on the virtual clock) until pred holds.
    static bool until(const std::function<bool()>& pred, u64 virtualMs = kVirtualPatience) {
        return testkit::eventually(pred, virtualMs);
    }
    // Virtual time passing with nothing to wait for (to show that something does not happen).
    static void pass(u64 virtualMs) {
        const u64 end = Clock::nowMs() + virtualMs;
        while (Clock::nowMs() < end) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    std::string logText() const {
        std::ifstream in(RuntimeConfig::current()->root() + "/logs/test.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool logHas(const std::string& line) const { return logText().find(line) != std::string::npos; }
    bool waitLog(const std::string& line) { return until([&] { return logHas(line); }); }

    // A high-speed mass-storage stick (bulk IN 0x81, bulk OUT 0x02, 512 bytes).
    static ScriptedDevice stick() {
        ScriptedDevice s;
        s.device = usbtest::deviceDescriptor(0x1234, 0x5678, 1, 2, 3);
        s.configuration =
            usbtest::ConfigBuilder().interface(8, 6, 0x50, 2).endpoint(0x81, 2, 512).endpoint(0x02, 2, 512).finish();
        s.strings[0] = {4, usb::kDescString, 0x09, 0x04};
        s.strings[1] = usbtest::stringDescriptor("Maker");
        s.strings[2] = usbtest::stringDescriptor("Stick");
        s.strings[3] = usbtest::stringDescriptor("SN42");
        return s;
    }
    static Ref<UsbDeviceModel> device(ScriptedDevice s = stick(),
                                      UsbDeviceModel::Speed speed = UsbDeviceModel::Speed::High) {
        return Ref<UsbDeviceModel>(new UsbDeviceModel(std::move(s), speed));
    }
    // The device on the port once its enumeration finished.
    Ref<USBDeviceInt> attached(const Ref<EHCIController>& c, u8 port) {
        Ref<USBDeviceInt> d;
        const bool ok = until([&] {
            d = c->portDevice(port);
            return d && !c->attaching() && d->channelCount() > 0;
        });
        return ok ? d : nullptr;
    }
    // A running controller with one enumerated high-speed device on the port.
    struct Running {
        Ref<EhciModel> model;
        Ref<UsbDeviceModel> dev;
        Ref<EHCIController> c;
        Ref<USBDeviceInt> d;
    };
    Running runWith(u8 port, ScriptedDevice s = stick(), EhciModel::Config config = {}, u8 irqLine = 11) {
        Running r;
        r.model = plug(config, irqLine);
        r.dev = device(std::move(s));
        r.model->attach(port, r.dev);
        r.c = startController();
        if (r.c) r.d = attached(r.c, port);
        return r;
    }
    static Ref<USBChannelInt> channelTo(const Ref<USBDeviceInt>& d, u8 endpoint, u8 direction) {
        for (u8 i = 1; i <= d->channelCount(); ++i) {
            Ref<USBChannelInt> ch = d->channel(i);
            if (ch && ch->endpointNumber() == endpoint && ch->direction() == direction) return ch;
        }
        return nullptr;
    }

    Ref<ModelMachine> machine_;
    std::vector<Ref<EhciModel>> models_;
    std::vector<Ref<EHCIController>> controllers_;

private:
    void startPump() {
        stopPump_ = false;
        pump_ = std::thread([this] {
            while (!stopPump_.load()) {
                machine_->serialize([this] {
                    for (auto& m : models_) m->frame();
                });
                Clock::advance(1);
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        });
    }
    void stopPump() {
        stopPump_ = true;
        if (pump_.joinable()) pump_.join();
    }
    std::thread pump_;
    std::atomic<bool> stopPump_{false};
};
