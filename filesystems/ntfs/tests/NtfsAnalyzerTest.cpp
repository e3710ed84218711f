// The NTFS analyzer on volumes made by mkntfs and filled by ntfscp: what it reports
// against ntfsinfo, a used-blocks copy checked by ntfsfix, ntfsresize and ntfscat, and
// growth onto a larger partition.
#include <gtest/gtest.h>

#include <sstream>

#include "filesystems/LayoutField.h"
#include "filesystems/ntfs/NtfsLayout.h"
#include "filesystems/ntfs/tests/NtfsTestKit.h"
#include "runtime/core/Mem.h"

using namespace ntfstest;
using testkit::runTool;

namespace {

// The tests run once for each cluster and sector size pair, on a volume that SetUp builds afresh,
// so a test may change image_ without affecting the next. What the driver reports is compared with
// numbers parsed from the tools' text output. Images it has copied or altered go through
// expectHealthy for their structure and expectFiles for their contents. Where the driver writes,
// its file system object is confined to a block, so that it is gone before the image is read
// again. This helper supplies the test suffix, such as c4096_s512.
std::string name(const Geometry& g) {
    return "c" + std::to_string(g.clusterBytes) + "_s" + std::to_string(g.sectorBytes);
}

class NtfsVolumeTest : public ::testing::TestWithParam<Geometry> {
protected:
    // The volume must exist before files can go into it. files_ keeps what was stored, for later
    // comparison by expectFiles. A failed ASSERT here makes gtest skip the test body.
    void SetUp() override {
        image_ = tmp_.file("volume.img");
        ASSERT_TRUE(makeVolume(image_, GetParam(), "SIEVRA"));
        ASSERT_TRUE(fillVolume(image_, tmp_, GetParam().clusterBytes, &files_));
    }
    // Gives null when the device cannot be opened, so callers assert on the result before using
    // it.
    Ref<NTFSFileSystem> open(const std::string& image) {
        Ref<BlockDev> dev = fileDevice(image, GetParam().sectorBytes);
        return dev ? NTFSFileSystem::open(dev) : nullptr;
    }

    testkit::TempDir tmp_;
    std::string image_;
    Files files_;
};

// The runs of every non-resident attribute in ntfsinfo -v -i output, in record order:
// rows of {vcn, lcn (-1 for a hole), length}.
std::vector<std::vector<std::array<long long, 3>>> toolRunLists(const std::string& out) {
    std::vector<std::vector<std::array<long long, 3>>> lists;
    std::istringstream in(out);
    std::string line;
    bool inList = false;
    while (std::getline(in, line)) {
        // Each heading opens a list at once, even if no rows follow, so that list positions stay
        // in step with the attributes.
        if (line.find("Runlist:") != std::string::npos) {
            lists.emplace_back();
            inList = true;
            line = line.substr(line.find("Length") + 6);
            continue;
        }
        if (!inList) continue;
        std::istringstream row(line);
        std::string vcn, lcn, len;
        // The first line that is not three fields starting with a 0x number ends the list. Later
        // dump text is then ignored until the next heading.
        if (!(row >> vcn >> lcn >> len) || vcn.rfind("0x", 0) != 0) {
            inList = false;
            continue;
        }
        lists.back().push_back({std::stoll(vcn, nullptr, 16), lcn == "<HOLE>" ? -1 : std::stoll(lcn, nullptr, 16),
                                std::stoll(len, nullptr, 16)});
    }
    return lists;
}

// The tools run in modes that leave the image unchanged. EXPECT rather than ASSERT lets all three
// report even when an earlier one fails.
void expectHealthy(const std::string& image) {
    const auto fix = runTool({"ntfsfix", "-n", image});
    EXPECT_TRUE(fix.ok()) << fix.describe() << fix.out;
    const auto check = runTool({"ntfsresize", "--check", "--no-action", "-f", image});
    EXPECT_TRUE(check.ok()) << check.describe() << check.out;
    const auto info = runTool({"ntfsresize", "-i", "-f", image});
    EXPECT_TRUE(info.ok()) << info.describe() << info.out;
}

} // namespace

TEST_P(NtfsVolumeTest, ReportsWhatNtfsinfoSees) {
    Ref<NTFSFileSystem> fs = open(image_);
    ASSERT_TRUE(fs);
    const auto info = volumeInfo(image_);
    ASSERT_TRUE(info.ok()) << info.describe();
    // Sectors per cluster, 4096 / 512 = 8 for example. The driver counts free space in sectors and
    // ntfsinfo in clusters, so one side must be converted.
    const u32 spc = GetParam().clusterBytes / GetParam().sectorBytes;
    EXPECT_EQ(fs->getType(), kFsNtfs);
    EXPECT_EQ(sv(fs->getLabel()), "SIEVRA");
    EXPECT_EQ(s64(fs->clusterCount()), toolValue(info.out, "Volume Size in Clusters"));
    EXPECT_EQ(s64(fs->freeSectors() / spc), toolValue(info.out, "Free Clusters"));
    EXPECT_EQ(fs->version(), 0x301u);
    // The sector total spans one cluster more than the cluster count, which leaves room for the
    // backup boot sector after the last counted cluster.
    EXPECT_EQ(fs->totalSectors(), (fs->clusterCount() + 1) * spc);
    u64 minimum = 0, maximum = 0, hard = 0;
    EXPECT_TRUE(fs->getSizeLimits(&minimum, &maximum, &hard));
    EXPECT_EQ(minimum, fs->clusterCount() * spc);
    EXPECT_EQ(maximum, 0x8000000000u);
    EXPECT_EQ(hard, ~u64(0));

    Bytes boot(GetParam().sectorBytes);
    Ref<BlockDev> dev = fileDevice(image_, GetParam().sectorBytes);
    ASSERT_EQ(dev->read(0, 1, boot.data()), 1u);
    u8 id[8];
    // A buffer length other than the identifier's eight bytes is refused, here and in setVolumeId
    // below.
    EXPECT_FALSE(fs->getVolumeId(id, 4));
    ASSERT_TRUE(fs->getVolumeId(id, 8));
    EXPECT_EQ(Mem::compare(id, boot.data() + 0x48, 8), 0);

    // Records: every non-resident attribute's runs as ntfsinfo lists them.
    std::vector<long long> records = {0, 1, 6, 8, inodeOf(image_, "multi.bin"), inodeOf(image_, "sparse.bin")};
    for (long long n : records) {
        ASSERT_GE(n, 0);
        const auto out = runTool({"ntfsinfo", "-f", "-v", "-i", std::to_string(n), image_});
        ASSERT_TRUE(out.ok()) << out.describe();
        const auto lists = toolRunLists(out.out);
        Ref<NTFSFileRecord> r = fs->mftReader()->readRecord(u64(n));
        ASSERT_TRUE(r) << "record " << n;
        // Counts only non-resident attributes, because resident ones have no runs and so no list
        // in the tool's output.
        size_t k = 0;
        for (const Ref<NTFSAttribute>& a : r->attributes()) {
            if (a->isResident()) continue;
            ASSERT_LT(k, lists.size()) << "record " << n;
            const auto& rows = lists[k++];
            const auto& runs = a->runs().runs();
            ASSERT_EQ(runs.size(), rows.size()) << "record " << n;
            // The driver's runs carry no starting VCN here, so it is summed from the lengths: runs
            // of 16 and 8 clusters must appear in rows 0x0 and 0x10.
            u64 vcn = 0;
            for (size_t i = 0; i < runs.size(); ++i) {
                EXPECT_EQ(s64(vcn), rows[i][0]);
                EXPECT_EQ(runs[i].sparse ? -1 : s64(runs[i].first), rows[i][1]) << "record " << n << " run " << i;
                EXPECT_EQ(s64(runs[i].count), rows[i][2]);
                vcn += runs[i].count;
            }
        }
        // Catches lists that ntfsinfo printed but the driver had no attribute for.
        EXPECT_EQ(k, lists.size()) << "record " << n;
    }
    const auto multi = fs->mftReader()->readRecord(u64(inodeOf(image_, "multi.bin")));
    ASSERT_TRUE(multi);
    EXPECT_GE(multi->findAttribute(ntfs::kAttrData)->runs().size(), 2u) << "the fixture needs a multi-run file";
}

TEST_P(NtfsVolumeTest, UsedBlocksCopyIsACompleteVolume) {
    Ref<NTFSFileSystem> fs = open(image_);
    ASSERT_TRUE(fs);
    Ref<BlockDev> dev = fileDevice(image_, GetParam().sectorBytes, true);
    const std::string copy = tmp_.file("copy.img");
    const u64 copied = usedBlocksCopy(*fs, *dev, copy);
    ASSERT_GT(copied, 0u);
    EXPECT_LT(copied, dev->sectorCount()) << "free space was copied too";
    expectHealthy(copy);
    expectFiles(copy, files_);
    const auto a = volumeInfo(image_), b = volumeInfo(copy);
    EXPECT_EQ(toolValue(a.out, "Free Clusters"), toolValue(b.out, "Free Clusters"));

    // The whole-volume iteration: one extent over the device, then the end.
    fs->rewind(false);
    SectorExtent e;
    ASSERT_TRUE(fs->nextUsedExtent(&e));
    EXPECT_EQ(e.first, 0u);
    // The last sector of an extent is inclusive, hence the minus one.
    EXPECT_EQ(e.last, dev->sectorCount() - 1);
    EXPECT_FALSE(fs->nextUsedExtent(&e));
    EXPECT_FALSE(fs->nextUsedExtent(nullptr));
}

TEST_P(NtfsVolumeTest, GrowsOntoALargerPartition) {
    const u64 oldBytes = GetParam().imageBytes;
    // Twice the size moves the bitmap of the small-cluster volumes out of its clusters.
    for (u64 newBytes : {oldBytes + oldBytes / 2 + 3 * GetParam().sectorBytes, 3 * oldBytes}) {
        SCOPED_TRACE(newBytes);
        const std::string grown = tmp_.file("grown.img");
        ASSERT_TRUE(growImage(image_, grown, newBytes));
        // With 512-byte sectors and 4096-byte clusters, 24 MiB grows first to 36 MiB plus three
        // sectors, 73731 in all. One sector is set aside for the backup boot sector, and 73730 / 8
        // gives 9216 clusters, with the remainder unused.
        const u64 newSectors = newBytes / GetParam().sectorBytes;
        const u32 spc = GetParam().clusterBytes / GetParam().sectorBytes;
        u64 freeBefore = 0, oldClusters = 0;
        {
            Ref<NTFSFileSystem> fs = open(grown);
            ASSERT_TRUE(fs);
            // Must be read before resize, since the bounds on free space further down start from
            // the old figures.
            freeBefore = fs->freeSectors() / spc;
            oldClusters = fs->clusterCount();
            // Progress is counted in clusters of the new size, and done has to reach total by the
            // time resize returns.
            u32 done = 0, total = 0;
            ASSERT_TRUE(fs->resize(newSectors, &done, &total));
            EXPECT_EQ(total, (newSectors - 1) / spc);
            EXPECT_EQ(done, total);
            EXPECT_EQ(fs->clusterCount(), (newSectors - 1) / spc);
        }
        expectHealthy(grown);
        expectFiles(grown, files_);
        const auto info = volumeInfo(grown);
        const long long newClusters = toolValue(info.out, "Volume Size in Clusters");
        EXPECT_EQ(newClusters, s64((newSectors - 1) / spc));
        // The added clusters are free; a moved bitmap takes some of them.
        const long long freeAfter = toolValue(info.out, "Free Clusters");
        // The bitmap has one bit per cluster, rounded up to 8-byte words and then to whole
        // clusters. For 73727 clusters of 512 bytes that is 1152 words, 9216 bytes, 18 clusters.
        // This is the most free space a moved bitmap may cost.
        const s64 bitmapClusters = ((newClusters + 63) / 64 * 8 + GetParam().clusterBytes - 1) / GetParam().clusterBytes;
        EXPECT_LE(freeAfter, s64(freeBefore + newClusters - oldClusters));
        EXPECT_GE(freeAfter, s64(freeBefore + newClusters - oldClusters) - bitmapClusters);
        // A new open takes the free count from what was written to the image, not from state left
        // in the object that did the resize.
        Ref<NTFSFileSystem> again = open(grown);
        ASSERT_TRUE(again);
        EXPECT_EQ(s64(again->freeSectors() / spc), freeAfter);

        // ntfsresize's own growth of the same image to the device's size ends at the same
        // size.
        const std::string theirs = tmp_.file("theirs.img");
        ASSERT_TRUE(growImage(image_, theirs, newBytes));
        testkit::CommandOptions yes;
        // Answers the confirmation that ntfsresize asks for before it changes a volume.
        yes.input = "y\n";
        const auto x = runTool({"ntfsresize", "-f", "-f", "-P", theirs}, yes);
        ASSERT_TRUE(x.ok()) << x.describe() << x.out;
        const auto theirInfo = volumeInfo(theirs);
        EXPECT_EQ(toolValue(theirInfo.out, "Volume Size in Clusters"), newClusters);
        EXPECT_NEAR(double(toolValue(theirInfo.out, "Free Clusters")), double(freeAfter), 8.0);
    }
}

TEST_P(NtfsVolumeTest, IdentifierGeometryAndBadClustersReachBothBootSectors) {
    {
        Ref<NTFSFileSystem> fs = open(image_);
        ASSERT_TRUE(fs);
        const u8 id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_FALSE(fs->setVolumeId(id, 7));
        ASSERT_TRUE(fs->setVolumeId(id, 8));
        ASSERT_TRUE(fs->setBootGeometry(63, 255));
        ASSERT_TRUE(fs->clearBadBlocks());
        u8 back[8];
        ASSERT_TRUE(fs->getVolumeId(back, 8));
        EXPECT_EQ(Mem::compare(back, id, 8), 0);
    }
    // Opened anew after the block above, to look at the sectors themselves. The backup is the last
    // sector of the device, and a setter that updated one copy alone would make the two differ.
    Ref<BlockDev> dev = fileDevice(image_, GetParam().sectorBytes, true);
    Bytes primary(GetParam().sectorBytes), backup(GetParam().sectorBytes);
    ASSERT_EQ(dev->read(0, 1, primary.data()), 1u);
    ASSERT_EQ(dev->read(dev->sectorCount() - 1, 1, backup.data()), 1u);
    EXPECT_EQ(primary, backup);
    // The identifier is stored as a little-endian number, so bytes 1 to 8 in order load as
    // 0x0807060504030201.
    EXPECT_EQ(loadField(primary.data(), &NtfsBootSector::serial), 0x0807060504030201u);
    EXPECT_EQ(loadField(primary.data(), &NtfsBootSector::sectorsPerTrack), 63);
    EXPECT_EQ(loadField(primary.data(), &NtfsBootSector::heads), 255);
    expectHealthy(image_);
    expectFiles(image_, files_);
}

// Clusters span 1, 8 and 128 sectors of 512 bytes. The last geometry has 4096-byte sectors with
// one sector per cluster, so code that assumes 512-byte sectors would fail there.
INSTANTIATE_TEST_SUITE_P(Geometries, NtfsVolumeTest,
                         ::testing::Values(Geometry{512, 512, 12u << 20}, Geometry{4096, 512, 24u << 20},
                                           Geometry{65536, 512, 48u << 20}, Geometry{4096, 4096, 24u << 20}),
                         [](const auto& info) { return name(info.param); });
