/*
 * Turns ini text into a configuration, publishes the devices it lists and then opens them by name.
 * Each [blockdev] section describes one device, and its relative image path is found in the folder
 * passed to fromText. An entry that cannot be published is skipped without stopping the others.
 * Published names outlive the configuration step, so each test withdraws the ones it added.
 */
#include <gtest/gtest.h>

#include <vector>

#include "runtime/blockdev/AtaIdentify.h"
#include "runtime/blockdev/ConfiguredBlockDevs.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"

namespace {

// Answers null for whatever name it is given, so the lookup adds nothing to the ini text.
const char* noEnv(const char*) { return nullptr; }

TEST(ConfiguredBlockDevs, PublishesTheListedHostFilesByName) {
    testkit::TempDir dir;
    ASSERT_TRUE(testkit::makeSparseFile(dir.file("ide0.img"), 2048 * 512));
    ASSERT_TRUE(testkit::makeSparseFile(dir.file("big.img"), 64 * 4096));
    const std::string ini =
        "[blockdev]\nname = CFGIDE000\npath = ide0.img\nide = 1\nmodel = Sim Disk\nserial = 42\n"
        "controller = IDE #0\nchannel = Primary\ndevice = Master\n"
        "[blockdev]\nname = CFGBIG\npath = big.img\nsectorSize = 4096\nreadOnly = 1\n"
        "[blockdev]\nname = CFGMISSING\npath = missing.img\n"
        "[blockdev]\nname = CFGIDE000\npath = big.img\n";
    Ref<RuntimeConfig> cfg = RuntimeConfig::fromText(ini, dir.path(), noEnv);
    // The configuration keeps all four entries, including the two that cannot be published; they
    // drop out in the next step.
    ASSERT_EQ(cfg->blockDevices().size(), 4u);
    EXPECT_EQ(publishConfiguredBlockDevs(*cfg), 2u);  // missing file and taken name left out

    Ref<BlockDev> ide = BlockDev::create("CFGIDE000");
    ASSERT_TRUE(ide);
    // The first entry keeps the name. Had the later duplicate replaced it, big.img would show 64 *
    // 4096 / 512 = 512 sectors here.
    EXPECT_EQ(ide->sectorCount(), 2048u);
    EXPECT_EQ(sv(ide->model()), "Sim Disk");
    EXPECT_EQ(sv(ide->controllerText()), "IDE #0");
    EXPECT_EQ(sv(ide->channelText()), "Primary");
    EXPECT_EQ(sv(ide->deviceText()), "Master");
    EXPECT_FALSE(ide->vendor());  // not configured
    u8 block[512];
    ASSERT_EQ(ide->read(BlockDev::kIdentifyLba, 1, block), 1u);
    EXPECT_EQ(sv(AtaIdentify::text(block + 54, 40)), "Sim Disk");
    EXPECT_EQ(sv(AtaIdentify::text(block + 20, 20)), "42");

    Ref<BlockDev> big = BlockDev::create("CFGBIG");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->sectorSize(), 4096u);
    EXPECT_EQ(big->sectorCount(), 64u);
    std::vector<u8> s(4096, 1);
    EXPECT_EQ(big->write(0, 1, s.data()), 0u);  // read-only
    EXPECT_EQ(big->read(BlockDev::kIdentifyLba, 1, s.data()), 0u);  // not an IDE disk
    EXPECT_FALSE(BlockDev::create("CFGMISSING"));

    // A name that is still published cannot be taken again, so leaving it behind would make a
    // later publish under it fail.
    EXPECT_TRUE(BlockDev::withdraw("CFGIDE000"));
    EXPECT_TRUE(BlockDev::withdraw("CFGBIG"));
}

TEST(ConfiguredBlockDevs, UnreadableSectorsMakeAFaultyDisk) {
    testkit::TempDir dir;
    ASSERT_TRUE(testkit::makeSparseFile(dir.file("bad.img"), 2048 * 512));
    const std::string ini = "[blockdev]\nname = CFGBAD\npath = bad.img\nmodel = Worn Disk\nunreadable = 100-103\n";
    Ref<RuntimeConfig> cfg = RuntimeConfig::fromText(ini, dir.path(), noEnv);
    ASSERT_EQ(publishConfiguredBlockDevs(*cfg), 1u);
    Ref<BlockDev> bad = BlockDev::create("CFGBAD");
    ASSERT_TRUE(bad);
    EXPECT_EQ(sv(bad->model()), "Worn Disk");
    std::vector<u8> s(8 * 512);
    EXPECT_EQ(bad->read(96, 8, s.data()), 4u);  // short at the first unreadable sector
    // Both ends of 100-103 belong to the range: 103 fails and 104 is the first readable sector
    // after it.
    EXPECT_EQ(bad->read(103, 1, s.data()), 0u);
    EXPECT_EQ(bad->read(104, 8, s.data()), 8u);
    EXPECT_EQ(bad->write(100, 4, s.data()), 4u);  // writes are not refused
    EXPECT_TRUE(BlockDev::withdraw("CFGBAD"));
}

}  // namespace
