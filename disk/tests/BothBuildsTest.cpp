// The main program's build and the engine's build of the disk model in one process.
#include "disk/DiskBuild.h"

#if !DISK_ENGINE_BUILD

#include "app/Resources.h"
#include "disk/tests/DiskFixture.h"
#include "disk/tests/engine_probe/EngineProbe.h"

using namespace disktest;

namespace {

TEST(BothBuilds, EachKeepsItsOwnBehaviourAndTypes) {
    const Ref<MemoryBlockDev> mem = memoryDisk(2000000);
    TableBuilder().entry(0, 0x07, 63, 1000000).writeTo(*mem, 0);
    const Ref<Disk> appDisk = Disk::create(mem, str("SCSI0"));
    ASSERT_TRUE(appDisk);
    // The main program adds free space and takes its texts from the table (none here).
    EXPECT_EQ(appDisk->partitionCount(), 2u);
    EXPECT_EQ(sv(appDisk->partition(0)->description()), "HPFS/NTFS ");

    const EngineProbeAnswer raw = engineProbeDisk(mem.get());
    EXPECT_FALSE(raw.tookDeviceAsItsDisk);
    EXPECT_EQ(raw.partitions, 1u);
    EXPECT_STREQ(raw.firstDescription, "HPFS/NTFS primary partition");

    // A main-program disk reaches the engine only as a block device: the engine's
    // build never takes it for one of its own disks and builds its own over it.
    const EngineProbeAnswer overAppDisk = engineProbeDisk(appDisk.get());
    EXPECT_FALSE(overAppDisk.tookDeviceAsItsDisk);
    EXPECT_EQ(overAppDisk.partitions, 1u);
    EXPECT_EQ(appDisk->partitionCount(), 2u);
}

}  // namespace

#endif
