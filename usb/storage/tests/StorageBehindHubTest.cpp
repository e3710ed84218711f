// A two-LUN disk behind an external hub on the modelled tree: the hub enumerates it,
// the loader starts the plug-in by its usb.inf name, the units are served through the
// hub's forwarded transfers and go away when the disk is unplugged.
#include "usb/core/tests/HubFixture.h"
#include "usb/storage/tests/StorageFixture.h"

class StorageBehindHubTest : public HubTreeTest {
protected:
    std::string usbInf() const override { return "[CLASS]\n08:50:06=svc.usbstorage\n"; }
};

TEST_F(StorageBehindHubTest, UnitsAreServedThroughTheHubAndLeaveWithTheDisk) {
    Ref<HubFunction> hubFn(new HubFunction(2, 1));
    startHub(hubFn);

    Ref<BotFunction> disk(new BotFunction(machine_));
    disk->maxLunAnswer = 1;
    disk->luns.assign(2, ModelLun{});
    disk->luns[1].sectorSize = 4096;
    disk->luns[1].sectors = 512;
    hubFn->plug(1, disk);
    // The disk gets address 2 from the root: its units are "...BD20" and "...BD21".
    ASSERT_TRUE(root_->waitFor([&] { return hubFn->settled(disk); }));
    Ref<RemoteBlockDev> units[2] = {RemoteBlockDev::open("USBEHCI0BD20"), RemoteBlockDev::open("USBEHCI0BD21")};
    ASSERT_TRUE(units[0] && units[1]);
    EXPECT_EQ(units[0]->sectorCount(), 4096u);
    EXPECT_EQ(units[1]->sectorSize(), 4096u);
    EXPECT_EQ(sv(units[1]->deviceText()), "2");
    for (u32 lun = 0; lun < 2; ++lun) {
        SCOPED_TRACE(lun);
        const u32 size = disk->luns[lun].sectorSize;
        std::vector<u8> data(size_t(40) * size), back(data.size());
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 7 + lun);
        EXPECT_EQ(units[lun]->write(100, 40, data.data()), 40u);
        EXPECT_EQ(units[lun]->read(100, 40, back.data()), 40u);
        EXPECT_EQ(back, data);
    }
    EXPECT_EQ(disk->overlapsSeen.load(), 0u);
    units[0].reset();
    units[1].reset();

    hubFn->unplug(1);
    EXPECT_TRUE(root_->waitFor([&] {
        return root_->registered.empty() && !Chn::exists("USBEHCI0BD20") && !Chn::exists("USBEHCI0BD21");
    }));
}
