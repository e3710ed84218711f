/*
 * Sets up a simulated machine and a scripted disk for tests of the storage plug-in, leaving
 * enumeration to the test. After SetUp() a test can still change the script or call endpoints(),
 * and then attach() brings the device up. From there open() gives a block device proxy, while
 * call() sends a hand-built message and returns the raw reply. TearDown() detaches whatever is
 * still attached.
 */
#pragma once
// A bulk-only disk behind the scripted hub, enumerated as a real device and handed to
// the plug-in's entry; the units are reached as a client reaches them, by name over
// their channels.
#include <gtest/gtest.h>

#include <thread>

#include "runtime/hw/ModelMachine.h"
#include "runtime/ipc/BlockDevice.h"
#include "runtime/ipc/RemoteBlockDev.h"
#include "runtime/ipc/tests/IpcFixture.h"
#include "usb/core/UsbDevice.h"
#include "usb/core/tests/ClockPump.h"
#include "usb/storage/tests/BotDiskModel.h"

extern "C" u32 createService(Ref<USBDeviceInt> device, u32 interfaceIndex, void* classDescriptor, u32 classLength);

// Reports success without starting anything, so attach() can call createService() itself and
// return its result.
class AcceptingLoader : public USBDriverLoader {
public:
    u32 loadDriver(Ref<USBDeviceInt>, u32, void*, u32, u32, u32) override { return 0; }
};

class StorageTest : public IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        machine_ = ModelMachine::create("usbms", 8u << 20);
        ASSERT_TRUE(machine_);
        HwMachine::install(machine_);
        hub_ = Ref<BotDiskHub>(new BotDiskHub(machine_));
        hub_->script.device = usbtest::deviceDescriptor(0x1234, 0x5678, 1, 2, 3);
        hub_->script.strings[1] = usbtest::stringDescriptor("Maker");
        hub_->script.strings[2] = usbtest::stringDescriptor("Disk");
        hub_->script.strings[3] = usbtest::stringDescriptor("SN42");
        endpoints(true, true);
    }
    // Other threads are waited for before the hub goes and the DMA fault count is read, so the
    // count covers their work too.
    void TearDown() override {
        detach();
        Thd::waitForOthers();
        hub_.reset();
        pump_.reset();
        EXPECT_EQ(machine_->dmaFaults(), 0u) << "DMA outside handed-out buffers";
        HwMachine::install(nullptr);
        machine_.reset();
        IpcTest::TearDown();
    }
    void endpoints(bool in, bool out) {
        usbtest::ConfigBuilder b;
        // The bools add up to the endpoint count, so the interface descriptor agrees with what
        // follows: endpoints(true, false) declares 1 and adds only the bulk IN endpoint.
        b.interface(8, 6, 0x50, static_cast<u8>(in + out));
        if (in) b.endpoint(0x81, 2, 512);
        if (out) b.endpoint(0x02, 2, 512);
        hub_->script.configuration = b.finish();
    }
    void pumpClock() { pump_ = std::make_unique<ClockPump>(); }
    // Enumerates the device at address 1 and starts the plug-in on it; its result.
    u32 attach() {
        device_ = USBDeviceClass::create(hub_, 1, USBDeviceFlags::kHighSpeed);
        refCast<USBDevice>(device_)->setDriverLoader(Ref<USBDriverLoader>(new AcceptingLoader));
        // 999 marks a failed enumeration, apart from the plug-in's own result.
        if (device_->init(1, 1, 0, 0) != 0) return 999;
        return createService(device_, 0, nullptr, 0);
    }
    // Clearing device_ makes a second call do nothing, so a test may detach before TearDown()
    // does.
    void detach() {
        if (device_) device_->releaseServices(1);
        device_.reset();
    }
    static std::string unit(u32 lun) { return "USBEHCI0BD1" + std::to_string(lun); }
    Ref<RemoteBlockDev> open(u32 lun = 0) { return RemoteBlockDev::open(unit(lun)); }

    // One request on the unit's channel, as the protocol carries it.
    Ref<InMsg> call(u32 lun, BlockDevRequest kind, std::initializer_list<u64> u64s = {},
                    std::initializer_list<u32> u32s = {}, const std::vector<u8>& data = {}) {
        // The connection is kept in client_, so lun counts only when none is open yet.
        if (!client_) client_ = ChnClient::connect(unit(lun), kPatience);
        if (!client_) return nullptr;
        Ref<OutMsg> m = OutMsg::create();
        m->setCode(static_cast<u32>(kind));
        // The payload order is fixed: 64-bit values, 32-bit values, then raw bytes.
        for (u64 v : u64s) m->writeU64(v);
        for (u32 v : u32s) m->writeU32(v);
        if (!data.empty()) m->write(data.data(), data.size());
        return client_->call(m);
    }
    // Builds the reference data from the disk model itself; with 512-byte sectors, block lba + 2
    // lands at offset 1024.
    std::vector<u8> expected(u32 lun, u64 lba, u32 count) {
        const ModelLun& u = hub_->luns[lun];
        std::vector<u8> out(size_t(count) * u.sectorSize);
        for (u32 i = 0; i < count; ++i) u.sector(lun, lba + i, out.data() + size_t(i) * u.sectorSize);
        return out;
    }
    static std::vector<u8> fill(size_t n, u8 seed) {
        std::vector<u8> v(n);
        // Wraps modulo 256: with seed 5, byte 20 is 265 - 256 = 9.
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<u8>(i * 13 + seed);
        return v;
    }

    Ref<ModelMachine> machine_;
    Ref<BotDiskHub> hub_;
    Ref<USBDeviceInt> device_;
    Ref<ChnClient> client_;
    std::unique_ptr<ClockPump> pump_;
};
