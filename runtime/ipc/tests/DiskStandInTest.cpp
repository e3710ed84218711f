// The stand-ins for the outside disk driver programs: the SCSI one serves exactly the
// configured disks with SCSI names, with identity strings, behind the service "SCSI0";
// the FireWire one publishes nothing.
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "runtime/blockdev/BlockDev.h"
#include "runtime/ipc/Chn.h"
#include "runtime/ipc/DeviceService.h"
#include "runtime/ipc/tests/IpcFixture.h"

class DiskStandInTest : public IpcTest {
protected:
    void TearDown() override {
        // The programs are stopped first; then the variable is removed so that later tests in this
        // process do not inherit it.
        IpcTest::TearDown();
        unsetenv("QUENDA_CONFIG");
    }
    // A configuration naming two SCSI disks and one disk of another name.
    void configure() {
        // 2 MiB is 4096 sectors of 512 bytes, and the 1 MiB image below is 2048.
        ASSERT_TRUE(testkit::makeSparseFile(file("a.img"), 2 << 20));
        ASSERT_TRUE(testkit::makeSparseFile(file("b.img"), 1 << 20));
        {
            // Opening for both input and output keeps the image's size; output alone would
            // truncate it.
            std::ofstream img(file("a.img"), std::ios::binary | std::ios::in | std::ios::out);
            img.seekp(512 * 9);
            img << "sector nine";
        }
        std::ofstream ini(file("quenda.ini"));
        ini << "[runtime]\nroot = root\n"
            << "[blockdev]\nname = SCSI000\npath = a.img\n"
            << "[blockdev]\nname = SCSI0A0\npath = b.img\nmodel = Backup Disk\nserial = B-1\n"
            << "[blockdev]\nname = IDE000\npath = b.img\n";
        // Flushes the text to disk before any program reads it.
        ini.close();
        setenv("QUENDA_CONFIG", file("quenda.ini").c_str(), 1);
    }
};

TEST_F(DiskStandInTest, ScsiStandInServesTheConfiguredDisks) {
    configure();
    ASSERT_TRUE(startProgram("svc.spidisk.srv", {}));
    // Waits for the program to come up. The service lookup that follows has no wait of its own, so
    // it relies on the service being announced by then.
    ASSERT_TRUE(ChnClient::connect("SCSI000", kPatience));
    Ref<DeviceClient> svc = DeviceClient::create("SCSI0", 0);
    ASSERT_TRUE(svc);
    EXPECT_TRUE(svc->wait(kPatience));

    Ref<BlockDev> a = BlockDev::create("SCSI000");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->sectorCount(), 4096u);
    std::vector<u8> sector(512);
    EXPECT_EQ(a->read(9, 1, sector.data()), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sector.data()), 11), "sector nine");
    EXPECT_EQ(sv(a->controllerText()), "SCSI #0");
    EXPECT_EQ(sv(a->channelText()), "0");
    EXPECT_EQ(sv(a->deviceText()), "0");
    EXPECT_EQ(sv(a->unitText()), "N/A");
    // Without a configured model the image's file name is used, and a missing serial reads "N/A".
    EXPECT_EQ(sv(a->model()), "a.img");
    EXPECT_EQ(sv(a->serial()), "N/A");

    Ref<BlockDev> b = BlockDev::create("SCSI0A0");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->sectorCount(), 2048u);
    // The second character after "SCSI" gives the channel, here a letter.
    EXPECT_EQ(sv(b->channelText()), "A");
    EXPECT_EQ(sv(b->model()), "Backup Disk");
    EXPECT_EQ(sv(b->serial()), "B-1");

    EXPECT_FALSE(BlockDev::create("IDE000"));  // not a SCSI name: not this program's
    // A SCSI name, but not one that is configured.
    EXPECT_FALSE(BlockDev::create("SCSI010"));

    std::ifstream log(RuntimeConfig::current()->root() + "/logs/scsi.0.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Device SCSI000 = " + file("a.img")), std::string::npos) << text;
    EXPECT_NE(text.find("SCSI server up and running."), std::string::npos) << text;
}

TEST_F(DiskStandInTest, FireWireStandInPublishesNothing) {
    configure();
    // The result is checked so that the absence below is not merely a failed run.
    EXPECT_EQ(Binary::call("svc.sbp2disk.srv"), 0);
    EXPECT_FALSE(DeviceClient::create("FW0", 0));
    EXPECT_FALSE(BlockDev::create("FW0BD0"));
}
