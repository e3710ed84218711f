// The scan of tables that sfdisk wrote agrees with what sfdisk reads back.
#include "disk/tests/DiskFixture.h"

using namespace disktest;

namespace {

struct ToolCase {
    const char* name;
    const char* script;
};

class ScanMatchesTool : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ScanMatchesTool, StartsSizesTypesAndBootFlags) {
    ImageFile image(kImageSectors, GetParam().script);
    const Ref<Disk> disk = image.disk();
    ASSERT_TRUE(disk);
    // The engine lists extended entries like any other; the main program does not.
    const std::vector<ToolPartition> tool = withoutExtended(toolPartitionsJson(image.path()), kDiskEngineBuild);
    EXPECT_EQ(modelPartitions(disk, true), tool);
    for (u32 i = 0; i < disk->partitionCount(); ++i) {
        const Ref<Partition> p = disk->partition(i);
        // sfdisk's CHS values match its own geometry, which the device reports.
        EXPECT_FALSE(p->chsMismatch()) << "partition " << i;
        if (!p->isPseudo() && !p->isExtended()) {
            EXPECT_EQ(p->isLogical(), p->number() >= 4);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ScanMatchesTool,
                         ::testing::Values(ToolCase{"Primaries", kPrimaries}, ToolCase{"Logicals", kLogicals}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PartitionScanTool, LogicalPartitionsAreNumberedFromFour) {
    ImageFile image(kImageSectors, kLogicals);
    const Ref<Disk> disk = image.disk();
    ASSERT_TRUE(disk);
    std::vector<u32> numbers;
    for (u32 i = 0; i < disk->partitionCount(); ++i) {
        const Ref<Partition> p = disk->partition(i);
        if (!p->isPseudo() && !p->isExtended()) numbers.push_back(p->number());
    }
    // The extended entry took number 1; the logical partitions follow from 4 on.
    EXPECT_EQ(numbers, (std::vector<u32>{0, 4, 5, 6}));
}

TEST(PartitionScanTool, LinksAreListedWhenAsked) {
    ImageFile image(kImageSectors, kLogicals);
    const Ref<Disk> disk = image.disk();
    ASSERT_TRUE(disk);
    disk->scanPartitions(true);
    u32 extended = 0, pseudo = 0;
    for (u32 i = 0; i < disk->partitionCount(); ++i) {
        extended += disk->partition(i)->isExtended() ? 1 : 0;
        pseudo += disk->partition(i)->isPseudo() ? 1 : 0;
    }
    // The MBR's extended entry and the links of the first two extended boot records.
    EXPECT_EQ(extended, 3u);
    EXPECT_EQ(pseudo, 0u);
    EXPECT_EQ(modelPartitions(disk, false), withoutExtended(toolPartitionsJson(image.path()), false));
}

TEST(PartitionScanTool, ChainThatLoopsBackEndsThere) {
    ImageFile image(kImageSectors, kLogicals);
    const std::vector<ToolPartition> before = withoutExtended(toolPartitionsJson(image.path()), kDiskEngineBuild);
    // Find the last extended boot record and let its free link slot lead back to the
    // first one (relative start 0 = the extended partition's start).
    const Ref<Disk> links = image.disk();
    ASSERT_TRUE(links);
    links->scanPartitions(true);
    u64 lastRecord = 0;
    for (u32 i = 0; i < links->partitionCount(); ++i) {
        const Ref<Partition> p = links->partition(i);
        if (p->isLogical()) lastRecord = std::max(lastRecord, p->tableLba());
    }
    ASSERT_GT(lastRecord, 10240u);
    PartitionTableEntry loop{};
    loop.type = 0x05;
    loop.startLba = 0;
    loop.sectorCount = 2048;
    std::vector<u8> bytes(sizeof loop);
    Mem::copy(bytes.data(), &loop, sizeof loop);
    image.patch(lastRecord * 512 + 446 + 16, bytes);

    const Ref<Disk> disk = image.disk();
    ASSERT_TRUE(disk);
    std::vector<ToolPartition> model = modelPartitions(disk, true);
    if (kDiskEngineBuild) {
        // The engine also lists the looping link itself; everything else is as before.
        std::erase_if(model, [&](const ToolPartition& p) { return p.type == 0x05 && p.start == 10240 && p.size == 2048; });
    }
    EXPECT_EQ(model, before);
}

TEST(PartitionScanTool, SuperFloppyIsOneVolumeOverTheDisk) {
    ImageFile image(kImageSectors);
    ASSERT_TRUE(testkit::makeFat(image.path()));
    const Ref<Disk> disk = image.disk();
    ASSERT_TRUE(disk);
    if (kDiskEngineBuild) {
        EXPECT_EQ(disk->partitionCount(), 0u);
    } else {
        ASSERT_EQ(disk->partitionCount(), 1u);
        const Ref<Partition> p = disk->partition(0);
        EXPECT_EQ(p->entry().type, PartitionType::kSuperFloppy);
        EXPECT_EQ(p->start(), 0u);
        EXPECT_EQ(p->sectorCount(), kImageSectors);
        EXPECT_FALSE(p->isUnallocated());
    }
}

TEST(PartitionScanTool, NoSignatureIsOneWholeDiskEntry) {
    ImageFile image(kImageSectors, kPrimaries);
    image.patch(510, {0x00, 0x00});
    const Ref<Disk> disk = image.disk();
    ASSERT_TRUE(disk);
    if (kDiskEngineBuild) {
        EXPECT_EQ(disk->partitionCount(), 0u);
    } else {
        ASSERT_EQ(disk->partitionCount(), 1u);
        const Ref<Partition> p = disk->partition(0);
        EXPECT_EQ(p->entry().type, PartitionType::kWholeDisk);
        EXPECT_EQ(p->start(), 0u);
        EXPECT_EQ(p->sectorCount(), kImageSectors);
        EXPECT_EQ(p->number(), 0u);
        EXPECT_TRUE(p->isUnallocated());
    }
}

}  // namespace
