// The size fields a grown NTFS volume carries, compared with a volume mkntfs makes at
// the grown size: the boot sector's total sectors (the partition's sectors less the one
// that holds the backup boot sector, not rounded to clusters) and the data size of the
// sparse $BadClus:$Bad stream (as long as the volume's clusters, nothing initialized).
#include <gtest/gtest.h>

#include "filesystems/LayoutField.h"
#include "filesystems/ntfs/NtfsLayout.h"
#include "filesystems/ntfs/tests/NtfsTestKit.h"
#include "runtime/core/Mem.h"

using namespace ntfstest;
using testkit::runTool;

namespace {

struct BadStream {
    long long dataSize = -1, initializedSize = -1;
};

// The $Bad stream's sizes as ntfsinfo shows them for record 8.
BadStream badStream(const std::string& image) {
    const auto r = runTool({"ntfsinfo", "-f", "-i", "8", image});
    EXPECT_TRUE(r.ok()) << r.describe();
    BadStream b;
    const size_t at = r.out.find("'$Bad'");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no $Bad stream in:\n" << r.out;
        return b;
    }
    const std::string rest = r.out.substr(at);
    b.dataSize = toolValue(rest, "Data size");
    b.initializedSize = toolValue(rest, "Initialized size");
    return b;
}

u64 bootTotalSectors(const std::string& image, u32 sectorBytes, bool backup) {
    Ref<BlockDev> dev = fileDevice(image, sectorBytes, true);
    Bytes s(sectorBytes);
    EXPECT_EQ(dev->read(backup ? dev->sectorCount() - 1 : 0, 1, s.data()), 1u);
    return loadField(s.data(), &NtfsBootSector::totalSectors);
}

} // namespace

TEST(NtfsResizeBytes, GrownVolumeCarriesTheSizesMkntfsWrites) {
    struct Case {
        Geometry g;
        u64 newBytes;  // deliberately not a whole number of clusters
    } cases[] = {
        {{512, 512, 12u << 20}, (20u << 20) + 3 * 512},
        {{4096, 512, 24u << 20}, (40u << 20) + 5 * 512},
        {{65536, 512, 48u << 20}, (80u << 20) + 77 * 512},
        {{4096, 4096, 24u << 20}, (40u << 20) + 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.g.clusterBytes) + "/" + std::to_string(c.g.sectorBytes));
        testkit::TempDir tmp;
        const std::string small = tmp.file("small.img"), grown = tmp.file("grown.img"), fresh = tmp.file("fresh.img");
        ASSERT_TRUE(makeVolume(small, c.g, "GROW"));
        ASSERT_TRUE(growImage(small, grown, c.newBytes));
        const u64 newSectors = c.newBytes / c.g.sectorBytes;
        {
            Ref<NTFSFileSystem> fs = NTFSFileSystem::open(fileDevice(grown, c.g.sectorBytes));
            ASSERT_TRUE(fs);
            ASSERT_TRUE(fs->resize(newSectors, nullptr, nullptr));
        }
        ASSERT_TRUE(makeVolume(fresh, {c.g.clusterBytes, c.g.sectorBytes, c.newBytes}, "GROW"));

        EXPECT_EQ(bootTotalSectors(grown, c.g.sectorBytes, false), newSectors - 1);
        EXPECT_EQ(bootTotalSectors(grown, c.g.sectorBytes, false), bootTotalSectors(fresh, c.g.sectorBytes, false));
        EXPECT_EQ(bootTotalSectors(grown, c.g.sectorBytes, true), newSectors - 1) << "the backup boot sector";
        const BadStream ours = badStream(grown), theirs = badStream(fresh);
        EXPECT_EQ(ours.dataSize, theirs.dataSize);
        EXPECT_EQ(ours.initializedSize, 0);
        EXPECT_EQ(theirs.initializedSize, 0);
        const auto fix = runTool({"ntfsfix", "-n", grown});
        EXPECT_TRUE(fix.ok()) << fix.describe() << fix.out;
        const auto check = runTool({"ntfsresize", "--check", "--no-action", "-f", grown});
        EXPECT_TRUE(check.ok()) << check.describe() << check.out;
    }
}
