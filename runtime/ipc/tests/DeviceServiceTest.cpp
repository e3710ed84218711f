// Device services: announced, engaged, found and waited for by name, in this process
// and across processes; a missing or never-ready service times out.
#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/ipc/Chn.h"
#include "runtime/ipc/DeviceService.h"
#include "runtime/ipc/tests/IpcFixture.h"

using DeviceServiceTest = IpcTest;

namespace {
u64 msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}
}  // namespace

TEST_F(DeviceServiceTest, LifecycleInOneProcess) {
    EXPECT_FALSE(DeviceClient::create("AHCI0", 0));
    Ref<DeviceService> svc = DeviceService::create("AHCI0");
    ASSERT_TRUE(svc);
    EXPECT_FALSE(DeviceService::create("AHCI0"));  // one live service per name
    Ref<DeviceClient> client = DeviceClient::create("AHCI0", 0);
    ASSERT_TRUE(client);
    EXPECT_FALSE(client->isReady());
    const auto t = std::chrono::steady_clock::now();
    EXPECT_FALSE(client->wait(60));
    EXPECT_GE(msSince(t), 55u);
    EXPECT_TRUE(svc->engage());
    EXPECT_TRUE(client->wait(0));
    svc.reset();  // withdrawn
    EXPECT_FALSE(client->isReady());
    EXPECT_FALSE(DeviceClient::create("AHCI0", 0));
    for (const char* bad : {"", "IDE/0", "..", "IDE0@ready"}) EXPECT_FALSE(DeviceService::create(bad)) << bad;
}

TEST_F(DeviceServiceTest, WaiterInAnotherProcessSeesTheEngageWithinItsTimeOut) {
    ASSERT_TRUE(startPeer({"service", "SCSI0"}));
    Ref<ChnClient> go = ChnClient::connect("SCSI0.go", kPatience);  // the service exists once this does
    ASSERT_TRUE(go);
    Ref<DeviceClient> client = DeviceClient::create("SCSI0", 0);
    ASSERT_TRUE(client);
    EXPECT_FALSE(client->wait(50));  // announced, not ready: the wait times out

    std::atomic<bool> ready{false};
    std::atomic<u64> waited{0};
    std::thread waiter([&] {
        const auto t = std::chrono::steady_clock::now();
        ready = client->wait(kPatience);
        waited = msSince(t);
    });
    ASSERT_TRUE(go->call(OutMsg::create()));  // the peer engages before it answers
    waiter.join();
    EXPECT_TRUE(ready);
    EXPECT_LT(waited.load(), kPatience);
    ASSERT_TRUE(go->call(OutMsg::create()));  // the peer ends now

    // A service whose program ended is gone.
    stopPeers();
    EXPECT_FALSE(DeviceClient::create("SCSI0", 0));
    Ref<DeviceService> again = DeviceService::create("SCSI0");  // and the name is free again
    EXPECT_TRUE(again);
}

TEST_F(DeviceServiceTest, MissingServiceIsAbsent) {
    EXPECT_FALSE(DeviceClient::create("FW0", 0));
    EXPECT_FALSE(DeviceClient::create("USBOHCI3", 0));
}
