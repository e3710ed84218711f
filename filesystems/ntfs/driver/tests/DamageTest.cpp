// Damaged index blocks and records: a line on standard output and a clean failure, no
// crash, no endless walk, and nothing damaged written back.
#include <gtest/gtest.h>

#include "DriverTestKit.h"
#include "filesystems/LayoutField.h"
#include "filesystems/ntfs/NtfsRecord.h"
#include "runtime/core/Mem.h"

using namespace drivertest;

namespace {

// Each name has 112 UTF-16 units, 224 bytes, so the 80 names alone take 17920 bytes, more than
// four 4 KiB index blocks hold.
constexpr u32 kEntries = 80;

// Starting at 1000 keeps every number at four digits, so the names sort in the order of i.
std::string nameOf(u32 i) { return "damage test entry " + std::to_string(1000 + i) + std::string(90, 'd'); }

// A 4 KiB-cluster volume with a directory "/d" whose index has inner blocks.
void makeIndexed(const std::string& image) {
    // A failed ASSERT here leaves only this helper; the test that called it goes on.
    ASSERT_TRUE(makeVolume(image, 16));
    Mounted m = mount(image);
    ASSERT_TRUE(m.mounted);
    ASSERT_TRUE(createAt(*m.fs, "/", "d", HandleFileSystem::kDirectory));
    for (u32 i = 0; i < kEntries; ++i) ASSERT_TRUE(createAt(*m.fs, "/d", nameOf(i), HandleFileSystem::kFile));
    ASSERT_TRUE(m.fs->flush(HandleFileSystem::kVolumeHandle));
}

struct Block {
    u64 offset; // in the image
    bool inner;
};

// The INDX blocks of the image (4 KiB clusters, so every block starts a cluster).
std::vector<Block> indexBlocks(const std::string& image) {
    // Scans the raw image rather than asking the driver, so finding the blocks does not depend on
    // the code under test. The 16 MiB read match the size makeIndexed gives the volume.
    std::vector<Block> out;
    const Bytes all = readBytes(image, 0, 16u << 20);
    for (u64 at = 0; at + 4096 <= all.size(); at += 4096)
        if (Mem::compare(all.data() + at, "INDX", 4) == 0)
            out.push_back({at, (loadField(all.data() + at + ntfs::kBlockNodeAt, &ntfs::IndexNodeHeader::flags) &
                                ntfs::kIndexHasChildren) != 0});
    return out;
}

// Every name is looked up; the number found.
u32 countFound(NTFSFileSys& fs) {
    u32 found = 0;
    for (u32 i = 0; i < kEntries; ++i) {
        const u32 h = fs.open(s("/d/" + nameOf(i)), HandleFileSystem::kFile, false);
        if (h) ++found;
        fs.close(h);
    }
    return found;
}

using Patch = void (*)(Bytes& block);

// The node header of an index block and its first entry.
u8* blockNode(Bytes& b) { return b.data() + ntfs::kBlockNodeAt; }
// entriesOffset counts from the node header, not from the start of the block.
u8* firstEntry(Bytes& b) { return blockNode(b) + loadField(blockNode(b), &ntfs::IndexNodeHeader::entriesOffset); }

// Points the child link of the block's first entry at vcn.
void setFirstChild(Bytes& b, u64 vcn) {
    // The child link is the last field of an entry, so it is found by going back from the entry's
    // end. This holds only for entries of inner blocks; in a leaf it would overwrite other data.
    u8* e = firstEntry(b);
    const u32 length = loadField(e, &ntfs::IndexEntryHeader::length);
    storeField(e + length - sizeof(ntfs::IndexEntryChild), &ntfs::IndexEntryChild::vcn, vcn);
}

// inner chooses whether a leaf or an inner block is damaged, patch does the damage in memory, and
// line is text the driver must print on meeting it.
struct DamageCase {
    const char* what;
    bool inner;
    Patch patch;
    const char* line;
};

} // namespace

// Each case damages one block of a fresh copy, then looks up, counts and removes names through a
// new mount. The driver must lose some names, print the expected line, still flush, and leave the
// damaged block as it was.
TEST(NtfsDamage, DamagedIndexBlocksFailCleanly) {
    // Byte 1022 belongs to the last two bytes of the block's second 512-byte sector, which the
    // update sequence protects. The far child link points at cluster 1048576 of the index, 4 GiB
    // in, on a volume of 16 MiB.
    const DamageCase cases[] = {
        {"update sequence mismatch", false, [](Bytes& b) { b[1022] ^= 0xFF; }, "damaged index block"},
        {"entry reaching past its block", false,
         [](Bytes& b) { storeField(firstEntry(b), &ntfs::IndexEntryHeader::length, 0x7FF0); },
         "malformed entries"},
        {"no end entry", false,
         [](Bytes& b) {
             // The used part now ends 16 bytes after the first entry begins, so a walk runs out of
             // room before it meets an end entry.
             const u32 entries = loadField(blockNode(b), &ntfs::IndexNodeHeader::entriesOffset);
             storeField(blockNode(b), &ntfs::IndexNodeHeader::indexLength, entries + 16);
         },
         "malformed entries"},
        {"child loop to itself", true,
         [](Bytes& b) { setFirstChild(b, loadField(b.data(), &ntfs::IndexBlockHeader::vcn)); },
         "index"},
        {"child outside the allocation", true,
         [](Bytes& b) { setFirstChild(b, 1u << 20); },
         "child block not in use"},
    };
    testkit::TempDir tmp;
    const std::string clean = tmp.file("clean.img");
    makeIndexed(clean);
    const auto blocks = indexBlocks(clean);
    ASSERT_GE(blocks.size(), 3u);
    for (const DamageCase& c : cases) {
        const std::string image = tmp.file("damaged.img");
        // A new copy for each case keeps damage from adding up, and the block offsets found in the
        // clean image stay true for it.
        ASSERT_TRUE(testkit::runCommand({"cp", "--sparse=always", clean, image}).ok());
        // The loop does not stop at a match, so the last block of the wanted kind is taken.
        const Block* target = nullptr;
        for (const Block& b : blocks)
            if (b.inner == c.inner) target = &b;
        ASSERT_TRUE(target) << c.what;
        Bytes block = readBytes(image, target->offset, 4096);
        c.patch(block);
        ASSERT_TRUE(patchBytes(image, target->offset, block));
        // Read back after the patch: the later comparison is with the damaged bytes, not the clean
        // ones.
        const Bytes before = readBytes(image, target->offset, 4096);
        // Capturing starts before the mount so that lines printed while mounting count too. The
        // inner scope ends the mount before the output and the image are examined.
        Captured captured;
        {
            Mounted m = mount(image);
            ASSERT_TRUE(m.mounted) << c.what;
            const u32 found = countFound(*m.fs);
            // If all 80 names were found, the lookups would never have met the damage and the case
            // would prove nothing.
            EXPECT_LT(found, kEntries) << c.what;
            const u32 d = m.fs->open(s("/d"), HandleFileSystem::kDirectory, false);
            EXPECT_LE(m.fs->entryCount(d), kEntries) << c.what;
            // Names whose way leads through the damage cannot be entered or removed.
            u32 removed = 0;
            for (u32 i = 0; i < kEntries; ++i) removed += m.fs->remove(d, s(nameOf(i))) ? 1 : 0;
            EXPECT_LE(removed, found) << c.what << ": only names that are found are removed";
            EXPECT_TRUE(m.fs->flush(HandleFileSystem::kVolumeHandle));
        }
        EXPECT_NE(captured.out().find(c.line), std::string::npos) << c.what << "\n" << captured.out();
        EXPECT_TRUE(readBytes(image, target->offset, 4096) == before) << c.what << ": the damaged block was rewritten";
    }
}

// A record whose update sequence does not match is refused and never written back.
TEST(NtfsDamage, TornRecordIsRefusedAndLeftAlone) {
    testkit::TempDir tmp;
    const std::string image = tmp.file("v.img");
    ASSERT_TRUE(makeVolume(image, 16));
    u32 record = 0;
    u64 mftOffset = 0;
    {
        Mounted m = mount(image);
        ASSERT_TRUE(writeFile(*m.fs, "/victim", pattern(100, 1)));
        ASSERT_TRUE(writeFile(*m.fs, "/other", pattern(100, 2)));
        IndexEntryInfo e;
        ASSERT_TRUE(m.fs->volume()->objects()->directory(ntfs::kRecordRoot)->lookup(s("victim"), &e));
        record = e.record;
        // The boot sector gives the MFT's start in clusters; the factor 4096 is the cluster size
        // this test relies on.
        mftOffset = loadField(readBytes(image, 0, sizeof(NtfsBootSector)).data(), &NtfsBootSector::mftCluster) * 4096;
        EXPECT_TRUE(m.fs->flush(HandleFileSystem::kVolumeHandle));
    }
    // Records are 1024 bytes, so record 64 would lie 65536 bytes after the MFT's start. This holds
    // while the record is in the MFT's first run.
    const u64 at = mftOffset + u64(record) * 1024;
    Bytes torn = readBytes(image, at, 1024);
    // The last byte of the record's second sector is covered by the update sequence; XOR with a
    // nonzero value is certain to change it.
    torn[1023] ^= 0x5A;
    ASSERT_TRUE(patchBytes(image, at, torn));
    Captured captured;
    {
        Mounted m = mount(image);
        ASSERT_TRUE(m.mounted);
        EXPECT_EQ(m.fs->open(s("/victim"), HandleFileSystem::kFile, false), 0u);
        // Damage to one record must not stop work on its neighbours: this file still grows from
        // 100 to 5000 bytes.
        EXPECT_TRUE(writeFile(*m.fs, "/other", pattern(5000, 3)));
        const u32 root = m.fs->open(s("/"), HandleFileSystem::kDirectory, false);
        // The root index still lists the name, but its record cannot be opened, so the removal has
        // to fail.
        EXPECT_FALSE(m.fs->remove(root, s("victim")));
        EXPECT_TRUE(m.fs->flush(HandleFileSystem::kVolumeHandle));
    }
    EXPECT_NE(captured.out().find("damaged record"), std::string::npos) << captured.out();
    // Comparing with torn, flipped byte included, shows that the record was neither repaired nor
    // overwritten.
    EXPECT_TRUE(readBytes(image, at, 1024) == torn);
}

// A volume whose record 0 is not a FILE record does not mount.
TEST(NtfsDamage, MftWithoutFileRecordDoesNotMount) {
    testkit::TempDir tmp;
    const std::string image = tmp.file("v.img");
    ASSERT_TRUE(makeVolume(image, 16));
    const u64 mftOffset = loadField(readBytes(image, 0, sizeof(NtfsBootSector)).data(), &NtfsBootSector::mftCluster) * 4096;
    // Only the four signature bytes change, so the signature alone has to stop the mount.
    ASSERT_TRUE(patchBytes(image, mftOffset, {'B', 'A', 'A', 'D'}));
    Mounted m = mount(image);
    EXPECT_FALSE(m.mounted);
    // The file system object exists even after a failed mount, and its open must answer 0.
    EXPECT_EQ(m.fs->open(s("/"), HandleFileSystem::kDirectory, false), 0u);
}

// Runs of one file that share clusters are read as they are but never written through.
TEST(NtfsDamage, OverlappingRunsAreNeverWrittenThrough) {
    testkit::TempDir tmp;
    const std::string image = tmp.file("v.img");
    ASSERT_TRUE(makeVolume(image, 16));
    u32 record = 0;
    {
        Mounted m = mount(image);
        // 8192 bytes fill two 4 KiB clusters, matching the two one-cluster runs written below, so
        // the sizes in the attribute stay true.
        ASSERT_TRUE(writeFile(*m.fs, "/twice", pattern(8192, 1)));
        IndexEntryInfo e;
        ASSERT_TRUE(m.fs->volume()->objects()->directory(ntfs::kRecordRoot)->lookup(s("twice"), &e));
        record = e.record;
    }
    const u64 lcn = firstDataCluster(image, record);
    ASSERT_NE(lcn, 0u);
    // Run offsets are signed, so a two-byte value from 0x8000 up would be read as negative.
    ASSERT_LT(lcn, 0x8000u);
    ASSERT_TRUE(patchRecord(image, record, [lcn](u8* r) {
        const u32 first = loadField(r, &ntfs::MftRecordHeader::firstAttribute);
        for (ntfs::AttributeCursor c(r + first, 1024 - first); c.valid(); c.next()) {
            if (c.type() != ntfs::kAttrData) continue;
            // The cursor started at the first attribute, so its offset needs first added to count
            // from the record's start.
            u8* a = r + first + c.offset();
            u8* pairs = a + loadField(a, &ntfs::NonResidentHeader::runOffset);
            // One cluster at lcn, then one more at the same place.
            const u8 list[] = {0x21, 0x01, u8(lcn), u8(lcn >> 8), 0x11, 0x01, 0x00, 0x00};
            // For lcn 0x1234 the bytes are 21 01 34 12, one cluster at 0x1234, then 11 01 00, one
            // cluster at distance 0 from the previous run, and 00 to end the list.
            Mem::copy(pairs, list, sizeof list);
        }
    }));
    // Taken after the patch and before the mount, as the content the refused write must leave
    // alone.
    const Bytes before = readBytes(image, lcn * 4096, 4096);
    Captured captured;
    {
        Mounted m = mount(image);
        ASSERT_TRUE(m.mounted);
        const u32 h = m.fs->open(s("/twice"), HandleFileSystem::kFile, true);
        ASSERT_NE(h, 0u);
        Bytes zeros(8192, 0);
        EXPECT_EQ(m.fs->write(h, IoBuffer(zeros.data()), 0, 8192), 0u);
        // A refused resize answers the old size, so 8192 here means that nothing was cut off.
        EXPECT_EQ(m.fs->setSize(h, 100), 8192u);
        m.fs->close(h);
        EXPECT_TRUE(m.fs->flush(HandleFileSystem::kVolumeHandle));
    }
    EXPECT_NE(captured.out().find("overlap"), std::string::npos) << captured.out();
    EXPECT_TRUE(readBytes(image, lcn * 4096, 4096) == before);
}
