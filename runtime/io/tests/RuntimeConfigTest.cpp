/*
 * Checks how configuration text becomes a RuntimeConfig: which entries are kept, how relative
 * paths are completed and which values the environment overrides. Most tests pass text, a base
 * folder and an environment lookup to fromText and read the result back; one goes through load
 * with real files in a temporary folder. The variables come from a map in the test, so each case
 * chooses what the lookup sees. The install test changes process-wide state and therefore
 * reinstalls the earlier configuration at its end.
 */
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "runtime/core/Sys.h"
#include "runtime/io/RuntimeConfig.h"
#include "IoFixture.h"

namespace {

// An environment of the test's own.
struct FakeEnv {
    std::map<std::string, std::string> vars;
    // The returned function captures this and hands out pointers into vars, so the FakeEnv must
    // outlive it. An unset name answers null, as getenv does, which is distinct from a variable
    // set to an empty string.
    RuntimeConfig::EnvLookup lookup() const {
        return [this](const char* name) -> const char* {
            auto it = vars.find(name);
            return it == vars.end() ? nullptr : it->second.c_str();
        };
    }
};

// Each line ends in CRLF, so the exact comparisons in the tests also fail if a carriage return is
// left on a value.
const char* kIni =
    "; test configuration\r\n"
    "[runtime]\r\n"
    "root = data/root\r\n"
    "emb = /opt/emb/\r\n"
    "display = fb\r\n"
    "[sysinfo]\r\n"
    "11 = 0x3\r\n"
    "40 = 1\r\n"
    "x = 2\r\n"
    "[blockdev]\r\n"
    "name = IDE0\r\n"
    "path = disks/ide0.img\r\n"
    "ide = 1\r\n"
    "model = Test Disk\r\n"
    "serial = SN0001\r\n"
    "[blockdev]\r\n"
    "name = NOPATH\r\n"
    "[blockdev]\r\n"
    "name = BIG\r\n"
    "path = /dev/null\r\n"
    "sectorSize = 1024\r\n"
    "[blockdev]\r\n"
    "name = USB0\r\n"
    "path = /images/usb.img\r\n"
    "sectorSize = 4096\r\n"
    "readOnly = true\r\n"
    "direct = 1\r\n"
    "[syscommand]\r\n"
    "7 = 99\r\n";

TEST(RuntimeConfig, ParsesEverySection) {
    FakeEnv env;
    Ref<RuntimeConfig> c = RuntimeConfig::fromText(kIni, "/etc/q", env.lookup());
    EXPECT_EQ(c->root(), "/etc/q/data/root");  // relative to the file's folder
    // The file says "/opt/emb/"; the trailing slash is dropped.
    EXPECT_EQ(c->embDir(), "/opt/emb");
    EXPECT_EQ(c->display(), "fb");
    EXPECT_EQ(c->sysInfo(), (std::vector<std::pair<u32, u64>>{{11, 3}, {40, 1}}));  // "x" skipped
    EXPECT_EQ(c->sysCommands(), (std::vector<std::pair<u32, u64>>{{7, 99}}));
    // Sections without path or with another sector size are skipped; order kept.
    ASSERT_EQ(c->blockDevices().size(), 2u);
    // Of the four sections, NOPATH lacks a path and BIG asks for 1024-byte sectors, which leaves
    // IDE0 at index 0 and USB0 at index 1.
    const BlockDevEntry& ide = c->blockDevices()[0];
    EXPECT_EQ(ide.name, "IDE0");
    EXPECT_EQ(ide.path, "/etc/q/disks/ide0.img");
    // The section gives no sectorSize, so this is the default.
    EXPECT_EQ(ide.sectorSize, 512u);
    EXPECT_TRUE(ide.ide);
    EXPECT_FALSE(ide.readOnly);
    EXPECT_EQ(ide.model, "Test Disk");
    EXPECT_EQ(ide.serial, "SN0001");
    const BlockDevEntry& usb = c->blockDevices()[1];
    EXPECT_EQ(usb.name, "USB0");
    EXPECT_EQ(usb.sectorSize, 4096u);
    EXPECT_TRUE(usb.readOnly);
    EXPECT_TRUE(usb.direct);
    EXPECT_FALSE(usb.ide);
}

TEST(RuntimeConfig, HardwareSectionPicksTheBackend) {
    FakeEnv env;
    struct Case {
        const char* text;
        const char* backend;
        u64 dmaBase, dmaSize;
    } cases[] = {
        {"", "model", 0, 0},
        {"[hw]\nbackend = linux\ndmaBase = 0x8000000\ndmaSize = 4194304\n", "linux", 0x8000000, 0x400000},
        {"[hw]\nbackend = linux\ndmaBase = lots\n", "linux", 0, 0},  // not a number: left out
        {"[hw]\nbackend =\n", "model", 0, 0},
    };
    // Decimal and hexadecimal are both accepted: 4194304 is expected back as 0x400000. A bad
    // dmaBase costs only that field, the backend of the same section still applies, and an empty
    // backend counts as none given.
    for (const Case& c : cases) {
        const Ref<RuntimeConfig> config = RuntimeConfig::fromText(c.text, "/", env.lookup());
        const HwConfig& hw = config->hw();
        EXPECT_EQ(hw.backend, c.backend) << c.text;
        EXPECT_EQ(hw.dmaBase, c.dmaBase) << c.text;
        EXPECT_EQ(hw.dmaSize, c.dmaSize) << c.text;
    }
}

// kIni sets the same three values, so these results show that the environment wins. The trailing
// slash is removed from an environment value as well.
TEST(RuntimeConfig, EnvironmentOverridesTheFile) {
    FakeEnv env;
    env.vars = {{"QUENDA_ROOT", "/srv/root/"}, {"QUENDA_EMB", "/srv/emb"}, {"QUENDA_DISPLAY", "none"}};
    Ref<RuntimeConfig> c = RuntimeConfig::fromText(kIni, "/etc/q", env.lookup());
    EXPECT_EQ(c->root(), "/srv/root");
    EXPECT_EQ(c->embDir(), "/srv/emb");
    EXPECT_EQ(c->display(), "none");
    EXPECT_EQ(c->blockDevices().size(), 2u);  // the rest still comes from the file
}

TEST(RuntimeConfig, LoadsTheNamedFileAndDefaultsWithoutOne) {
    testkit::TempDir dir;
    ASSERT_TRUE(iotest::writeFile(dir.file("q.ini"), "[runtime]\nroot = r\n[sysinfo]\n9 = 24\n"));
    FakeEnv env;
    env.vars = {{"QUENDA_CONFIG", dir.file("q.ini")}};
    Ref<RuntimeConfig> c = RuntimeConfig::load(env.lookup());
    EXPECT_EQ(c->root(), dir.path() + "/r");
    EXPECT_EQ(c->sysInfo(), (std::vector<std::pair<u32, u64>>{{9, 24}}));
    // The file names no emb, and the default lies beside the executable, not beside the
    // configuration file.
    EXPECT_EQ(c->embDir(), RuntimeConfig::executableDir() + "/emb");

    // Without QUENDA_CONFIG and with no file beside the test program: the defaults.
    FakeEnv none;
    Ref<RuntimeConfig> d = RuntimeConfig::load(none.lookup());
    EXPECT_EQ(d->root(), RuntimeConfig::executableDir() + "/root");
    EXPECT_TRUE(d->blockDevices().empty());

    // A named file that cannot be read gives the defaults too (and a warning).
    env.vars = {{"QUENDA_CONFIG", dir.file("missing.ini")}, {"QUENDA_ROOT", "/x"}};
    // The environment is still applied on top of the defaults.
    EXPECT_EQ(RuntimeConfig::load(env.lookup())->root(), "/x");
}

TEST(RuntimeConfig, InstallFeedsSysAndCurrent) {
    Ref<RuntimeConfig> previous = RuntimeConfig::current();
    ASSERT_TRUE(previous);
    FakeEnv env;
    Ref<RuntimeConfig> c = RuntimeConfig::fromText("[sysinfo]\n40 = 5\n[syscommand]\n0x21 = 0x10\n", "/", env.lookup());
    RuntimeConfig::install(c);
    EXPECT_TRUE(RuntimeConfig::current() == c);
    EXPECT_EQ(Sys::info(40), 5u);
    EXPECT_EQ(Sys::command(0x21), 0x10u);
    RuntimeConfig::install(previous);
    // Number 40 is set to 0 by hand in addition to the reinstall, so the 5 does not linger for
    // later tests in this process.
    Sys::setInfo(40, 0);
    EXPECT_TRUE(RuntimeConfig::current() == previous);
}

}  // namespace

namespace {
// A malformed unreadable or latencyMs value drops the whole device, not just the key. Ranges are
// written with both ends included and stored as first sector and count: "1000-1015" becomes {1000,
// 16}, and a single "2048" becomes {2048, 1}.
TEST(RuntimeConfig, UnreadableSectorsAndLatencyOfAFaultyDisk) {
    FakeEnv env;
    using Ranges = std::vector<std::pair<u64, u64>>;
    struct Case {
        const char* value;
        bool kept;
        Ranges ranges;
    } cases[] = {
        {"1000-1015, 2048", true, {{1000, 16}, {2048, 1}}},
        {"0x10 - 0x11", true, {{16, 2}}},
        {"7", true, {{7, 1}}},
        {"9-3", false, {}},       // backwards
        {"12, lots", false, {}},  // not a number
        {"5-", false, {}},
        {"", true, {}},  // none
    };
    // 600000 is a proper number and is refused all the same, so the latency has an upper limit.
    for (const auto& [value, kept, ms] : {std::tuple{"2", true, 2u}, std::tuple{"slow", false, 0u},
                                          std::tuple{"600000", false, 0u}}) {
        const std::string ini = std::string("[blockdev]\nname = D\npath = d.img\nlatencyMs = ") + value + "\n";
        const Ref<RuntimeConfig> config = RuntimeConfig::fromText(ini, "/", env.lookup());
        // This has to be an ASSERT: with an empty list the [0] below would be out of range.
        ASSERT_EQ(config->blockDevices().size(), kept ? 1u : 0u) << value;
        if (kept) {
            EXPECT_EQ(config->blockDevices()[0].latencyMs, ms);
        }
    }
    for (const Case& c : cases) {
        const std::string ini = std::string("[blockdev]\nname = D\npath = d.img\nunreadable = ") + c.value + "\n";
        const Ref<RuntimeConfig> config = RuntimeConfig::fromText(ini, "/", env.lookup());
        ASSERT_EQ(config->blockDevices().size(), c.kept ? 1u : 0u) << c.value;
        if (c.kept) {
            EXPECT_EQ(config->blockDevices()[0].unreadable, c.ranges) << c.value;
        }
    }
}
}  // namespace
