// Compressed data written by ntfs-3g: a file's $DATA is given a compressed header, ntfscp
// then writes it through the library's compressor, and the driver's attribute and run
// classes read it back.
#include <gtest/gtest.h>

#include <sstream>

#include "filesystems/LayoutField.h"
#include "filesystems/ntfs/AttributeWalker.h"
#include "filesystems/ntfs/DataAttribute.h"
#include "filesystems/ntfs/Lznt1.h"
#include "filesystems/ntfs/NtfsLayout.h"
#include "filesystems/ntfs/NtfsRecord.h"
#include "filesystems/ntfs/tests/NtfsTestKit.h"
#include "runtime/core/Mem.h"

using namespace ntfstest;
using namespace ntfs;
using testkit::runTool;

namespace {

constexpr u32 kCluster = 4096;
constexpr u32 kRecord = 1024;

// Rewrites the plain non-resident $DATA of record n as a compressed attribute (16-cluster
// units, same runs), so that the next write through ntfs-3g compresses it.
bool markCompressed(BlockDev& dev, u64 mftSector, u32 n) {
    const u64 at = mftSector + n * (kRecord / 512);
    Bytes r(kRecord);
    if (dev.read(at, kRecord / 512, r.data()) != kRecord / 512 || !checkAndRestoreFixups(r.data(), kRecord)) return false;
    const u32 first = loadField(r.data(), &MftRecordHeader::firstAttribute);
    const u32 used = loadField(r.data(), &MftRecordHeader::bytesInUse);
    u32 p = 0;
    for (AttributeCursor c(r.data() + first, used - first); c.valid(); c.next())
        if (c.type() == kAttrData) p = first + c.offset();
    u8* a = r.data() + p;
    if (!p || loadField(a, &AttributeHeader::nonResident) != 1 ||
        loadField(a, &NonResidentHeader::runOffset) != sizeof(NonResidentHeader))
        return false;
    const u32 length = loadField(a, &AttributeHeader::length);
    // The compressed header is 8 bytes longer (the compressed size); the runs move.
    constexpr u32 kGrowth = sizeof(CompressedHeader) - sizeof(NonResidentHeader);
    Bytes tail(a + sizeof(NonResidentHeader), r.data() + used);
    storeField(a, &AttributeHeader::length, length + kGrowth);
    storeField(a, &AttributeHeader::nameOffset, sizeof(CompressedHeader));
    storeField(a, &AttributeHeader::flags, kAttributeCompressed);
    storeField(a, &NonResidentHeader::runOffset, sizeof(CompressedHeader));
    storeField(a, &NonResidentHeader::compressionUnit, 4); // 2^4 clusters
    storeField(a, &CompressedHeader::compressedSize, loadField(a, &NonResidentHeader::allocatedSize));
    std::copy(tail.begin(), tail.end(), a + sizeof(CompressedHeader));
    storeField(r.data(), &MftRecordHeader::bytesInUse, used + kGrowth);
    return applyFixups(r.data(), kRecord) && dev.write(at, kRecord / 512, r.data()) == kRecord / 512;
}

// The volume's cluster bitmap for the driver's classes, first fit, through the
// analyzer's bitmap reader.
class VolumeBitmap : public ClusterAllocator {
public:
    VolumeBitmap(Ref<NTFSStream> bitmap, u64 clusters)
        : reader_(new NTFSBitmapReader(std::move(bitmap))), clusters_(clusters) {}
    ClusterRange allocate(u64 count, bool) override {
        u64 first = 1;
        while (first < clusters_ && reader_->isSet(first)) ++first;
        u64 n = 0;
        while (n < count && first + n < clusters_ && !reader_->isSet(first + n)) ++n;
        if (n == 0 || !reader_->setBits(first, n)) return {};
        return {first, n};
    }
    bool clearRange(u64 first, u64 count) override { return reader_->clearBits(first, count); }

private:
    Ref<NTFSBitmapReader> reader_;
    u64 clusters_;
};

// Puts attribute into MFT record n in place of its first attribute of that type.
bool storeAttribute(BlockDev& dev, u64 mftSector, u32 n, const DataAttribute& attribute) {
    const u64 at = mftSector + n * (kRecord / 512);
    Bytes r(kRecord);
    if (dev.read(at, kRecord / 512, r.data()) != kRecord / 512 || !checkAndRestoreFixups(r.data(), kRecord)) return false;
    const u32 first = loadField(r.data(), &MftRecordHeader::firstAttribute);
    AttributeWalker walker(r.data() + first, kRecord - first, {});
    if (!walker.set(attribute.type(), attribute.bytes(), 0)) return false;
    storeField(r.data(), &MftRecordHeader::bytesInUse, first + walker.usedSize());
    return applyFixups(r.data(), kRecord) && dev.write(at, kRecord / 512, r.data()) == kRecord / 512;
}

// One unit of numbered text lines.
Bytes textUnit(int step) {
    Bytes data;
    for (int i = 0; data.size() < 16 * kCluster; ++i) {
        const std::string line = "line " + std::to_string(i * step) + " of compressible text for the test\n";
        data.insert(data.end(), line.begin(), line.end());
    }
    data.resize(16 * kCluster);
    return data;
}

VolumeContext contextOf(NTFSFileSystem& fs, Ref<BlockDev> dev, bool writable) {
    VolumeContext context;
    context.sectorsPerCluster = kCluster / 512;
    context.bytesPerSector = 512;
    context.mftRecordSize = kRecord;
    context.clusterCount = fs.clusterCount();
    context.storage = StorageWrapper::create(std::move(dev), writable);
    return context;
}

} // namespace

TEST(NtfsCompressed, DataCompressedByNtfs3gReadsBack) {
    testkit::TempDir tmp;
    const std::string image = tmp.file("c.img");
    ASSERT_TRUE(makeVolume(image, {kCluster, 512, 8u << 20}, "COMP"));
    // Three units: text that compresses well, random bytes stored plain, and text again
    // ending inside the unit.
    Bytes data = textUnit(1);
    const Bytes noise = pattern(16 * kCluster, 3);
    data.insert(data.end(), noise.begin(), noise.end());
    data.insert(data.end(), data.begin(), data.begin() + 10000);
    // The file starts with a whole number of units: a compressed attribute's allocation
    // is made of units, which the header change alone does not arrange.
    ASSERT_TRUE(copyIn(image, tmp, "c.bin", pattern(3 * 16 * kCluster, 9)));
    const long long ino = inodeOf(image, "c.bin");
    ASSERT_GT(ino, 0);
    {
        Ref<BlockDev> dev = fileDevice(image, 512);
        Bytes boot(512);
        ASSERT_EQ(dev->read(0, 1, boot.data()), 1u);
        ASSERT_TRUE(markCompressed(*dev, loadField(boot.data(), &NtfsBootSector::mftCluster) * (kCluster / 512), u32(ino)));
    }
    ASSERT_TRUE(copyIn(image, tmp, "c.bin", data)); // now written compressed by ntfs-3g
    const auto info = runTool({"ntfsinfo", "-f", "-v", "-i", std::to_string(ino), image});
    const long long compressed = toolValue(info.out, "Compressed size");
    ASSERT_GT(compressed, 0) << info.out;
    ASSERT_LT(compressed, toolValue(info.out, "Allocated size")) << "ntfs-3g did not compress:\n" << info.out;
    expectFiles(image, {{"c.bin", data}});

    Ref<BlockDev> dev = fileDevice(image, 512, true);
    Ref<NTFSFileSystem> fs = NTFSFileSystem::open(dev);
    ASSERT_TRUE(fs);
    Ref<NTFSFileRecord> record = fs->mftReader()->readRecord(u64(ino));
    ASSERT_TRUE(record);
    Ref<NTFSAttribute> raw = record->findAttribute(kAttrData);
    ASSERT_TRUE(raw);
    DataAttribute attribute(raw->bytes(), contextOf(*fs, dev, false));
    ASSERT_TRUE(attribute.valid());
    ASSERT_TRUE(attribute.runs()->compressed());
    EXPECT_EQ(attribute.dataSize(), data.size());
    Bytes back(data.size());
    ASSERT_EQ(attribute.read(0, back.size(), back.data()), back.size());
    EXPECT_TRUE(back == data);
    // A piece from inside the second and third units (which ends 10000 bytes in).
    Bytes piece(20000);
    const u64 at = 2 * 16 * kCluster - 15000;
    ASSERT_LE(at + piece.size(), data.size());
    ASSERT_EQ(attribute.read(at, piece.size(), piece.data()), piece.size());
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), data.begin() + at));

    // The first unit straight through the decompressor.
    const auto& runs = raw->runs().runs();
    ASSERT_FALSE(runs.empty());
    ASSERT_FALSE(runs[0].sparse);
    ASSERT_LT(runs[0].count, 16u);
    Bytes unit(16 * kCluster, 0);
    ASSERT_EQ(dev->read(runs[0].first * 8, u32(runs[0].count * 8), unit.data()), runs[0].count * 8);
    ASSERT_TRUE(lznt1Decompress(unit.data(), kCluster));
    EXPECT_TRUE(std::equal(unit.begin(), unit.end(), data.begin()));
}

TEST(NtfsCompressed, UnitsWeCompressReadBackThroughNtfs3g) {
    testkit::TempDir tmp;
    const std::string image = tmp.file("c.img");
    ASSERT_TRUE(makeVolume(image, {kCluster, 512, 8u << 20}, "COMP"));
    ASSERT_TRUE(copyIn(image, tmp, "c.bin", pattern(4 * 16 * kCluster, 9)));
    const long long ino = inodeOf(image, "c.bin");
    ASSERT_GT(ino, 0);
    Ref<BlockDev> dev = fileDevice(image, 512);
    Bytes boot(512);
    ASSERT_EQ(dev->read(0, 1, boot.data()), 1u);
    const u64 mftSector = loadField(boot.data(), &NtfsBootSector::mftCluster) * (kCluster / 512);
    ASSERT_TRUE(markCompressed(*dev, mftSector, u32(ino)));

    // New contents: text, random bytes, zeros and text again, one unit each.
    Bytes data = textUnit(7);
    const Bytes noise = pattern(16 * kCluster, 4);
    data.insert(data.end(), noise.begin(), noise.end());
    data.resize(3 * 16 * kCluster, 0);
    data.insert(data.end(), data.begin(), data.begin() + 16 * kCluster);
    {
        Ref<NTFSFileSystem> fs = NTFSFileSystem::open(dev);
        ASSERT_TRUE(fs);
        Ref<NTFSFileRecord> bitmapRecord = fs->mftReader()->readRecord(kRecordBitmap);
        Ref<NTFSFileRecord> record = fs->mftReader()->readRecord(u64(ino));
        ASSERT_TRUE(bitmapRecord && record);
        VolumeContext context = contextOf(*fs, dev, true);
        context.bitmap = Ref<ClusterAllocator>(
            new VolumeBitmap(bitmapRecord->findAttribute(kAttrData)->openStream(), fs->clusterCount()));
        DataAttribute attribute(record->findAttribute(kAttrData)->bytes(), context);
        ASSERT_TRUE(attribute.valid());
        ASSERT_EQ(attribute.write(0, data.size(), data.data()), data.size());
        ASSERT_TRUE(attribute.storeRuns());
        ASSERT_TRUE(storeAttribute(*dev, mftSector, u32(ino), attribute));
    }
    const auto info = runTool({"ntfsinfo", "-f", "-v", "-i", std::to_string(ino), image});
    EXPECT_LT(toolValue(info.out, "Compressed size"), toolValue(info.out, "Allocated size")) << info.out;
    expectFiles(image, {{"c.bin", data}});
    const auto fix = runTool({"ntfsfix", "-n", image});
    EXPECT_TRUE(fix.ok()) << fix.describe();
    // ntfsresize compares the bitmap with every file's clusters.
    const auto check = runTool({"ntfsresize", "--check", "--no-action", "-f", image});
    EXPECT_TRUE(check.ok()) << check.describe() << check.out;
}
