// svc.idedisk.srv started in-process against the IDE controller model: the instance
// chain, the names it publishes, every request kind with the service's clamps, the
// transfer paths it picks, the capacity it raises and the legacy channels.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/ata/tests/helpers/ProtocolClient.h"
#include "drivers/ide/IdeProgram.h"
#include "drivers/ide/tests/IdeFixture.h"
#include "runtime/core/Clock.h"
#include "runtime/io/RootPath.h"
#include "runtime/ipc/DeviceService.h"

namespace {
using Kind = BlockDevRequest;
using Client = ProtocolClient;
using Reply = ProtocolReply;

// Runs IdeProgram instances in-process and talks to the services they publish through
// ProtocolClient, comparing replies with the drive models' media, state and recorded commands.
// SetUp() registers the program; a test plugs its controller model, calls start() with the number
// of instances it expects, and opens clients after that. When run() returns, the program object is
// kept in programs_ and ended_ is posted, and TearDown() stops the kept objects before the machine
// goes. sectorCount() yields 0 for a reply that is not eight bytes long.
u64 sectorCount(Client& c) {
    Reply r = c.call(Kind::SectorCount);
    u64 n = 0;
    if (r.data.size() == 8) std::memcpy(&n, r.data.data(), 8);
    return n;
}

// Reads strings until the message has no more, so the result's length depends on the reply. The
// tests rely on the order: index 1 is the channel and index 2 the position on it.
std::vector<std::string> identity(Client& c) {
    Reply r = c.call(Kind::Identity);
    Ref<InMsg> in = InMsg::create(0, r.data);
    std::vector<std::string> out;
    Ref<String> s;
    while (in->readString(s)) out.emplace_back(s->view());
    return out;
}
}  // namespace

class IdeProgramTest : public IdeTest {
protected:
    void SetUp() override {
        IdeTest::SetUp();
        ended_ = Sem::create(0);
        // Each instance's program object is kept, so the test can end its services.
        Binary::registerInProcess(IdeProgram::kProgramName, [this] {
            Ref<IdeProgram> p(new IdeProgram);
            const s32 rc = p->run();
            {
                // Instances can finish their start-up on different threads, so the list is
                // guarded.
                std::lock_guard<std::mutex> g(mutex_);
                programs_.push_back(p);
            }
            // Posted after the object is stored, so once start() has counted an instance,
            // TearDown() will find it in programs_.
            ended_->post();
            return rc;
        });
        Binary::setInProcess(true);
    }
    void TearDown() override {
        // The services still use the controller model, so they are stopped before the base class
        // takes the machine away.
        for (auto& p : programs_) p->stop();
        programs_.clear();
        Binary::setInProcess(false);
        IdeTest::TearDown();
    }
    // Starts instance 0 and waits until the instances ran their start-up.
    bool start(u32 instances) {
        // The argument is the instance number. Later instances are started by the program itself,
        // each with the next number.
        Ref<String> zero = String::create("0");
        program_ = Binary::create(IdeProgram::kProgramName, IdeProgram::kPriority, &zero, 1);
        if (!program_) return false;
        // Takes one post per instance. With a PCI controller present two are due: instance 0,
        // which serves it, and instance 1, which finds nothing and ends the chain. A number set
        // too high fails after the patience runs out.
        for (u32 i = 0; i < instances; ++i)
            if (!ended_->wait(kPatience)) return false;
        return program_->wait(kPatience) && program_->exitCode() == 0;
    }
    // Every instance's lines: in-process they share one standard output, which the
    // instance started last sends to its own log.
    static std::string logs() {
        std::string all;
        for (const char* name : {"/logs/ide.0.log", "/logs/ide.1.log"}) {
            // A log that was not written opens as an empty stream and adds nothing, so tests with
            // a single instance can use this too.
            std::ifstream log(RootPath::host(name));
            all.append(std::istreambuf_iterator<char>(log), {});
        }
        return all;
    }
    static bool inLog(const std::string& all, const std::string& line) { return all.find(line) != std::string::npos; }

    Ref<Sem> ended_;
    std::mutex mutex_;
    std::vector<Ref<IdeProgram>> programs_;
    Ref<Binary> program_;
};

TEST_F(IdeProgramTest, PublishesEveryDriveAndServesRequestsWithClamps) {
    Ref<AtaDriveModel> a = disk(3000), b = disk(1000), c2 = disk(2000);
    // Lies outside the ranges the other slave requests reach, so it affects just the read that is
    // meant to fail.
    b->failSector(500);
    IdeControllerModel::Config cfg;
    cfg.channels[0].master = a;
    cfg.channels[0].slave = b;
    cfg.channels[1].master = c2;
    plug(cfg);
    ASSERT_TRUE(start(2));
    Ref<DeviceClient> service = DeviceClient::create("IDE0");
    ASSERT_TRUE(service);
    EXPECT_TRUE(service->wait(kPatience));
    const std::string all = logs();
    for (const char* line : {"Starting ATA server 0", "- found standard IDE controller (0101h)",
                             "Starting next ATA Server...", "Starting ATA server 1", "- no IDE controller found",
                             "Terminating. No more controllers found.", "Device: VANTORA TEST DISK", "Serial: SN0001",
                             "Vendor: N/A", "ATA server up and running."}) {
        EXPECT_TRUE(inLog(all, line)) << line;
    }
    EXPECT_FALSE(inLog(all, "Starting ATA server 2")) << "the instance that found nothing starts none";

    // The three digits are controller, channel and position: IDE001 is the primary slave, IDE010
    // the secondary master. The secondary slave is absent, so IDE011 must not be published at all.
    Client m("IDE000"), s("IDE001"), sec("IDE010");
    ASSERT_TRUE(m);
    ASSERT_TRUE(s);
    ASSERT_TRUE(sec);
    EXPECT_FALSE(Chn::exists("IDE011"));
    EXPECT_EQ(sectorCount(m), 3000u);
    EXPECT_EQ(sectorCount(sec), 2000u);
    EXPECT_EQ(m.call(Kind::SectorSize).result, 512u);
    EXPECT_EQ(identity(m), (std::vector<std::string>{"IDE #0", "Primary", "Master", "N/A", "VANTORA TEST DISK",
                                                     "SN0001", "N/A", "1.0"}));
    EXPECT_EQ(identity(s)[2], "Slave");
    EXPECT_EQ(identity(sec)[1], "Secondary");

    struct ReadCase { u64 lba; u32 count, result; };
    // A count is cut to 256 and then to what the disk still holds: 200 sectors from 2900 leave 100
    // of 3000. A start at the very end, or a count of zero, gives an empty reply.
    for (const ReadCase& k : {ReadCase{0, 300, 256}, ReadCase{2900, 200, 100}, ReadCase{3000, 1, 0},
                              ReadCase{5, 0, 0}, ReadCase{17, 1, 1}, ReadCase{40, 200, 200}}) {
        SCOPED_TRACE(k.lba);
        Reply r = m.call(Kind::Read, {k.lba}, {k.count});
        EXPECT_EQ(r.result, k.result);
        ASSERT_EQ(r.data.size(), size_t(k.result) * 512);
        if (!r.data.empty()) {
            EXPECT_EQ(std::memcmp(r.data.data(), a->media().data() + k.lba * 512, r.data.size()), 0);
        }
    }
    // The highest LBA is not treated as out of range like 3000 above; it asks for the drive's
    // identify block, returned as one sector.
    Reply r = m.call(Kind::Read, {~u64(0)}, {1});
    EXPECT_EQ(r.result, 1u);
    ASSERT_EQ(r.data.size(), 512u);
    EXPECT_EQ(std::memcmp(r.data.data(), &a->identifyData(), 512), 0);

    // The slave's bad sector fails the one 256-sector chunk that holds it.
    EXPECT_EQ(s.call(Kind::Read, {400}, {200}).result, 0u);
    // The count of 300 is cut to 256 first, giving sectors 100 to 355, which end before the bad
    // sector 500. The read before this one spans 400 to 599 and returns nothing, not even its 100
    // good sectors.
    EXPECT_EQ(s.call(Kind::Read, {100}, {300}).result, 256u);
    std::vector<u8> data(3 * 512, 0x6B);
    EXPECT_EQ(s.call(Kind::Write, {10}, {3}, data).result, 3u);
    // The last byte of the third sector shows that the whole range was written.
    EXPECT_EQ(b->media()[12 * 512 + 511], 0x6B);
    // Sectors 998 and 999 exist and 1000 does not, so two sectors of data are enough for a count
    // of three.
    EXPECT_EQ(s.call(Kind::Write, {998}, {3}, std::vector<u8>(2 * 512, 1)).result, 2u) << "clipped at the end";
    EXPECT_EQ(b->media()[999 * 512], 1);
    EXPECT_EQ(sec.call(Kind::AuxFlag).result, 0u);
    EXPECT_EQ(sec.call(Kind::CacheSize).result, 0x40000u);
    EXPECT_EQ(m.call(static_cast<Kind>(13)).data.size(), 0u);
}

TEST_F(IdeProgramTest, OptionsSwitchPathsAndTheDrive) {
    Ref<AtaDriveModel> a = disk(3000);
    IdeControllerModel::Config cfg;
    cfg.channels[0].master = a;
    plug(cfg);
    ASSERT_TRUE(start(2));
    Client c("IDE000");
    ASSERT_TRUE(c);
    const std::string all = logs();
    for (const char* line : {"READ   1:    1", "READ  64:    1", "READ 128:    1", "DMAMode usable:  true",
                             "MultMode set:    16", "MultMode usable: true"}) {
        EXPECT_TRUE(inLog(all, line)) << line;
    }
    EXPECT_TRUE(a->lookAheadOn());
    EXPECT_TRUE(a->writeCacheOn());
    // The full set of option bits this drive is expected to start with. Bit 0x1 reports
    // interrupts, so it appears in the options but not among the changeable ones.
    const u32 all_ = 0x1 | 0x2 | 0x4 | 0x8 | 0x100 | 0x200;
    EXPECT_EQ(c.call(Kind::Options).result, all_);
    EXPECT_EQ(c.call(Kind::SupportedOptions).result, all_ & ~0x1u);

    // Looks at the end of the drive's command log, which shows the path the service really took.
    // At least n commands must have been logged.
    auto last = [&](size_t n) {
        const auto& cmds = a->commands();
        return std::vector<u8>(cmds.end() - static_cast<long>(n), cmds.end());
    };
    (void)c.call(Kind::Read, {1}, {1});
    EXPECT_EQ(last(1), std::vector<u8>{0x29}) << "one sector by PIO (multiple)";
    (void)c.call(Kind::Read, {1}, {200});
    EXPECT_EQ(last(1), std::vector<u8>{0x25}) << "200 sectors in one DMA command";
    // Clears just 0x100, so the same one-sector read now has to go by DMA.
    EXPECT_EQ(c.call(Kind::SetOptions, {}, {all_ & ~0x100u}).result, all_ & ~0x100u);
    (void)c.call(Kind::Read, {1}, {1});
    EXPECT_EQ(last(1), std::vector<u8>{0x25}) << "single-sector rule off: DMA";
    // Besides selecting the path, clearing the bits must reach the drive: its look-ahead and write
    // cache go off, as checked next.
    EXPECT_EQ(c.call(Kind::SetOptions, {}, {0}).result, 0x1u) << "the interrupt bit is not changeable";
    EXPECT_FALSE(a->lookAheadOn());
    EXPECT_FALSE(a->writeCacheOn());
    (void)c.call(Kind::Read, {1}, {2});
    EXPECT_EQ(last(1), std::vector<u8>{0x24}) << "plain PIO";

    // The two arguments are the sector count and the byte offset into the shared buffer.
    EXPECT_EQ(c.call(Kind::ReadToBuffer, {0}, {8, 0}).result, 0u) << "no buffer yet";
    Ref<PMem> shared = PMem::create(0x10000, true, 4096);
    ASSERT_TRUE(shared);
    EXPECT_EQ(c.call(Kind::SetBuffer, {}, {shared->handle()}).result, 1u);
    // Turns everything back on after the plain PIO check, as the transfers below expect DMA.
    EXPECT_EQ(c.call(Kind::SetOptions, {}, {all_}).result, all_);
    // From offset 0x8000 the 64 KiB buffer has 0x8000 bytes left, which is 64 sectors, so the
    // requested 200 are cut to that.
    EXPECT_EQ(c.call(Kind::ReadToBuffer, {100}, {200, 0x8000}).result, 64u);
    EXPECT_EQ(std::memcmp(shared->address() + 0x8000, a->media().data() + 100 * 512, 64 * 512), 0);
    EXPECT_EQ(last(1), std::vector<u8>{0x25}) << "into the shared buffer by DMA";
    std::memset(shared->address(), 0x77, 4 * 512);
    EXPECT_EQ(c.call(Kind::WriteFromBuffer, {50}, {4, 0}).result, 4u);
    // Sector 53 is the last of the four written from sector 50.
    EXPECT_EQ(a->media()[53 * 512 + 100], 0x77);
    // Handle 0 leaves the service without a buffer, and the result 0 says so.
    EXPECT_EQ(c.call(Kind::SetBuffer, {}, {0}).result, 0u);
}

TEST_F(IdeProgramTest, HiddenCapacityIsRaisedAtStart) {
    // Three nested capacities: 1000 sectors visible, 1200 native and 1500 in the configuration
    // overlay. Start-up has to lift both limits, since stopping after the first would give 1200.
    AtaDriveModel::Config cfg;
    cfg.sectors = 1000;
    cfg.nativeSectors = 1200;
    cfg.dcoSectors = 1500;
    Ref<AtaDriveModel> a(new AtaDriveModel(cfg));
    IdeControllerModel::Config c;
    c.channels[1].master = a;
    plug(c);
    ASSERT_TRUE(start(2));
    Client disk0("IDE010");
    ASSERT_TRUE(disk0) << "a master on the secondary channel";
    EXPECT_EQ(sectorCount(disk0), 1500u);
    const std::string all = logs();
    // The last address is one less than the count: 0x05DB is 1499, for 1500 sectors.
    for (const char* line : {"HPA feature set supported", "TRY TO REASSIGN SIZE", "SetMaxAddress48 success",
                             "Device Configuration Overlay feature set supported", "DCO identify success",
                             "MAXLBA 3 = 05DB", "DCO Restore caoacity success"}) {
        EXPECT_TRUE(inLog(all, line)) << line;
    }
    EXPECT_EQ(a->visibleSectors(), 1500u);
    EXPECT_EQ(disk0.call(Kind::Read, {~u64(0)}, {1}).result, 1u);
    // The highest sector of the raised range must be readable, not merely reported.
    EXPECT_EQ(disk0.call(Kind::Read, {1499}, {1}).result, 1u);
}

TEST_F(IdeProgramTest, WithoutPciControllerTheLegacyChannelsServe) {
    Ref<AtaDriveModel> a = disk(800), b = disk(900);
    IdeControllerModel::Config cfg;
    cfg.subclass = 0x05;  // found by no IDE class search: only its fixed ports answer
    cfg.progIf = 0x80;
    cfg.channels[0].master = a;
    cfg.channels[1].master = b;
    plug(cfg);
    // No second instance follows here, so waiting for two would run into the timeout.
    ASSERT_TRUE(start(1));
    Client p("IDE000"), s("IDE010");
    ASSERT_TRUE(p);
    ASSERT_TRUE(s);
    EXPECT_EQ(sectorCount(s), 900u);
    const std::string all = logs();
    EXPECT_TRUE(inLog(all, "- no IDE controller found"));
    EXPECT_FALSE(inLog(all, "Starting next ATA Server...")) << "instance 0 without a PCI controller starts none";
    EXPECT_FALSE(inLog(all, "DMAMode usable:")) << "no bus master: no DMA probe";
    // Without a bus master, DMA must not be offered as an option that a client could switch on.
    EXPECT_EQ(p.call(Kind::SupportedOptions).result & 0x2u, 0u);
    Reply r = s.call(Kind::Read, {7}, {20});
    ASSERT_EQ(r.result, 20u);
    EXPECT_EQ(std::memcmp(r.data.data(), b->media().data() + 7 * 512, r.data.size()), 0);
}
