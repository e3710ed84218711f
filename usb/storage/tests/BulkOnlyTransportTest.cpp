// The plug-in's entry and the bulk-only transport: units per LUN, wrappers and tags,
// sense and reset recovery against the model disk's faults.
#include <dlfcn.h>

#include <set>

#include "usb/storage/BulkOnlyService.h"
#include "usb/storage/tests/StorageFixture.h"

// The model has two units in each case, so a LUN that is not served was left out by the driver's
// reading of the answer. A stall or an error code of -10 means a single unit, and so does 16,
// which lies past the highest LUN of 15. A timeout instead fails the attach.
TEST_F(StorageTest, MaxLunAnswerDecidesTheUnits) {
    struct Case {
        int answer;
        u32 result;
        std::vector<bool> served;  // LUN digits 0, 1, ...
    } cases[] = {
        {usbresult::kStall, 0, {true, false}},
        {-10, 0, {true, false}},
        {1, 0, {true, true, false}},
        {16, 0, {true, false}},
        {usbresult::kTimeout, 100, {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        hub_->maxLunAnswer = c.answer;
        hub_->luns.assign(2, ModelLun{});
        EXPECT_EQ(attach(), c.result);
        for (size_t lun = 0; lun < c.served.size(); ++lun) {
            Ref<RemoteBlockDev> d = open(static_cast<u32>(lun));
            EXPECT_EQ(d != nullptr, c.served[lun]) << "LUN " << lun;
            if (d) {
                EXPECT_EQ(d->sectorCount(), 4096u);
            }
        }
        // The next case rewrites the hub's units and reuses the same names, so the old units must
        // be gone first.
        detach();
        Thd::waitForOthers();
    }
}

TEST_F(StorageTest, TwoLunsServeApartAndNeverOverlapOnThePipes) {
    hub_->maxLunAnswer = 1;
    hub_->luns.assign(2, ModelLun{});
    ASSERT_EQ(attach(), 0u);
    std::vector<u8> got[2];
    std::thread readers[2];
    for (u32 lun = 0; lun < 2; ++lun) {
        // Each thread fills only its own slot, and the checks wait for the join. A unit that does
        // not open leaves its slot empty, which then fails the comparison.
        readers[lun] = std::thread([&, lun] {
            Ref<RemoteBlockDev> d = open(lun);
            if (!d) return;
            got[lun].resize(600 * 512);
            for (u32 lba = 0; lba < 600; lba += 200)
                if (d->read(lba, 200, got[lun].data() + size_t(lba) * 512) != 200) got[lun].clear();
        });
    }
    for (auto& t : readers) t.join();
    EXPECT_EQ(got[0], expected(0, 0, 600));
    EXPECT_EQ(got[1], expected(1, 0, 600));
    // The hub counts a wrapper that arrives before the previous command's status was collected, so
    // 0 means that the units took turns for whole commands.
    EXPECT_EQ(hub_->overlapsSeen.load(), 0u);
    // Every wrapper carries its unit in bCBWLUN and a tag of its own.
    std::set<u32> tags;
    for (const SeenCommand& c : hub_->seen) {
        EXPECT_LT(c.lun, 2);
        EXPECT_TRUE(tags.insert(c.tag).second) << "tag reused: " << c.tag;
    }
}

TEST_F(StorageTest, StatusWrapperFaultsAndTheirRecovery) {
    struct Case {
        const char* name;
        BotFault fault;
        u32 sectors;  // of a 4-sector read
        u32 resets;   // bulk-only resets
        u32 senses;
    } cases[] = {
        {"alternative signature USBU is accepted", BotFault::AltSignature, 4, 0, 0},
        {"failed status reads the sense", BotFault::Failed, 0, 0, 1},
        {"phase error recovers", BotFault::PhaseError, 0, 1, 0},
        {"bad signature recovers", BotFault::BadSignature, 0, 1, 0},
        {"stale tag recovers", BotFault::StaleTag, 0, 1, 0},
        {"stalled data stage recovers", BotFault::DataStall, 0, 1, 0},
    };
    pumpClock();
    ASSERT_EQ(attach(), 0u);
    Ref<RemoteBlockDev> d = open();
    ASSERT_TRUE(d);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counters run on through all cases, so each case is judged by its difference from
        // here.
        const u32 resets = hub_->bulkResets.load();
        const size_t senses = hub_->commands(scsi::kRequestSense).size();
        const size_t halts = hub_->clearedHalts.size();
        // The first READ(10) takes this one fault off the queue, so the second read below meets
        // none.
        hub_->faults[scsi::kRead10].push_back(c.fault);
        std::vector<u8> buf(4 * 512);
        // A repeated READ(10) would find the queue empty and succeed, so 0 also shows that the
        // driver does not retry. In the failed-status case the data did arrive, and the status
        // alone discards it.
        EXPECT_EQ(d->read(8, 4, buf.data()), c.sectors);
        EXPECT_EQ(hub_->bulkResets.load() - resets, c.resets);
        EXPECT_EQ(hub_->commands(scsi::kRequestSense).size() - senses, c.senses);
        // A reset recovery clears both halts: IN endpoint 0x81, OUT endpoint 0x02.
        ASSERT_EQ(hub_->clearedHalts.size() - halts, 2 * c.resets);
        // The ASSERT above ensures that there are two entries to look back on. Their order counts
        // as well: IN is cleared first.
        if (c.resets) {
            EXPECT_EQ(std::vector<u16>(hub_->clearedHalts.end() - 2, hub_->clearedHalts.end()),
                      (std::vector<u16>{0x81, 0x02}));
        }
        // The unit works again afterwards.
        EXPECT_EQ(d->read(8, 4, buf.data()), 4u);
        EXPECT_EQ(buf, expected(0, 8, 4));
    }
}

TEST_F(StorageTest, RecoveryThatFailsEveryTimeStopsAtTwoLevels) {
    pumpClock();
    ASSERT_EQ(attach(), 0u);
    Ref<RemoteBlockDev> d = open();
    ASSERT_TRUE(d);
    // Every read and every sense answers a failed status: the sense inside the sense
    // is not read.
    hub_->faultEveryCommand = true;
    // With faultEveryCommand set these entries are never used up, so a retry or a deeper sense
    // would meet the same fault and show in the command count.
    hub_->faults[scsi::kRead10].push_back(BotFault::Failed);
    hub_->faults[scsi::kRequestSense].push_back(BotFault::PhaseError);
    const size_t before = hub_->commandCount();
    std::vector<u8> buf(512);
    EXPECT_EQ(d->read(0, 1, buf.data()), 0u);
    // READ, REQUEST SENSE (level 1), its phase error's reset (level 2): nothing deeper.
    EXPECT_EQ(hub_->commandCount() - before, 2u);
    EXPECT_EQ(hub_->bulkResets.load(), 1u);
}

TEST_F(StorageTest, MediumErrorEndsTheReadAtTheFailingChunk) {
    // The chunks are LBA 0 to 127 and 128 to 255. The second covers 200 and fails as a whole, so
    // 128 to 199 are not returned although they are readable, and the reply is cut to the first
    // chunk.
    hub_->luns[0].mediumErrorLba = 200;
    ASSERT_EQ(attach(), 0u);
    Ref<InMsg> r = call(0, BlockDevRequest::Read, {0}, {300});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code(), 128u);
    EXPECT_EQ(r->size(), 128u * 512);
    auto senses = hub_->commands(scsi::kRequestSense);
    ASSERT_EQ(senses.size(), 1u);
    EXPECT_EQ(senses[0].dataLength, 18u);
}

TEST_F(StorageTest, UnitWithoutBulkOutIsNeverServed) {
    endpoints(true, false);
    // Attaching still succeeds, so only the missing name and the empty command log show that the
    // unit was turned down.
    EXPECT_EQ(attach(), 0u);
    EXPECT_FALSE(open());
    EXPECT_EQ(hub_->commandCount(), 0u);
}

TEST_F(StorageTest, CdromUnitIsDropped) {
    hub_->maxLunAnswer = 1;
    hub_->luns.assign(2, ModelLun{});
    hub_->luns[1].type = scsi::kTypeCdrom;
    ASSERT_EQ(attach(), 0u);
    EXPECT_TRUE(open(0));
    // Asks for the name itself, so a unit that is registered but refuses to open would fail here.
    EXPECT_FALSE(Chn::exists(unit(1)));
    // Only INQUIRY went to the CD-ROM unit.
    for (const SeenCommand& c : hub_->seen)
        if (c.lun == 1) {
            EXPECT_EQ(c.opcode, scsi::kInquiry);
        }
}

TEST(StoragePlugin, ExportsOnlyItsEntry) {
    // RTLD_NOW resolves the library's symbols at once, so an undefined one fails here and not at a
    // later call.
    void* lib = dlopen(USBSTORAGE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_NE(dlsym(lib, "createService"), nullptr);
    // The lookup covers the library and its dependencies, not the test program. A null result
    // means this member function is hidden.
    EXPECT_EQ(dlsym(lib, "_ZN15BulkOnlyService12requestSenseEv"), nullptr);
    dlclose(lib);
}

TEST_F(StorageTest, LoaderStartsThePluginByItsNameInUsbInf) {
    device_ = USBDeviceClass::create(hub_, 1, USBDeviceFlags::kHighSpeed);
    // In USB's class codes 08 is mass storage, 50 the bulk-only protocol and 06 the SCSI command
    // set, so the key names the protocol before the subclass.
    refCast<USBDevice>(device_)->setDriverLoader(
        USBDriverDatabase::fromIni(IniFile::parse("[CLASS]\n08:50:06=svc.usbstorage\n")));
    ASSERT_EQ(device_->init(1, 1, 0, 0), 0u);
    Ref<RemoteBlockDev> d = open();
    ASSERT_TRUE(d);
    std::vector<u8> buf(512 * 3);
    EXPECT_EQ(d->read(7, 3, buf.data()), 3u);
    EXPECT_EQ(buf, expected(0, 7, 3));
    // Releasing the device's services ends the unit: its name answers no more.
    device_->releaseServices(1);
    Thd::waitForOthers();
    EXPECT_FALSE(Chn::exists(unit(0)));
}
