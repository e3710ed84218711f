// ahci.exe started in-process against the HBA model: the names it publishes, every
// request kind with its clamps, the transfer paths it picks, and its shutdown channel.
#include <cstring>
#include <fstream>
#include <string>
#include <initializer_list>
#include <vector>

#include "drivers/ahci/AhciProgram.h"
#include "drivers/ahci/tests/AhciFixture.h"
#include "drivers/ata/tests/helpers/ProtocolClient.h"
#include "runtime/core/Clock.h"
#include "runtime/io/RootPath.h"
#include "runtime/ipc/BlockDevice.h"
#include "runtime/ipc/Chn.h"
#include "runtime/ipc/DeviceService.h"

namespace {
using Kind = BlockDevRequest;
using Client = ProtocolClient;
using Reply = ProtocolReply;

// Returns false just when the channel cannot be reached. The outcome of the call itself is
// ignored, so callers must wait on the program to learn that it ended.
bool shutDown(u32 n) {
    Ref<ChnClient> c = ChnClient::connect("SDAHCI" + std::to_string(n), 5000);
    if (!c) return false;
    Ref<OutMsg> m = OutMsg::create();
    m->setCode(0);
    (void)c->call(m);  // the listener replies to nothing: the connection just ends
    return true;
}
}  // namespace

class AhciProgramTest : public AhciTest {
protected:
    // The model machine is installed by the base SetUp before a test can start the program, which
    // then finds the HBA in this same process.
    void SetUp() override {
        AhciTest::SetUp();
        Binary::registerInProcess(AhciProgram::kProgramName, AhciProgram::main);
        Binary::setInProcess(true);
    }
    // In-process mode is switched off before the base class takes the machine away.
    void TearDown() override {
        Binary::setInProcess(false);
        AhciTest::TearDown();
    }
    // Starts instance 0 and waits until it has published its devices.
    bool start() {
        // The argument is the instance number, which also appears in the service name AHCI0 waited
        // for below.
        Ref<String> zero = String::create("0");
        program_ = Binary::create(AhciProgram::kProgramName, AhciProgram::kPriority, &zero, 1);
        return program_ && ready("AHCI0");
    }
    // Polls every 5 ms until the service exists, then waits for it to engage. Both phases share
    // one deadline, so the second gets the time the first left over.
    static bool ready(const std::string& service) {
        const u64 deadline = Clock::nowMs() + kPatience;
        while (Clock::nowMs() < deadline) {
            if (Ref<DeviceClient> c = DeviceClient::create(service)) return c->wait(deadline - Clock::nowMs());
            Clock::sleepMs(5);
        }
        return false;
    }
    // Ends a run that had one controller. Instance 1 must be ready first, because its shutdown
    // channel is about to be used. program_ is instance 0, so its exit code is the one checked.
    void stop() {
        // Instance 1 found no controller and idles until told to end.
        EXPECT_TRUE(ready("AHCI1"));
        EXPECT_TRUE(shutDown(1));
        EXPECT_TRUE(shutDown(0));
        ASSERT_TRUE(program_->wait(kPatience));
        EXPECT_EQ(program_->exitCode(), 0);
    }
    Ref<Binary> program_;
};

// Hardware ports 1 and 3 are implemented and become ordinals 0 and 1. The names are built from
// instance, port ordinal and device, so the disk on hardware port 3 is AHCI010.
TEST_F(AhciProgramTest, PublishesDisksByPortOrdinalAndServesRequests) {
    Ref<AtaDriveModel> a = disk(3000), b = disk(1000);
    b->failSector(500);
    plug({{}, {a}, {}, {b}}, 0b1010);
    ASSERT_TRUE(start());
    Client c0("AHCI000"), c1("AHCI010");
    ASSERT_TRUE(c0);
    ASSERT_TRUE(c1);
    EXPECT_FALSE(Chn::exists("AHCI020"));

    Reply r = c0.call(Kind::SectorCount);
    ASSERT_EQ(r.data.size(), 8u);
    u64 count = 0;
    std::memcpy(&count, r.data.data(), 8);
    EXPECT_EQ(count, 3000u);
    EXPECT_EQ(c0.call(Kind::SectorSize).result, 512u);

    struct ReadCase { u64 lba; u32 count, result; };
    // A request is cut to 256 sectors (300 gives 256) and to the end of the disk (2900 + 200 gives
    // 3000 - 2900 = 100). A start at the capacity or a count of zero gives 0 sectors and an empty
    // reply.
    for (const ReadCase& k : {ReadCase{0, 300, 256}, ReadCase{2900, 200, 100}, ReadCase{3000, 1, 0},
                              ReadCase{5, 0, 0}, ReadCase{17, 1, 1}, ReadCase{40, 200, 200}}) {
        SCOPED_TRACE(k.lba);
        r = c0.call(Kind::Read, {k.lba}, {k.count});
        EXPECT_EQ(r.result, k.result);
        ASSERT_EQ(r.data.size(), size_t(k.result) * 512);
        if (!r.data.empty()) {
            EXPECT_EQ(std::memcmp(r.data.data(), a->media().data() + k.lba * 512, r.data.size()), 0);
        }
    }
    // The all-ones sector number is not clipped as past the end: it asks for the drive's IDENTIFY
    // block, which comes back as one 512-byte sector.
    r = c0.call(Kind::Read, {~u64(0)}, {1});
    EXPECT_EQ(r.result, 1u);
    ASSERT_EQ(r.data.size(), 512u);
    EXPECT_EQ(std::memcmp(r.data.data(), &a->identifyData(), 512), 0);

    // A failing sector ends the request with the chunks read before its own (DMA: 128).
    r = c1.call(Kind::Read, {300}, {256});
    // Sectors 300 to 555 go out in chunks of 128. The first ends at 427 and succeeds; the second,
    // 428 to 555, contains bad sector 500 and counts for nothing, though sectors 428 to 499 are
    // readable.
    EXPECT_EQ(r.result, 128u);
    EXPECT_EQ(r.data.size(), 128u * 512);
    std::vector<u8> data(3 * 512, 0x6B);
    EXPECT_EQ(c1.call(Kind::Write, {10}, {3}, data).result, 3u);
    EXPECT_EQ(b->media()[12 * 512 + 511], 0x6B);
    // With 1000 sectors, 998 and 999 are the last two, so a count of 3 becomes 2 and the payload
    // carries just those two.
    EXPECT_EQ(c1.call(Kind::Write, {998}, {3}, std::vector<u8>(2 * 512, 1)).result, 2u) << "clipped at the end";

    // Identity: controller, port ordinal, device, unit, model, serial, vendor, revision.
    r = c1.call(Kind::Identity);
    // The reply is wrapped as a message so that its strings can be read one after another; the
    // order of the list below is therefore part of the protocol.
    Ref<InMsg> in = InMsg::create(0, r.data);
    const char* want[] = {"AHCI #0", "1", "0", "N/A", "VANTORA TEST DISK", "SN0001", "N/A", "1.0"};
    for (const char* w : want) {
        Ref<String> s;
        ASSERT_TRUE(in->readString(s));
        EXPECT_EQ(s->view(), w);
    }
    // A request kind the program does not know gets an empty reply.
    EXPECT_EQ(c0.call(static_cast<Kind>(13)).data.size(), 0u);
    stop();
}

TEST_F(AhciProgramTest, OptionsSwitchPathsAndTheDrive) {
    Ref<AtaDriveModel> a = disk(3000);
    plug({{a}}, 1);
    ASSERT_TRUE(start());
    Client c("AHCI000");
    ASSERT_TRUE(c);
    EXPECT_TRUE(a->lookAheadOn());
    EXPECT_TRUE(a->writeCacheOn());
    // The probe's log lines: 1 to 256 sectors, all read. In-process the instances share
    // one standard output, which the last one started sends to its own log.
    std::vector<std::string> probes;
    // Lines from both logs are collected in one list, so the test does not depend on which
    // instance's log received them.
    for (const char* name : {"/logs/ahci.0.log", "/logs/ahci.1.log"}) {
        std::ifstream log(RootPath::host(name));
        for (std::string line; std::getline(log, line);)
            if (line.rfind("READ ", 0) == 0) probes.push_back(line);
    }
    EXPECT_EQ(probes, (std::vector<std::string>{"READ   1 true", "READ   2 true", "READ   4 true", "READ   8 true",
                                                "READ  16 true", "READ  32 true", "READ  64 true", "READ 128 true",
                                                "READ 256 true"}));
    const u32 all = 0x1 | 0x2 | 0x4 | 0x8 | 0x100 | 0x200;
    EXPECT_EQ(c.call(Kind::Options).result, all);
    // The interrupt bit 0x1 is reported as set but not as changeable, hence its absence here.
    EXPECT_EQ(c.call(Kind::SupportedOptions).result, all & ~0x1u);
    EXPECT_EQ(c.call(Kind::CacheSize).result, 0x40000u);

    // Copies the last n opcodes the drive received. n must not exceed the number logged, or the
    // range would begin before the vector does.
    auto lastCommands = [&](size_t n) {
        const auto& cmds = a->commands();
        return std::vector<u8>(cmds.end() - static_cast<long>(n), cmds.end());
    };
    (void)c.call(Kind::Read, {1}, {1});
    EXPECT_EQ(lastCommands(1), std::vector<u8>{0x29}) << "one sector by PIO (multiple)";
    (void)c.call(Kind::Read, {1}, {200});
    // 200 sectors are split at the 128-sector chunk limit into 128 and 72.
    EXPECT_EQ(lastCommands(2), (std::vector<u8>{0x25, 0x25})) << "200 sectors in two DMA commands";
    EXPECT_EQ(c.call(Kind::SetOptions, {}, {all & ~0x100u}).result, all & ~0x100u);
    (void)c.call(Kind::Read, {1}, {1});
    EXPECT_EQ(lastCommands(1), std::vector<u8>{0x25}) << "single-sector rule off: DMA";
    // Requested 0: every changeable bit off, the interrupt bit stays.
    EXPECT_EQ(c.call(Kind::SetOptions, {}, {0}).result, 0x1u);
    // Clearing an option bit must reach the drive as well as the driver's own flags, so the
    // model's state is checked here.
    EXPECT_FALSE(a->lookAheadOn());
    EXPECT_FALSE(a->writeCacheOn());
    (void)c.call(Kind::Read, {1}, {2});
    // With the DMA and multiple options both cleared, the plain PIO read is the path left.
    EXPECT_EQ(lastCommands(1), std::vector<u8>{0x24}) << "single-sector PIO blocks";

    // Shared buffer: none yet, then 64 KiB clamps a transfer at offset 0x8000 to 64.
    EXPECT_EQ(c.call(Kind::ReadToBuffer, {0}, {8, 0}).result, 0u);
    Ref<PMem> shared = PMem::create(0x10000, true, 4096);
    ASSERT_TRUE(shared);
    EXPECT_EQ(c.call(Kind::SetBuffer, {}, {shared->handle()}).result, 1u);
    // Restores the options cleared above, so the buffer transfers below run with the DMA option on
    // again.
    EXPECT_EQ(c.call(Kind::SetOptions, {}, {all}).result, all);
    // From offset 0x8000 the buffer has 0x10000 - 0x8000 = 0x8000 bytes left, which is 64 sectors
    // of the 200 asked for.
    EXPECT_EQ(c.call(Kind::ReadToBuffer, {100}, {200, 0x8000}).result, 64u);
    EXPECT_EQ(std::memcmp(shared->address() + 0x8000, a->media().data() + 100 * 512, 64 * 512), 0);
    std::memset(shared->address(), 0x77, 4 * 512);
    EXPECT_EQ(c.call(Kind::WriteFromBuffer, {50}, {4, 0}).result, 4u);
    // The write covers sectors 50 to 53, so a byte in the last one shows that all four arrived.
    EXPECT_EQ(a->media()[53 * 512 + 100], 0x77);
    // Handle 0 names no buffer and is answered with 0, where a real handle got 1.
    EXPECT_EQ(c.call(Kind::SetBuffer, {}, {0}).result, 0u);
    stop();
}

// The drive shows 1000 sectors, its native maximum is 1200 and its configuration overlay hides
// more, up to 1500. A count of 1500 rather than 1200 means that both limits were lifted before
// publishing.
TEST_F(AhciProgramTest, HiddenCapacityIsRaisedAtStart) {
    AtaDriveModel::Config cfg;
    cfg.sectors = 1000;
    cfg.nativeSectors = 1200;
    cfg.dcoSectors = 1500;
    Ref<AtaDriveModel> a(new AtaDriveModel(cfg));
    plug({{a}}, 1);
    ASSERT_TRUE(start());
    Client c("AHCI000");
    ASSERT_TRUE(c);
    Reply r = c.call(Kind::SectorCount);
    u64 count = 0;
    std::memcpy(&count, r.data.data(), 8);
    EXPECT_EQ(count, 1500u);
    const auto& cmds = a->commands();
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), 0x27), cmds.end()) << "the EXT path for a 48-bit drive";
    // The IDENTIFY block must still be served after the capacity has changed.
    EXPECT_EQ(c.call(Kind::Read, {~u64(0)}, {1}).result, 1u);
    stop();
}

TEST_F(AhciProgramTest, DriveBusyFromStartIsLeftOutAndTheOthersServe) {
    AhciHbaModel::PortSetup busy;
    busy.drive = disk(1000);
    busy.busy = true;
    Ref<AtaDriveModel> good = disk(2000);
    // The busy drive's port keeps ordinal 0 although nothing is published for it, so the good
    // drive is AHCI010 and does not move up to AHCI000.
    plug({busy, {good}}, 0b11);
    const u64 t0 = Clock::nowMs();
    ASSERT_TRUE(start());
    EXPECT_LT(Clock::nowMs() - t0, 5000u) << "the busy drive holds start-up up by its time-outs only";
    EXPECT_FALSE(Chn::exists("AHCI000")) << "a drive that never answers IDENTIFY is not published";
    Client c("AHCI010");
    ASSERT_TRUE(c);
    Reply r = c.call(Kind::Read, {100}, {8});
    ASSERT_EQ(r.result, 8u);
    EXPECT_EQ(std::memcmp(r.data.data(), good->media().data() + 100 * 512, r.data.size()), 0);
    stop();
}

// No HBA is plugged, so instance 0 itself finds nothing and starts no instance 1. stop() cannot be
// used here because it waits for AHCI1.
TEST_F(AhciProgramTest, NoControllerStillEngagesItsService) {
    Ref<String> zero = String::create("0");
    program_ = Binary::create(AhciProgram::kProgramName, AhciProgram::kPriority, &zero, 1);
    ASSERT_TRUE(program_);
    ASSERT_TRUE(ready("AHCI0"));
    EXPECT_FALSE(DeviceClient::create("AHCI1")) << "no further instance";
    EXPECT_TRUE(shutDown(0));
    ASSERT_TRUE(program_->wait(kPatience));
}
