#pragma once
// The bench of the full-speed host-controller tests: a model machine installed as the
// process's machine, a usb.inf that binds storage and input interfaces to the test
// class driver, standard output captured, scripted devices, pool buffers and waits
// with a deadline. A test fails when a controller model touched memory outside a DMA
// buffer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "runtime/core/Clock.h"
#include "runtime/core/PMem.h"
#include "runtime/hw/ModelMachine.h"
#include "runtime/io/StdIO.h"
#include "runtime/io/Stream.h"
#include "runtime/ipc/Binary.h"
#include "runtime/ipc/tests/IpcFixture.h"
#include "usb/hosts/UsbHostController.h"
#include "usb/hosts/models/ModelBusMaster.h"

class CompanionBench : public IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        // usb.inf is an embedded file: the test's own archive folder holds it.
        const std::string root = RuntimeConfig::current()->root();
        const std::string dir = root.substr(0, root.rfind('/'));
        const std::string emb = dir + "/emb";
        ::mkdir(emb.c_str(), 0755);
        setenv("QUENDA_EMB", emb.c_str(), 1);
        RuntimeConfig::install(RuntimeConfig::fromText("[runtime]\nroot = " + root + "\nemb = " + emb + "\n",
                                                       dir, [](const char* n) { return getenv(n); }));
        std::ofstream(emb + "/usb.inf") << "[CLASS]\n08:*:*=usb_companion_test_driver\n03:*:*=usb_companion_test_driver\n";
        machine_ = ModelMachine::create("usbhost", 8u << 20);
        ASSERT_TRUE(machine_);
        HwMachine::install(machine_);
        capture_ = CaptureStrm::create();
        StdIO::stdOut(capture_);
    }
    void TearDown() override {
        Clock::useReal();  // a test that held the clock still lets it go
        for (const Ref<ModelBusMaster>& m : models_) m->powerOff();
        models_.clear();
        if (controller_) controllers_.push_back(controller_);
        controller_.reset();
        for (const Ref<USBHostController>& c : controllers_) {
            c->stop();
            for (u8 p = 0; p < USBHostController::kMaxPorts; ++p) c->unplugPort(p);
        }
        controllers_.clear();
        if (machine_) {
            EXPECT_EQ(machine_->dmaFaults(), 0u) << "DMA outside handed-out buffers";
        }
        HwMachine::install(nullptr);
        machine_.reset();
        IpcTest::TearDown();
    }

    // A storage stick: bulk IN 0x81 and bulk OUT 0x02.
    static ScriptedDevice stick(u8 maxPacket0 = 64, u16 bulkPacket = 64) {
        ScriptedDevice s;
        s.device = usbtest::deviceDescriptor(0x1234, 0x5678, 1, 2, 0);
        s.device[7] = maxPacket0;
        s.configuration = usbtest::ConfigBuilder()
                              .interface(8, 6, 0x50, 2)
                              .endpoint(0x81, 2, bulkPacket)
                              .endpoint(0x02, 2, bulkPacket)
                              .finish();
        s.strings[1] = usbtest::stringDescriptor("Maker");
        s.strings[2] = usbtest::stringDescriptor("Stick");
        return s;
    }
    // A keyboard: one interrupt IN endpoint 0x81 of 8 bytes.
    static ScriptedDevice keyboard() {
        ScriptedDevice s;
        s.device = usbtest::deviceDescriptor(0x4321, 0x0001, 0, 0, 0);
        s.device[7] = 8;
        s.configuration = usbtest::ConfigBuilder().interface(3, 1, 1, 1).endpoint(0x81, 3, 8, 10).finish();
        return s;
    }
    static Ref<UsbDeviceModel> wire(ScriptedDevice s, bool lowSpeed = false) {
        return Ref<UsbDeviceModel>(
            new UsbDeviceModel(std::move(s), lowSpeed ? UsbDeviceModel::Speed::Low : UsbDeviceModel::Speed::Full));
    }

    // A fault on a data endpoint (number without the direction bit) until the host
    // clears the endpoint's halt; Babble: IN packets longer than asked for.
    static void injectFault(const Ref<UsbDeviceModel>& d, u8 endpoint, UsbDeviceModel::Reply r) {
        if (r == UsbDeviceModel::Reply::Babble) d->setOversize(endpoint, 8);
        else d->setFault(endpoint, r);
    }
    static void clearFault(const Ref<UsbDeviceModel>& d, u8 endpoint) {
        d->setFault(endpoint, UsbDeviceModel::Reply::Ack);
        d->setOversize(endpoint, 0);
        d->dropIn(endpoint);
    }

    static bool waitFor(const std::function<bool()>& done, u64 ms = kPatience) {
        const u64 deadline = Clock::nowMs() + ms;
        while (!done()) {
            if (Clock::nowMs() >= deadline) return false;
            Clock::sleepMs(2);
        }
        return true;
    }
    // The device that an attach on the port brought up, once the attach has ended.
    Ref<USBDeviceInt> attached(u8 port) {
        Ref<USBDeviceInt> d;
        const bool ok = waitFor([&] {
            d = controller_->portDevice(port);
            return d && !controller_->attaching() && d->address() != 0;
        });
        return ok ? d : nullptr;
    }
    static Ref<USBChannelInt> channelOf(const Ref<USBDeviceInt>& d, u8 endpointAddress) {
        for (u8 i = 1; i < d->channelCount() + 1; ++i) {
            Ref<USBChannelInt> c = d->channel(i);
            if (c && c->endpointNumber() == (endpointAddress & 0x0F) && (c->direction() == 1) == !!(endpointAddress & 0x80))
                return c;
        }
        return nullptr;
    }
    static Ref<PMem> buffer(u64 bytes) { return PMem::create(bytes, false, 4096); }
    static std::vector<u8> pattern(u32 bytes, u8 seed) {
        std::vector<u8> v(bytes);
        for (u32 i = 0; i < bytes; ++i) v[i] = static_cast<u8>(seed + i * 7 + i / 251);
        return v;
    }
    std::string log() const { return capture_->text(); }
    // Plugs a controller model; its frames stop before the test's controller goes.
    void plugModel(const Ref<ModelBusMaster>& model, u8 irqLine) {
        machine_->plug(model, irqLine);
        models_.push_back(model);
    }

    Ref<ModelMachine> machine_;
    Ref<CaptureStrm> capture_;
    Ref<USBHostController> controller_;
    std::vector<Ref<USBHostController>> controllers_;  // further ones, ended like controller_
    std::vector<Ref<ModelBusMaster>> models_;
};

// The bench over one controller kind: its model, its controller and its program.
template <class Model, class Controller>
class CompanionTestOf : public CompanionBench {
protected:
    Ref<Model> plug(typename Model::Options o = {}, u8 irqLine = 10) {
        model_ = Ref<Model>(new Model(o));
        plugModel(model_, irqLine);
        return model_;
    }
    Ref<Controller> start() {
        Ref<Controller> c = Controller::find(0, false);
        controller_ = c;
        return c;
    }
    Controller& controller() { return static_cast<Controller&>(*controller_); }
    // The device on the port once the started controller has attached it.
    Ref<USBDeviceInt> startWith(u8 port, const Ref<UsbDeviceModel>& device) {
        model_->connect(port, device);
        return start() ? attached(port) : nullptr;
    }
    // Runs the program in this process with one argument; its exit code, -1000 when
    // it did not end.
    int runProgram(const char* name, Binary::InProcessMain main, const char* argument) {
        Binary::registerInProcess(name, main);
        Binary::setInProcess(true);
        Ref<String> arg = String::create(argument);
        Ref<Binary> run = Binary::create(name, 15, &arg, 1);
        const bool ended = run && run->wait(kPatience);
        Binary::setInProcess(false);
        return ended ? run->exitCode() : -1000;
    }

    Ref<Model> model_;
};

