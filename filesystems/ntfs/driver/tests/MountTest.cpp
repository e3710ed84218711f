// Mounting mkntfs volumes: geometry checks, the dirty flag, volumes the driver only reads.
#include <gtest/gtest.h>

#include "DriverTestKit.h"
#include "filesystems/BootAreaLayouts.h"
#include "filesystems/LayoutField.h"
#include "filesystems/ntfs/NtfsRecord.h"
#include "filesystems/ntfs/tests/BitmapRunShift.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/core/Mem.h"

using namespace drivertest;

namespace {

// The volume sizes grow with the clusters: 64 MiB at 64 KiB per cluster still gives 1024 clusters,
// and 16 MiB at 512 bytes gives 32768.
struct ClusterCase {
    u32 clusterBytes;
    u32 mib;
};

class MountClusters : public ::testing::TestWithParam<ClusterCase> {};

} // namespace

// Every cluster size mkntfs makes mounts, reports the label and capacity, and takes a
// directory with index blocks (smaller than a cluster from 8 KiB on) that ntfs-3g reads.
TEST_P(MountClusters, MountsAndGrowsAnIndexThatNtfs3gReads) {
    const ClusterCase c = GetParam();
    testkit::TempDir tmp;
    const std::string image = tmp.file("v.img");
    ASSERT_TRUE(makeVolume(image, c.mib, c.clusterBytes, "Label1"));
    std::vector<std::string> names;
    {
        Mounted m = mount(image);
        ASSERT_TRUE(m.mounted);
        EXPECT_TRUE(m.fs->writable());
        EXPECT_FALSE(m.fs->isDirty());
        EXPECT_EQ(sv(m.fs->getLabel()), "Label1");
        // Capacity is in bytes, so dividing it by the cluster size must give the volume's cluster
        // count.
        EXPECT_EQ(m.fs->getCapacity(HandleFileSystem::kVolumeHandle) / c.clusterBytes,
                  m.fs->volume()->clusterCount());
        ASSERT_TRUE(createAt(*m.fs, "/", "many", HandleFileSystem::kDirectory));
        for (int i = 0; i < 30; ++i) {
            // Names are 74 or 75 characters long. At two bytes a character, the 30 names alone
            // take 4480 bytes, far more than a 1024-byte MFT record holds, so the index has to
            // move into blocks.
            names.push_back("entry number " + std::to_string(i) + std::string(60, 'x'));
            ASSERT_TRUE(writeFile(*m.fs, "/many/" + names.back(), pattern(i * 100, i))) << i;
        }
        ASSERT_TRUE(m.fs->flush(HandleFileSystem::kVolumeHandle));
    }
    const auto fix = ntfsfix(image);
    EXPECT_TRUE(fix.ok()) << fix.out << fix.err;
    const auto listed = ntfsls(image, "/many");
    for (const std::string& n : names) EXPECT_NE(std::find(listed.begin(), listed.end(), n), listed.end()) << n;
    Bytes got;
    ASSERT_TRUE(ntfscat(image, "/many/" + names[29], &got));
    // File 29 is the largest, with 29 * 100 = 2900 bytes.
    EXPECT_EQ(got, pattern(2900, 29));
}

INSTANTIATE_TEST_SUITE_P(Clusters, MountClusters,
                         ::testing::Values(ClusterCase{512, 16}, ClusterCase{1024, 16}, ClusterCase{4096, 32},
                                           ClusterCase{8192, 32}, ClusterCase{65536, 64}));

// The flag is set through the driver's own MFT code while the volume still mounts, and the next
// mount has to refuse it.
TEST(NtfsMount, DirtyVolumeIsRefusedWithTheLogLine) {
    testkit::TempDir tmp;
    const std::string image = tmp.file("v.img");
    ASSERT_TRUE(makeVolume(image, 16));
    ASSERT_TRUE(patchRecord(image, ntfs::kRecordVolume, [](u8* record) {
        const u32 first = loadField(record, &ntfs::MftRecordHeader::firstAttribute);
        // The cursor starts at the first attribute, so its offsets count from there and its limit
        // is what remains of the 1024-byte record. This is why first is added again when the
        // value's address is formed.
        for (ntfs::AttributeCursor c(record + first, 1024 - first); c.valid(); c.next()) {
            if (c.type() != ntfs::kAttrVolumeInformation) continue;
            u8* value = record + first + c.offset() + loadField(c.attribute(), &ntfs::ResidentHeader::valueOffset);
            storeField(value, &ntfs::VolumeInformationValue::flags, ntfs::kVolumeDirty);
        }
    }));
    // The capture has to exist before the mount, because the line is logged during it.
    Captured captured;
    Mounted m = mount(image);
    EXPECT_FALSE(m.mounted);
    // A refused mount still leaves a file system object that answers queries, but it opens no
    // paths, not even the root.
    EXPECT_TRUE(m.fs->isDirty());
    EXPECT_EQ(m.fs->open(s("/"), HandleFileSystem::kDirectory, false), 0u);
    EXPECT_NE(captured.log().find("NTFS volume marked as dirty; cancelling mount"), std::string::npos) << captured.log();
}

namespace {

// patch edits a copy of the boot sector in place. deviceSectors is the device size in 512-byte
// sectors, for the cases that place something just past the end.
struct BootCase {
    const char* what;
    void (*patch)(NtfsBootSector&, u64 deviceSectors);
};

} // namespace

// Boot sectors that describe a volume the driver cannot work on are refused, without
// building anything over them.
TEST(NtfsMount, BootSectorGeometryChecks) {
    const BootCase cases[] = {
        {"520-byte sectors", [](NtfsBootSector& b, u64) { b.bytesPerSector = 520; }},
        {"128 KiB clusters", [](NtfsBootSector& b, u64) { b.sectorsPerCluster = 0; b.bytesPerSector = 4096; }},
        {"sectors per cluster 0", [](NtfsBootSector& b, u64) { b.sectorsPerCluster = 0; }},
        {"one sector past the device", [](NtfsBootSector& b, u64 n) { b.totalSectors = n + 1; }},
        {"MFT behind the device", [](NtfsBootSector& b, u64 n) { b.mftCluster = n; }},
        {"MFT mirror at 0", [](NtfsBootSector& b, u64) { b.mftMirrorCluster = 0; }},
        {"record size byte 0", [](NtfsBootSector& b, u64) { b.clustersPerRecord = 0; }},
    };
    testkit::TempDir tmp;
    const std::string image = tmp.file("v.img");
    ASSERT_TRUE(makeVolume(image, 16));
    const Bytes original = readBytes(image, 0, 512);
    // Each round starts again from the original sector, so changes do not add up and a refusal
    // belongs to the case named in the message.
    for (const BootCase& c : cases) {
        NtfsBootSector b;
        Mem::copy(&b, original.data(), sizeof b);
        // 16u << 11 is 32768, the number of 512-byte sectors in 16 MiB. The case one sector past
        // the device therefore claims 32769.
        c.patch(b, 16u << 11);
        // The patched structure is laid over a copy of the full sector, which keeps any bytes that
        // follow it.
        Bytes sector = original;
        Mem::copy(sector.data(), &b, sizeof b);
        ASSERT_TRUE(patchBytes(image, 0, sector));
        Mounted m = mount(image);
        EXPECT_FALSE(m.mounted) << c.what;
        // The volume object exists but has no MFT, which shows that the geometry was rejected
        // before anything was read through it.
        EXPECT_FALSE(m.fs->volume()->mft()) << c.what;
    }
    ASSERT_TRUE(patchBytes(image, 0, original));
    NtfsBootSector b;
    Mem::copy(&b, original.data(), sizeof b);
    // The other side of the limit: 32768 sectors exactly fill the device, where 32769 were refused
    // above.
    b.totalSectors = 16u << 11; // equal to the device: accepted
    Bytes sector = original;
    Mem::copy(sector.data(), &b, sizeof b);
    ASSERT_TRUE(patchBytes(image, 0, sector));
    EXPECT_TRUE(mount(image).mounted);
}

// A volume whose log holds unfinished work, that has hibernated, or whose cluster bitmap
// marks system clusters free (it would hand out clusters holding data) is read but never
// changed.
TEST(NtfsMount, UncleanLogHiberfilOrUntrustedBitmapMakesTheVolumeReadOnly) {
    testkit::TempDir tmp;
    const std::string logImage = tmp.file("log.img"), hiberImage = tmp.file("hiber.img");
    const std::string bitmapImage = tmp.file("bitmap.img");
    ASSERT_TRUE(makeVolume(bitmapImage, 16));
    ASSERT_TRUE(ntfscp(bitmapImage, tmp, "/keep.bin", pattern(5000, 3)));
    {
        // keep.bin is copied in before the bitmap is altered, and the block ends the analyzer's
        // use of the image before the driver mounts it.
        FileBlockDev::Settings rw;
        Ref<NTFSFileSystem> analyzer = NTFSFileSystem::open(FileBlockDev::open(bitmapImage, rw));
        ASSERT_TRUE(analyzer && ntfstest::shiftBitmapRun(*analyzer));
    }
    ASSERT_TRUE(makeVolume(logImage, 16));
    ASSERT_TRUE(ntfscp(logImage, tmp, "/keep.bin", pattern(5000, 3)));
    ASSERT_TRUE(makeVolume(hiberImage, 16));
    ASSERT_TRUE(ntfscp(hiberImage, tmp, "/keep.bin", pattern(5000, 3)));
    ASSERT_TRUE(ntfscp(hiberImage, tmp, "/hiberfil.sys", pattern(4096, 4)));

    const u64 logCluster = firstDataCluster(logImage, ntfs::kRecordLogFile);
    // firstDataCluster returns 0 when it finds no data. Without this check the page below would
    // then be written over the boot sector.
    ASSERT_NE(logCluster, 0u);
    Bytes page(512, 0);
    Mem::copy(page.data(), "RSTR", 4);
    // Only the fields set here differ from zero or matter: the page signature, and a restart area
    // that starts 64 bytes into the page.
    storeField(page.data(), &ntfs::RestartPageHeader::restartAreaOffset, 0x40);
    // The list head is an index, so 0 names the first client and does not mean an empty list.
    storeField(page.data() + 0x40, &ntfs::RestartAreaHead::clientInUseList, 0); // a client is active
    // The factor 4096 is makeVolume's default cluster size and must follow it if the fixture's
    // clusters change.
    ASSERT_TRUE(patchBytes(logImage, logCluster * 4096, page));

    for (const std::string& image : {logImage, hiberImage, bitmapImage}) {
        // Taken once the fixtures are complete, so the comparison after the mount covers the
        // driver's actions alone.
        const Bytes before = readBytes(image, 0, 16u << 20);
        {
            Mounted m = mount(image);
            ASSERT_TRUE(m.mounted) << image;
            EXPECT_FALSE(m.fs->writable()) << image;
            EXPECT_EQ(readFile(*m.fs, "/keep.bin"), pattern(5000, 3));
            EXPECT_FALSE(createAt(*m.fs, "/", "new", HandleFileSystem::kFile));
            // On a read-only volume the open for writing itself is refused, while the read above
            // succeeds.
            EXPECT_EQ(m.fs->open(s("/keep.bin"), HandleFileSystem::kFile, true), 0u);
            const u32 root = m.fs->open(s("/"), HandleFileSystem::kDirectory, false);
            EXPECT_FALSE(m.fs->remove(root, s("keep.bin")));
            // Flushing succeeds because refused changes leave nothing to write.
            EXPECT_TRUE(m.fs->flush(HandleFileSystem::kVolumeHandle));
        }
        EXPECT_TRUE(readBytes(image, 0, 16u << 20) == before) << image << ": the volume changed";
    }
}
