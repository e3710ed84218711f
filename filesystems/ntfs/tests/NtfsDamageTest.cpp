// Damaged NTFS volumes: a boot sector, MFT records or run lists that do not hold up make
// the analyzer refuse the volume with a log line, and random damage never crashes or
// hangs it.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "filesystems/LayoutField.h"
#include "filesystems/ntfs/NtfsLayout.h"
#include "filesystems/ntfs/NtfsRecord.h"
#include "filesystems/ntfs/tests/NtfsTestKit.h"
#include "runtime/blockdev/FaultBlockDev.h"
#include "runtime/blockdev/MemoryBlockDev.h"
#include "runtime/core/Mem.h"

using namespace ntfstest;
using namespace ntfs;

namespace {

// The fixture passes only the cluster size to makeVolume; the record size is an assumption that
// the patch helpers rely on. With 512-byte sectors a cluster is 8 sectors and a record 2.
constexpr u32 kCluster = 4096;
constexpr u32 kRecord = 1024;

// A filled 8 MiB volume held in memory at the start of a 12 MiB device (room to grow),
// with access to its boot sector and MFT records.
class MemoryVolume : public ::testing::Test {
protected:
    // Runs before each test on a new fixture object, so damage done by one test does not reach the
    // next.
    void SetUp() override {
        const std::string image = tmp_.file("v.img");
        ASSERT_TRUE(makeVolume(image, {kCluster, 512, 8u << 20}, "DAMAGE"));
        Files files;
        ASSERT_TRUE(fillVolume(image, tmp_, kCluster, &files));
        Ref<BlockDev> file = fileDevice(image, 512, true);
        // The 8 MiB image has 16384 sectors, so the device gets 24576. The 8192 sectors behind the
        // volume are what the grow tests use.
        dev_ = MemoryBlockDev::create(file->sectorCount() * 3 / 2, 512);
        Bytes buf(2048 * 512);
        // Copies in steps of 2048 sectors (1 MiB). Each step must be read in full, so the image
        // size has to be a multiple of 1 MiB; here it takes 8 steps.
        for (u64 s = 0; s < file->sectorCount(); s += 2048) {
            ASSERT_EQ(file->read(s, 2048, buf.data()), 2048u);
            ASSERT_EQ(dev_->write(s, 2048, buf.data()), 2048u);
        }
        boot_ = sectors(0, 1);
        // The boot sector gives the $MFT position in clusters; times 8 it becomes a sector of the
        // device.
        mftSector_ = loadField(boot_.data(), &NtfsBootSector::mftCluster) * (kCluster / 512);
        ASSERT_TRUE(NTFSFileSystem::open(dev_)) << "the fixture volume must open";
        // This is the size of the image, which includes the backup boot sector, so that sector
        // lies at volumeSectors_ - 1.
        volumeSectors_ = file->sectorCount();
    }

    // Uses EXPECT, not ASSERT, because a fatal assertion can only stand in a function that returns
    // void. After a failed read the caller still gets a buffer of the full size.
    Bytes sectors(u64 first, u32 count) {
        Bytes b(count * 512);
        EXPECT_EQ(dev_->read(first, count, b.data()), count);
        return b;
    }
    void put(u64 first, const Bytes& b) {
        const u32 count = u32(b.size() / 512);
        EXPECT_EQ(dev_->write(first, count, b.data()), count);
    }

    // Changes MFT record n on disk: fn gets the record with its update sequence removed;
    // the sequence is applied again before it is written back.
    void patchRecord(u32 n, const std::function<void(u8*)>& fn) {
        // Record n is looked up by plain arithmetic from the start of the $MFT, not through its
        // run list, so this holds only for records in the table's first run.
        const u64 at = mftSector_ + n * (kRecord / 512);
        Bytes r = sectors(at, kRecord / 512);
        // Puts the real words back at the stride ends, so fn sees the contents and not the
        // sequence number. A failed ASSERT leaves only this helper: nothing is written and the
        // calling test goes on, marked as failed.
        ASSERT_TRUE(checkAndRestoreFixups(r.data(), kRecord));
        fn(r.data());
        ASSERT_TRUE(removeFixups(r.data(), kRecord)); // keep the words fn put in place of the saved ones
        // A valid update sequence over the changed contents lets the record pass the stride check,
        // so a refusal has to come from the damage fn made.
        ASSERT_TRUE(applyFixups(r.data(), kRecord));
        put(at, r);
    }
    // Raw change of the record as stored (update sequence included).
    void patchRawRecord(u32 n, const std::function<void(u8*)>& fn) {
        // Here the last word of each 512-byte stride holds the sequence number and not data, and
        // nothing is recomputed afterwards. That makes it the way to damage the magic or the
        // sequence itself.
        const u64 at = mftSector_ + n * (kRecord / 512);
        Bytes r = sectors(at, kRecord / 512);
        fn(r.data());
        put(at, r);
    }
    // The runs of the attribute at offset a of a record.
    static u8* runsOf(u8* record, u32 a) { return record + a + loadField(record + a, &NonResidentHeader::runOffset); }
    // The first attribute of a record.
    static u8* firstAttribute(u8* record) { return record + loadField(record, &MftRecordHeader::firstAttribute); }
    // Offset of the first attribute of type in a restored record (0 when absent).
    static u32 attributeOffset(const u8* record, u32 type) {
        // The cursor counts offsets from the start of the area it is given, so the position of the
        // first attribute is added back. 0 can stand for absent because the record header lies
        // there.
        const u32 first = loadField(record, &MftRecordHeader::firstAttribute);
        for (AttributeCursor c(record + first, kRecord - first); c.valid(); c.next())
            if (c.type() == type) return first + c.offset();
        return 0;
    }
    void patchBoot(const std::function<void(u8*)>& fn) {
        // Starts from the saved boot sector and not from the device, so patches do not add up and
        // a case needs no restore before the next one.
        Bytes b = boot_;
        fn(b.data());
        put(0, b);
    }

    testkit::TempDir tmp_;
    Ref<MemoryBlockDev> dev_;
    // Sector 0 as it was before any damage; patchBoot builds on it and tests write it back at the
    // end.
    Bytes boot_;
    u64 mftSector_ = 0;
    u64 volumeSectors_ = 0;
};

} // namespace

TEST_F(MemoryVolume, BadBootSectorsAreRefused) {
    // Each case spoils one property. Code -7 means 2^7 = 128 bytes per record, and 7 total sectors
    // are less than one cluster of 8. Cluster 1500 lies inside the 8 MiB volume, so no range check
    // can catch it: the refusal has to come from what is read there.
    const struct {
        const char* what;
        std::function<void(u8*)> apply;
    } cases[] = {
        {"520 bytes per sector", [](u8* b) { storeField(b, &NtfsBootSector::bytesPerSector, 520); }},
        {"3 sectors per cluster", [](u8* b) { storeField(b, &NtfsBootSector::sectorsPerCluster, 3); }},
        {"short signature", [](u8* b) { b[10] = 'X'; }},
        {"4096-byte sectors on a 512-byte device", [](u8* b) {
             // One sector of 4096 bytes keeps the cluster at 4096 bytes, so the sector size is the
             // only thing that disagrees with the device.
             storeField(b, &NtfsBootSector::bytesPerSector, 4096);
             storeField(b, &NtfsBootSector::sectorsPerCluster, 1);
         }},
        {"record size code 0", [](u8* b) { storeField(b, &NtfsBootSector::clustersPerRecord, 0); }},
        {"record size 128 bytes", [](u8* b) { storeField(b, &NtfsBootSector::clustersPerRecord, -7); }},
        {"record size 127 clusters", [](u8* b) { storeField(b, &NtfsBootSector::clustersPerRecord, 0x7F); }},
        {"volume larger than the device", [](u8* b) { storeField(b, &NtfsBootSector::totalSectors, 1ull << 40); }},
        {"volume of no clusters", [](u8* b) { storeField(b, &NtfsBootSector::totalSectors, 7); }},
        {"$MFT at cluster 0", [](u8* b) { storeField(b, &NtfsBootSector::mftCluster, 0); }},
        {"$MFT behind the volume", [](u8* b) { storeField(b, &NtfsBootSector::mftCluster, 1ull << 50); }},
        {"$MFT on empty clusters", [](u8* b) { storeField(b, &NtfsBootSector::mftCluster, 1500); }},
    };
    for (const auto& c : cases) {
        patchBoot(c.apply);
        EXPECT_FALSE(NTFSFileSystem::open(dev_)) << c.what;
    }
    // Opening again with the saved sector shows that the refusals came from the patches and that
    // the refused attempts left the volume usable.
    put(0, boot_);
    EXPECT_TRUE(NTFSFileSystem::open(dev_));
}

TEST_F(MemoryVolume, UnreadableBootSectorIsRefused) {
    Ref<FaultBlockDev> faulty = FaultBlockDev::create(dev_);
    // Only sector 0 fails. The volume's backup boot sector stays readable, so this also pins down
    // that open does not fall back to it.
    faulty->addUnreadable(0);
    EXPECT_FALSE(NTFSFileSystem::open(faulty));
}

TEST_F(MemoryVolume, DamagedRecordsAreRefused) {
    // Cases marked raw change the stored bytes, because patchRecord would repair a torn stride or
    // stop at a bad header. A 1024-byte record needs a sequence count of 3, the number and two
    // strides, so 2 is wrong. Length 0x7FFFFFF8 is a multiple of 8, which leaves only the bounds
    // check to refuse it, while 0x61 fits the record but is not a multiple of 8.
    const struct {
        const char* what;
        u32 record;
        bool raw;
        std::function<void(u8*)> apply;
    } cases[] = {
        {"$MFT magic", 0, true, [](u8* r) { r[0] = 'B'; }},
        {"$MFT torn second stride", 0, true, [](u8* r) { r[1022] ^= 0x55; }},
        {"$MFT update-sequence count for 4096-byte sectors", 0, true, [](u8* r) { storeField(r, &MftRecordHeader::usaCount, 2); }},
        {"$MFT first attribute behind the record", 0, false, [](u8* r) { storeField(r, &MftRecordHeader::firstAttribute, 0x3F8); }},
        {"$MFT used size past the record", 0, false, [](u8* r) { storeField(r, &MftRecordHeader::bytesInUse, 4096); }},
        {"$MFT attribute length 0", 0, false, [](u8* r) { storeField(firstAttribute(r), &AttributeHeader::length, 0); }},
        {"$MFT attribute length past the record", 0, false, [](u8* r) { storeField(firstAttribute(r), &AttributeHeader::length, 0x7FFFFFF8); }},
        {"$MFT attribute length odd", 0, false, [](u8* r) { storeField(firstAttribute(r), &AttributeHeader::length, 0x61); }},
        {"$MFT $DATA runs past the volume", 0, false,
         [](u8* r) {
             // The first byte of a run holds the size of the length field in its low nibble and
             // the size of the offset field in its high one. 0x31 therefore means one length byte,
             // pairs[1], and three offset bytes from pairs[2] on, lowest first.
             u8* pairs = runsOf(r, attributeOffset(r, kAttrData));
             pairs[0] = 0x31; // three length bytes: a huge run
             pairs[1] = pairs[2] = 0xFF;
         }},
        {"$MFT $DATA run offset behind the attribute", 0, false,
         [](u8* r) { storeField(r + attributeOffset(r, kAttrData), &NonResidentHeader::runOffset, 0x7000); }},
        {"$MFT $DATA length nibble 9", 0, false,
         [](u8* r) { runsOf(r, attributeOffset(r, kAttrData))[0] = 0x19; }},
        {"$Bitmap magic", kRecordBitmap, true, [](u8* r) { r[1] = 'X'; }},
        {"$Bitmap $DATA behind the volume", kRecordBitmap, false,
         [](u8* r) {
             u8* pairs = runsOf(r, attributeOffset(r, kAttrData));
             // The length bytes follow the first byte and the offset bytes follow them, so the top
             // offset byte is at l + f. 0x7F keeps the signed offset positive: with two offset
             // bytes it is at least 0x7F00 = 32512, while the volume has at most 2048 clusters.
             const u32 l = pairs[0] & 15, f = pairs[0] >> 4;
             pairs[l + f] = 0x7F; // top offset byte: far behind the end
         }},
        {"$Bitmap without $DATA", kRecordBitmap, false,
         [](u8* r) { storeField(r + attributeOffset(r, kAttrData), &AttributeHeader::type, 0x70); }},
        {"$BadClus $Bad renamed", kRecordBadClus, false,
         [](u8* r) {
             const u32 first = loadField(r, &MftRecordHeader::firstAttribute);
             // Type alone does not single out the stream, so the four-unit name is checked too.
             // Names are stored as 16-bit units, and this replaces the low byte of the first one,
             // turning '$' into 'X'.
             for (AttributeCursor c(r + first, kRecord - first); c.valid(); c.next())
                 if (c.type() == kAttrData && c.header().nameLength == 4) r[first + c.offset() + c.header().nameOffset] = 'X';
         }},
    };
    // 32 sectors are records 0 to 15, which covers the records patched above.
    const Bytes mft = sectors(mftSector_, 32);
    for (const auto& c : cases) {
        if (c.raw) patchRawRecord(c.record, c.apply);
        else patchRecord(c.record, c.apply);
        EXPECT_FALSE(NTFSFileSystem::open(dev_)) << c.what;
        // Restored after each case, so that a refusal belongs to one damage alone.
        put(mftSector_, mft);
    }
    EXPECT_TRUE(NTFSFileSystem::open(dev_));
}

TEST_F(MemoryVolume, RandomDamageNeverCrashesOrHangs) {
    const Bytes mft = sectors(mftSector_, 32);
    // The fixed seed gives the same damage in each run, so a failure can be repeated.
    std::mt19937 rng(2024);
    int opened = 0;
    for (int i = 0; i < 150; ++i) {
        Bytes bad = mft;
        const int flips = 1 + int(rng() % 6);
        for (int k = 0; k < flips; ++k) {
            // Mostly the system records' attributes, sometimes their headers.
            const u32 record = rng() % 12, offset = 0x30 + rng() % (kRecord - 0x30);
            // The bytes are changed as stored. One that lands on a stride end breaks the update
            // sequence, and the others get past that check to the attribute and run parsing.
            // Offsets start at 0x30, so the fixed fields in front of it stay whole.
            bad[record * kRecord + offset] = u8(rng());
        }
        put(mftSector_, bad);
        Ref<NTFSFileSystem> fs = NTFSFileSystem::open(dev_);
        // Refusing is a correct answer to damage. A volume that does open must keep the bounds
        // below.
        if (!fs) continue;
        ++opened;
        EXPECT_LE(fs->freeSectors(), dev_->sectorCount());
        EXPECT_TRUE(fs->getLabel()) << "a label, empty when damaged, never none";
        fs->rewind(true);
        SectorExtent e;
        u64 extents = 0, last = 0;
        // The cap turns a walk that no longer advances into a failed check instead of a hang. The
        // device has 24576 sectors, so a walk in ascending order cannot come near 100000 extents.
        while (fs->nextUsedExtent(&e) && extents < 100000) {
            EXPECT_LE(e.last, dev_->sectorCount() - 1);
            // Not strictly greater, because last starts at 0 and the first extent may start there
            // too.
            EXPECT_GE(e.first, last);
            last = e.last;
            ++extents;
        }
        EXPECT_LT(extents, 100000u);
    }
    put(mftSector_, mft);
    // Without this the test would also pass if each volume were refused and the walk never ran.
    EXPECT_GT(opened, 0) << "some damage lies where the analyzer does not look";
}

TEST_F(MemoryVolume, BitmapReadErrorsCountAsUsed) {
    Ref<NTFSFileSystem> fs = NTFSFileSystem::open(dev_);
    ASSERT_TRUE(fs);
    const u64 total = fs->clusterCount();
    // The bitmap's clusters become unreadable: nothing may be reported free.
    Ref<FaultBlockDev> faulty = FaultBlockDev::create(dev_);
    Ref<NTFSFileRecord> bitmap = fs->mftReader()->readRecord(kRecordBitmap);
    ASSERT_TRUE(bitmap);
    const ClusterRunList runs = bitmap->findAttribute(kAttrData)->runs();
    // The healthy volume tells where the bitmap lies; its runs are in clusters and the faulty
    // device counts sectors, hence the factor 8. The boot sector and the MFT records stay
    // readable, so the second open can succeed.
    for (const auto& r : runs.runs()) faulty->addUnreadable(r.first * (kCluster / 512), r.count * (kCluster / 512));
    Ref<NTFSFileSystem> blind = NTFSFileSystem::open(faulty);
    ASSERT_TRUE(blind);
    EXPECT_TRUE(blind->bitmapTrusted()) << "an unreadable map marks everything used";
    EXPECT_EQ(blind->freeSectors(), 0u);
    blind->rewind(true);
    SectorExtent e;
    ASSERT_TRUE(blind->nextUsedExtent(&e));
    EXPECT_EQ(e.first, 0u);
    // One extent covers the clusters from first to last. For 2047 clusters it ends at sector 2047
    // * 8 - 1 = 16375.
    EXPECT_EQ(e.last, total * (kCluster / 512) - 1);
    // The same volume read without faults has free space, so the zero above comes from the read
    // errors.
    EXPECT_GT(fs->freeSectors(), 0u);
}

TEST_F(MemoryVolume, GapsAreBridgedUpToMaxGapAndBadClustersEndExtents) {
    Ref<NTFSFileSystem> fs = NTFSFileSystem::open(dev_);
    ASSERT_TRUE(fs);
    const u64 cc = fs->clusterCount();
    const u64 spc = kCluster / 512;
    // Clusters cc-10 and cc-8 in use, cc-9 free: one extent with the default gap of 256
    // sectors, two without bridging.
    for (u64 c : {cc - 10, cc - 8}) {
        const ClusterRunList got = fs->allocateClusters(c, 1, false);
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got.runs()[0].first, c) << "the fixture's last clusters must be free";
    }
    // Captures fs by reference, so after fs is opened again below it walks the new object. It
    // returns the whole list, and the callers look at its end. The gap is set before the rewind so
    // that the walk starts with it.
    auto lastExtents = [&](u32 maxGap) {
        fs->setMaxGap(maxGap);
        fs->rewind(true);
        std::vector<SectorExtent> all;
        SectorExtent e;
        while (fs->nextUsedExtent(&e)) all.push_back(e);
        return all;
    };
    auto ext = lastExtents(256);
    ASSERT_GE(ext.size(), 3u);
    // The volume's backup boot sector behind its last sector, then the partition's last
    // sector (the partition is larger than the volume here).
    EXPECT_EQ(ext.back().first, dev_->sectorCount() - 1);
    EXPECT_EQ(ext.back().last, dev_->sectorCount() - 1);
    EXPECT_EQ(ext[ext.size() - 2].first, volumeSectors_ - 1);
    EXPECT_EQ(ext[ext.size() - 2].last, volumeSectors_ - 1);
    ext.pop_back(); // from here on, only the volume's own extents and its backup sector
    // With the partition's sector dropped, the last entry is the volume's backup sector and the
    // one before it the last data extent. For cc = 2047 that is 16296 to 16319, with the free
    // cluster 2038 inside.
    EXPECT_EQ(ext[ext.size() - 2].first, (cc - 10) * spc);
    EXPECT_EQ(ext[ext.size() - 2].last, (cc - 7) * spc - 1);
    ext = lastExtents(0);
    ext.pop_back();
    ASSERT_GE(ext.size(), 3u);
    // Without bridging the same clusters give two extents. For cc = 2047 the first is 16296 to
    // 16303 and the second starts at 16312.
    EXPECT_EQ(ext[ext.size() - 3].first, (cc - 10) * spc);
    EXPECT_EQ(ext[ext.size() - 3].last, (cc - 9) * spc - 1);
    EXPECT_EQ(ext[ext.size() - 2].first, (cc - 8) * spc);
    EXPECT_EQ(fs->getMaxGap(), 0u);

    // Cluster cc-9 used and listed in $Bad: never reported, and it ends the extent even
    // inside a bridged gap.
    ASSERT_EQ(fs->allocateClusters(cc - 9, 1, false).size(), 1u);
    {
        Ref<NTFSFileRecord> badClus = fs->mftReader()->readRecord(kRecordBadClus);
        ASSERT_TRUE(badClus);
        // The name is given as 16-bit units with a separate length, without a terminator.
        const u16 name[] = {'$', 'B', 'a', 'd'};
        Ref<NTFSAttribute> bad = badClus->findAttribute(kAttrData, name, 4);
        ASSERT_TRUE(bad);
        // The runs add up to (cc - 9) + 1 + 8 = cc clusters, so a position in the stream equals
        // the cluster number. Only the middle run is real, and it marks cc-9 as bad.
        ASSERT_TRUE(bad->setRuns(ClusterRunList({{0, cc - 9, true}, {cc - 9, 1, false}, {0, 8, true}}), false));
        ASSERT_TRUE(fs->mftReader()->writeRecord(kRecordBadClus, badClus));
    }
    fs = NTFSFileSystem::open(dev_);
    ASSERT_TRUE(fs);
    EXPECT_TRUE(fs->isBadCluster(cc - 9));
    EXPECT_FALSE(fs->isBadCluster(cc - 8));
    ext = lastExtents(256);
    ext.pop_back();
    ASSERT_GE(ext.size(), 3u);
    // The default gap would bridge one cluster, yet the extent stops in front of cc-9 and the next
    // one starts behind it.
    EXPECT_EQ(ext[ext.size() - 3].last, (cc - 9) * spc - 1);
    EXPECT_EQ(ext[ext.size() - 2].first, (cc - 8) * spc);
    // Forgetting the bad clusters frees cc-9, and the gap is bridged again.
    const u64 freeBefore = fs->freeSectors();
    ASSERT_TRUE(fs->clearBadBlocks());
    EXPECT_FALSE(fs->isBadCluster(cc - 9));
    // One cluster of 8 sectors becomes free in the same object, without opening the volume again.
    EXPECT_EQ(fs->freeSectors(), freeBefore + spc);
    ext = lastExtents(256);
    ext.pop_back();
    EXPECT_EQ(ext[ext.size() - 2].first, (cc - 10) * spc);
    EXPECT_EQ(ext[ext.size() - 2].last, (cc - 7) * spc - 1);
}

TEST_F(MemoryVolume, AllocationNeverRunsAcrossTheWrap) {
    Ref<NTFSFileSystem> fs = NTFSFileSystem::open(dev_);
    ASSERT_TRUE(fs);
    const u64 cc = fs->clusterCount();
    // Only two clusters are left from the start position to the end, so the first piece must stop
    // there and the other two clusters have to come from elsewhere.
    const ClusterRunList pieces = fs->allocateClusters(cc - 2, 4, true);
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces.runs()[0].first, cc - 2);
    EXPECT_EQ(pieces.runs()[0].count, 2u);
    EXPECT_EQ(pieces.total(), 4u);
    for (const auto& r : pieces.runs()) EXPECT_LE(r.first + r.count, cc);
    // Without pieces the four clusters must be one run. Starting at cc-3 it would reach past the
    // end, so the run has to be found at another place.
    const ClusterRunList whole = fs->allocateClusters(cc - 3, 4, false);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_LE(whole.runs()[0].first + 4, cc);
    EXPECT_TRUE(fs->allocateClusters(0, 0, false).empty());
    EXPECT_TRUE(fs->allocateClusters(0, u32(cc), false).empty()) << "a whole volume is never free";
}

TEST_F(MemoryVolume, ResizeRefusesWhatItCannotDoAndFailsOnWriteErrors) {
    {
        Ref<NTFSFileSystem> fs = NTFSFileSystem::open(dev_);
        ASSERT_TRUE(fs);
        u64 minimum = 0;
        ASSERT_TRUE(fs->getSizeLimits(&minimum, nullptr, nullptr));
        // The current size (any size that gives the same cluster count) changes nothing.
        EXPECT_FALSE(fs->resize(volumeSectors_, nullptr, nullptr));
        // One sector above the minimum is refused, although the minimum itself is accepted when
        // the last cluster is free.
        EXPECT_FALSE(fs->resize(minimum + 1, nullptr, nullptr));
        // Beyond the device.
        EXPECT_FALSE(fs->resize(dev_->sectorCount() + 8, nullptr, nullptr));
        // The one-cluster shrink only when the last cluster is free.
        const ClusterRunList last = fs->allocateClusters(fs->clusterCount() - 1, 1, false);
        ASSERT_EQ(last.size(), 1u);
        EXPECT_FALSE(fs->resize(minimum, nullptr, nullptr));
    }
    // Taken after the first object is gone, so that whatever it wrote is already part of the
    // comparison.
    const Bytes before = sectors(0, 4096);
    Ref<FaultBlockDev> faulty = FaultBlockDev::create(dev_);
    Ref<NTFSFileSystem> fs = NTFSFileSystem::open(faulty);
    ASSERT_TRUE(fs);
    // Set only after the volume is open. Growing to the device size is otherwise possible, so the
    // failures below come from the refused writes.
    faulty->setWriteFailFrom(0);
    EXPECT_FALSE(fs->resize(dev_->sectorCount(), nullptr, nullptr));
    EXPECT_FALSE(fs->setVolumeId("12345678", 8));
    EXPECT_FALSE(fs->setBootGeometry(63, 255));
    // Reads the device beneath the faulty one, so it compares what is really stored in the first 2
    // MiB.
    EXPECT_EQ(sectors(0, 4096), before);
}

TEST_F(MemoryVolume, ShrinksByOneFreeClusterAndGrowsBackToTheDevice) {
    Ref<NTFSFileSystem> fs = NTFSFileSystem::open(dev_);
    ASSERT_TRUE(fs);
    const u64 cc = fs->clusterCount();
    u64 minimum = 0;
    ASSERT_TRUE(fs->getSizeLimits(&minimum, nullptr, nullptr));
    ASSERT_TRUE(fs->resize(minimum, nullptr, nullptr));
    EXPECT_EQ(fs->clusterCount(), cc - 1);
    // A new object has to take the cluster count from the disk, which shows that the shrink was
    // written and not only kept in memory.
    Ref<NTFSFileSystem> shrunk = NTFSFileSystem::open(dev_);
    ASSERT_TRUE(shrunk);
    EXPECT_EQ(shrunk->clusterCount(), cc - 1);
    const u64 freeShrunk = shrunk->freeSectors();
    ASSERT_TRUE(shrunk->resize(dev_->sectorCount(), nullptr, nullptr));
    Ref<NTFSFileSystem> grown = NTFSFileSystem::open(dev_);
    ASSERT_TRUE(grown);
    // The last sector is kept for the backup boot sector: (24576 - 1) / 8 = 3071 clusters.
    EXPECT_EQ(grown->clusterCount(), (dev_->sectorCount() - 1) / (kCluster / 512));
    // The added clusters must all be free, so growing may not take any for itself. From 2046 to
    // 3071 clusters that is 1025 * 8 = 8200 more free sectors.
    EXPECT_EQ(grown->freeSectors(), freeShrunk + (grown->clusterCount() - (cc - 1)) * (kCluster / 512));
    // The backup boot sector is in the device's last sector and equals the primary.
    EXPECT_EQ(sectors(dev_->sectorCount() - 1, 1), sectors(0, 1));
}
