// Volume information over fixtures made by the real tools, checked against what those
// tools report: label, file-system name, total and free bytes, statuses, dirty marks,
// the file search, and the time-out of a device that does not answer.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>

#include "engine/base/Logger.h"
#include "engine/base/WindowBlockDev.h"
#include "filesystems/LayoutField.h"
#include "filesystems/Storage.h"
#include "filesystems/fat/FatLayout.h"
#include "filesystems/ntfs/NtfsLayout.h"
#include "filesystems/ntfs/NTFSFileSystem.h"
#include "filesystems/volinfo/NTFSVolumeInfo.h"
#include "filesystems/volinfo/VolumeInfo.h"
#include "filesystems/volinfo/VolumeInfoBase.h"
#include "filesystems/volinfo/VolumeInfoProbe.h"
#include "runtime/blockdev/CountingBlockDev.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/core/Mem.h"
#include "runtime/core/Thread.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"
#include "tools/fuzz/FuzzDevice.h"
#include <iterator>

namespace {

using testkit::TempDir;

// A failed tool is recorded without ending the test, and whatever it printed is still returned, so
// later comparisons may fail as a consequence of the first failure.
std::string run(const std::vector<std::string>& argv) {
    testkit::CommandResult r = testkit::runTool(argv);
    EXPECT_TRUE(r.ok()) << r.describe();
    return r.out;
}

// The number after "key" in a tool's output, digits joined across spaces ("41 281 024").
u64 number(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no '" << key << "' in:\n" << text;
        return 0;
    }
    std::string digits;
    // Before the first digit, blanks, tabs, colons and equals signs are skipped; after it, only
    // blanks are. "41 281 024 bytes" therefore gives 41281024 and stops at the "b", but two
    // separate numbers with only blanks between them would be joined into one.
    for (size_t i = at + key.size(); i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') digits.push_back(c);
        else if (!(c == ' ' && !digits.empty()) && !(digits.empty() && (c == ' ' || c == ':' || c == '\t' || c == '=')))
            break;
    }
    return digits.empty() ? 0 : std::stoull(digits);
}

// Returns the rest of the line after the first occurrence of key, trimmed of blanks at both ends
// and of a trailing carriage return. A missing key gives an empty string without a test failure.
// On a last line with no newline, end is npos and substr cuts the oversized count to what is left.
std::string textAfter(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    if (at == std::string::npos) return {};
    const size_t end = text.find('\n', at);
    std::string v = text.substr(at + key.size(), end - at - key.size());
    while (!v.empty() && (v.back() == ' ' || v.back() == '\r')) v.pop_back();
    while (!v.empty() && v.front() == ' ') v.erase(v.begin());
    return v;
}

// mdir's last line: "    41 281 024 bytes free".
u64 bytesFree(const std::string& mdir) {
    const size_t at = mdir.find("bytes free");
    // All bits set stands for "not found", because 0 would be a believable result for a full
    // volume.
    if (at == std::string::npos) return ~u64(0);
    // When the text has no earlier newline, rfind returns npos and adding 1 wraps to 0, the start
    // of the text.
    const size_t start = mdir.rfind('\n', at) + 1;
    std::string digits;
    for (size_t i = start; i < at; ++i)
        if (mdir[i] >= '0' && mdir[i] <= '9') digits.push_back(mdir[i]);
    return digits.empty() ? ~u64(0) : std::stoull(digits);
}

// The temporary stream is closed at the end of the statement, so the data is written out before a
// tool started next reads the file.
void writeHost(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

std::string readHostRange(const std::string& path, u64 offset, u64 count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(offset));
    // The string has its full length from the start, so a read past the end of the file leaves
    // zero bytes at the tail instead of a shorter result.
    std::string s(count, '\0');
    in.read(s.data(), std::streamsize(count));
    return s;
}

// The bytes of an image's 512-byte sectors that the extents name, in order.
std::string extentBytes(const std::string& image, const VolumeExtentList& list) {
    std::string bytes;
    for (size_t i = 0; i < list.size(); ++i) bytes += readHostRange(image, list[i].firstSector * 512, list[i].sectorCount * 512);
    return bytes;
}

void patchHost(const std::string& path, u64 offset, const void* data, size_t count) {
    // Opening for both reading and writing keeps the existing contents; opening for writing alone
    // would truncate the image.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(offset));
    f.write(static_cast<const char*>(data), std::streamsize(count));
}

std::string fileData(size_t n, char seed) {
    std::string s(n, '\0');
    // The 7 * i part repeats after 256 bytes, and i / 251 shifts it slowly, so neighbouring
    // sectors differ: byte 0 is seed, while byte 512 is seed + 2. A misplaced or swapped sector
    // then shows up in a comparison.
    for (size_t i = 0; i < n; ++i) s[i] = char(seed + i * 7 + i / 251);
    return s;
}

// The volume information of an image read through a device that counts writes.
struct Probed {
    Ref<VolumeInfo> info;
    // Sits between info and the image file, so a test can check afterwards that probing sent no
    // write request.
    Ref<CountingBlockDev> counter;
};

// The result's info may be null, so callers check it before use.
Probed probeImage(const std::string& image) {
    Probed p;
    Ref<BlockDev> file = FileBlockDev::open(image);
    EXPECT_TRUE(file) << image;
    p.counter = CountingBlockDev::create(file);
    p.info = VolumeInfo::create(p.counter);
    return p;
}

std::string fat32Image(const TempDir& dir, const std::string& label) {
    const std::string image = dir.file("fat32.img");
    // The size matters: 40 MiB in clusters of one 512-byte sector makes about 80000 clusters,
    // above the 65525 from which a FAT volume counts as FAT32. A much smaller image or larger
    // clusters would fall below that.
    EXPECT_TRUE(testkit::makeSparseFile(image, 40ull << 20));
    EXPECT_TRUE(testkit::makeFat(image, {.fatBits = 32, .clusterSectors = 1, .sectorSize = 0, .offset = 0, .size = 40ull << 20, .label = label}));
    return image;
}

// Clears the clean-shutdown bit of FAT entry 1 in every FAT copy.
void markFat32Dirty(const std::string& image) {
    const std::string boot = readHostRange(image, 0, 512);
    const u8* b = reinterpret_cast<const u8*>(boot.data());
    const u64 bytesPerSector = loadField(b, &FatBiosParams::bytesPerSector);
    const u64 reserved = loadField(b, &FatBiosParams::reservedSectors), fats = loadField(b, &FatBiosParams::fatCount);
    const u64 fatSize = loadField(b + fat::kBootTailAt, &Fat32BootTail::fatSize32);
    for (u64 copy = 0; copy < fats; ++copy) {
        // FAT32 entries take 4 bytes, so entry 1 starts 4 bytes into each copy. With 32 reserved
        // sectors of 512 bytes, for example, the first copy's entry is at 32 * 512 + 4 = 16388,
        // and the next copy's is fatSize sectors later.
        const u64 at = (reserved + copy * fatSize) * bytesPerSector + 4;
        u32 value = 0;
        const std::string entry = readHostRange(image, at, sizeof value);
        Mem::copy(&value, entry.data(), sizeof value);
        // The bit is set on a clean volume, so clearing it marks the volume dirty; the other bits
        // of the entry stay as they were.
        value &= ~fat::kFat32CleanShutdown;
        patchHost(image, at, &value, sizeof value);
    }
}

// The volume's byte offset of the first attribute of type wanted in the MFT record at
// recordAt (its first sector); 0 when there is none.
u64 attributeAt(const std::string& image, u64 recordAt, u32 wanted) {
    const std::string rec = readHostRange(image, recordAt, 512);
    const u8* r = reinterpret_cast<const u8*>(rec.data());
    // NTFS keeps an update sequence number in the last two bytes of each sector of a record, so
    // the bytes from 510 on are not attribute data. The bound also leaves room for the type and
    // length fields, 8 bytes together, before they are read.
    for (u32 at = loadField(r, &ntfs::MftRecordHeader::firstAttribute); at + 8 < 510;) {
        const u32 type = loadField(r + at, &ntfs::AttributeHeader::type);
        const u32 length = loadField(r + at, &ntfs::AttributeHeader::length);
        // A zero length would keep the loop on the same attribute forever, so it ends the walk
        // like the end marker does.
        if (type == ntfs::kAttrEnd || length == 0) break;
        if (type == wanted) return recordAt + at;
        at += length;
    }
    ADD_FAILURE() << "no attribute " << wanted;
    return 0;
}

// Declared ahead because markNtfsDirty calls it before its definition.
void markNtfsRecordDirty(const std::string& image, u64 recordAt);

// Sets the dirty flag of the NTFS volume's $VOLUME_INFORMATION (record 3, first sector).
void markNtfsDirty(const std::string& image) {
    const std::string boot = readHostRange(image, 0, 512);
    const u8* b = reinterpret_cast<const u8*>(boot.data());
    const u64 clusterBytes =
        u64(loadField(b, &NtfsBootSector::bytesPerSector)) * loadField(b, &NtfsBootSector::sectorsPerCluster);
    const s8 recordField = loadField(b, &NtfsBootSector::clustersPerRecord);
    // A negative field is a power of two in bytes, so -10 means 1 << 10 = 1024; a positive one
    // counts clusters.
    const u64 recordBytes = recordField < 0 ? 1ull << -recordField : recordField * clusterBytes;
    // The MFT mirror repeats the first records of the table, record 3 among them, so both copies
    // are marked and agree with each other. With 1024-byte records, record 3 starts 3072 bytes
    // into each.
    for (u64 table : {loadField(b, &NtfsBootSector::mftCluster), loadField(b, &NtfsBootSector::mftMirrorCluster)})
        markNtfsRecordDirty(image, table * clusterBytes + 3 * recordBytes);
}

// Sets the dirty flag in the volume information of the MFT record at recordAt.
void markNtfsRecordDirty(const std::string& image, u64 recordAt) {
    const std::string rec = readHostRange(image, recordAt, 512);
    const u8* r = reinterpret_cast<const u8*>(rec.data());
    for (u32 at = loadField(r, &ntfs::MftRecordHeader::firstAttribute); at + 8 < 510;) {
        const u32 type = loadField(r + at, &ntfs::AttributeHeader::type);
        const u32 length = loadField(r + at, &ntfs::AttributeHeader::length);
        if (type == ntfs::kAttrEnd || length == 0) break;
        if (type == ntfs::kAttrVolumeInformation) {
            // The value offset counts from the start of the attribute, so adding at makes it
            // relative to the record.
            const u32 valueAt = at + loadField(r + at, &ntfs::ResidentHeader::valueOffset);
            // The value must end before the sector's last two bytes, because the patch writes it
            // back as plain data and leaves the update sequence alone. A failed ASSERT returns
            // from the function, which is possible only because it returns void; attributeAt
            // returns a number and so uses ADD_FAILURE.
            ASSERT_LT(valueAt + sizeof(ntfs::VolumeInformationValue), 510u);
            u8 value[sizeof(ntfs::VolumeInformationValue)];
            Mem::copy(value, r + valueAt, sizeof value);
            const u16 flags = loadField(value, &ntfs::VolumeInformationValue::flags);
            // The flag is added to those already set, so the volume's other flags survive.
            storeField(value, &ntfs::VolumeInformationValue::flags, u16(flags | ntfs::kVolumeDirty));
            patchHost(image, recordAt + valueAt, value, sizeof value);
            return;
        }
        at += length;
    }
    FAIL() << "no volume information attribute in record 3";
}

// What a volume should show apart from its label and sizes; a test gives one per volume state and
// expectFaces compares it.
struct FacesCase {
    const char* name;
    u32 readStatus, writeStatus;
    bool dirty;
};

void expectFaces(VolumeInfo& info, const FacesCase& c) {
    EXPECT_EQ(sv(info.getFileSystemName()), c.name);
    EXPECT_EQ(info.getReadStatus(), c.readStatus);
    EXPECT_EQ(info.getWriteStatus(), c.writeStatus);
    EXPECT_EQ(info.isDirty(), c.dirty);
}

} // namespace

TEST(VolumeInfoTest, Fat32CleanAndDirtyMatchTheTools) {
    for (bool dirty : {false, true}) {
        SCOPED_TRACE(dirty ? "dirty" : "clean");
        TempDir dir;
        const std::string image = fat32Image(dir, "VOLF32");
        // 70000 bytes take 137 one-sector clusters, so the free count compared below is not simply
        // that of an empty volume.
        writeHost(dir.file("a.bin"), fileData(70000, 'a'));
        ASSERT_TRUE(testkit::fatCopyIn(image, 0, dir.file("a.bin"), "::/A.BIN"));
        if (dirty) markFat32Dirty(image);
        // Both tools run after the optional dirty mark, so they describe the same bytes the probe
        // reads.
        const std::string minfo = run({"minfo", "-i", image, "::"});
        const std::string mdir = run({"mdir", "-i", image, "::"});

        Probed p = probeImage(image);
        ASSERT_TRUE(p.info);
        // A dirty FAT volume remains readable: its write status alone goes to 1, and the label and
        // sizes below are still expected in full.
        expectFaces(*p.info, {"FAT32", 0, dirty ? 1u : 0u, dirty});
        // textAfter returns the rest of the line including the closing quote; the six characters
        // kept are the length of "VOLF32".
        EXPECT_EQ(sv(p.info->getLabel()), textAfter(minfo, "disk label=\"").substr(0, 6));
        EXPECT_EQ(p.info->getTotalBytes(), number(minfo, "big size:") * number(minfo, "sector size:"));
        EXPECT_EQ(p.info->getFreeBytes(), bytesFree(mdir)) << mdir;
        EXPECT_EQ(p.counter->writes().requests, 0u);
    }
}

TEST(VolumeInfoTest, NtfsCleanAndDirtyMatchTheTools) {
    for (bool dirty : {false, true}) {
        SCOPED_TRACE(dirty ? "dirty" : "clean");
        TempDir dir;
        const std::string image = dir.file("ntfs.img");
    ASSERT_TRUE(testkit::makeSparseFile(image, 8ull << 20));
        ASSERT_TRUE(testkit::makeNtfs(image, {.clusterSize = 4096, .sectorSize = 0, .offset = 0, .size = 8ull << 20, .label = "NVOL"}));
        if (dirty) markNtfsDirty(image);
        const testkit::CommandResult tool = testkit::runTool({"ntfsinfo", "-m", image});
        // The tool refuses a volume marked dirty: "Volume is scheduled for check".
        EXPECT_EQ(tool.ok(), !dirty) << tool.describe();
        if (dirty) {
            EXPECT_NE(tool.err.find("scheduled for check"), std::string::npos) << tool.describe();
        }
        const std::string& info = tool.out;
        // The snapshot is taken after ntfsinfo has run, so a change made by the tool cannot be
        // mistaken for one made by the probe.
        const std::string before = readHostRange(image, 0, 8ull << 20);

        Probed p = probeImage(image);
        ASSERT_TRUE(p.info);
        EXPECT_EQ(p.counter->writes().requests, 0u);
        // The counter sees only requests that pass through it; comparing the whole image also
        // catches a write that reached the file some other way.
        EXPECT_EQ(readHostRange(image, 0, 8ull << 20), before) << "the probe changed the volume";
        // A dirty NTFS volume is stricter than a dirty FAT one: reading is refused too, and label
        // and sizes stay empty. The loop moves on here because the tool printed no figures to
        // compare with.
        if (dirty) {
            expectFaces(*p.info, {"NTFS", 2, 2, true});
            EXPECT_EQ(sv(p.info->getLabel()), "");
            EXPECT_EQ(p.info->getTotalBytes(), 0u);
            EXPECT_EQ(p.info->getFreeBytes(), 0u);
            continue;
        }
        expectFaces(*p.info, {"NTFS", 0, 0, false});
        EXPECT_EQ(sv(p.info->getLabel()), textAfter(info, "Volume Name:"));
        const u64 cluster = number(info, "Cluster Size:");
        EXPECT_EQ(p.info->getTotalBytes(), number(info, "Volume Size in Clusters:") * cluster);
        EXPECT_EQ(p.info->getFreeBytes(), number(info, "Free Clusters:") * cluster);
    }
}

// Volumes the read-only analyzer opens while the read/write driver refuses to mount
// them: shown as not usable, as the backup, the listing and the boot-configuration patch
// (which all use the driver) would find them.
TEST(VolumeInfoTest, NtfsTheDriverRefusesIsShownUnusable) {
    struct Case {
        const char* what;
        // Where the damage goes: the volume's byte offset, given the MFT's.
        u64 (*where)(const std::string& image, u64 mftAt);
        std::vector<u8> bytes;
    } cases[] = {
        {"no $MFTMirr cluster in the boot sector", [](const std::string&, u64) -> u64 { return 56; },
         std::vector<u8>(8, 0)},
        // $Volume without its $VOLUME_NAME (the type of that attribute changed to an
        // unused one): the driver reads the label from it.
        {"no $VOLUME_NAME in $Volume",
         [](const std::string& image, u64 mftAt) { return attributeAt(image, mftAt + 3 * 1024, 0x60); }, {0x68}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string image = dir.file("ntfs.img");
        ASSERT_TRUE(testkit::makeSparseFile(image, 16ull << 20));
        ASSERT_TRUE(testkit::makeNtfs(image, {.clusterSize = 4096, .sectorSize = 0, .offset = 0, .size = 16ull << 20, .label = "REFUSED"}));
        const std::string boot = readHostRange(image, 0, 512);
        // 4096 is the cluster size the volume was made with above, so this turns the MFT's cluster
        // number into a byte offset.
        const u64 mftAt = loadField(boot.data(), &NtfsBootSector::mftCluster) * 4096;
        patchHost(image, c.where(image, mftAt), c.bytes.data(), c.bytes.size());
        Ref<BlockDev> file = FileBlockDev::open(image);
        // These two checks prove the premise before the probe runs: the damage must be mild enough
        // for the analyzer and bad enough for the driver. If either stopped holding, the statuses
        // expected below would test something else.
        ASSERT_TRUE(NTFSFileSystem::open(file)) << "the analyzer opens the volume";
        Ref<NTFSFileSys> driver(new NTFSFileSys(StorageWrapper::create(file, false)));
        ASSERT_FALSE(driver->ensureMounted()) << "the driver refuses it";

        Probed p = probeImage(image);
        ASSERT_TRUE(p.info);
        // The file-system name is still recognized, and the volume is not reported dirty; only the
        // two statuses tell that it cannot be used.
        expectFaces(*p.info, {"NTFS", 3, 3, false});
        u32 status = 0;
        EXPECT_FALSE(p.info->findFiles(str("*"), &status));
        EXPECT_EQ(status, 1u);
        EXPECT_EQ(p.counter->writes().requests, 0u);
    }
}

// Covers volumes that are recognized or measured but offer no file access, so both statuses are 3
// while the label and sizes are still filled in where the file system has them.
TEST(VolumeInfoTest, Ext3WithLabelAndRawAreProbedOnly) {
    TempDir dir;
    const std::string image = dir.file("ext3.img");
    ASSERT_TRUE(testkit::makeSparseFile(image, 8ull << 20));
    ASSERT_TRUE(testkit::makeExt(image, {.type = "ext3", .blockSize = 1024, .fillDir = "", .offset = 0, .size = 8ull << 20, .label = "extvol"}));
    const std::string sb = run({"dumpe2fs", "-h", image});
    Probed p = probeImage(image);
    ASSERT_TRUE(p.info);
    expectFaces(*p.info, {"Ext3", 3, 3, false});
    EXPECT_EQ(sv(p.info->getLabel()), textAfter(sb, "Filesystem volume name:"));
    const u64 block = number(sb, "Block size:");
    EXPECT_EQ(p.info->getTotalBytes(), number(sb, "Block count:") * block);
    EXPECT_EQ(p.info->getFreeBytes(), number(sb, "Free blocks:") * block);
    u32 status = 0;
    EXPECT_FALSE(p.info->findFiles(str("*"), &status));
    EXPECT_EQ(status, 1u);
    // The two patterns fail at different places in VolumeInfoBase. "*" has an element, so walk
    // tries to list the root and ends with status 1. An empty pattern has none, so walk passes the
    // root straight to visit, where describe answers Unsearchable and the status is 3.
    EXPECT_FALSE(p.info->findFiles(str(""), &status));
    EXPECT_EQ(status, 3u);

    const std::string raw = dir.file("raw.img");
    // A sparse file reads as zeros, so no file system is found. The information object exists all
    // the same, with an empty name and the size of the device as its total.
    ASSERT_TRUE(testkit::makeSparseFile(raw, 1 << 20));
    Probed r = probeImage(raw);
    ASSERT_TRUE(r.info);
    expectFaces(*r.info, {"", 3, 3, false});
    EXPECT_EQ(r.info->getTotalBytes(), 1u << 20);
    EXPECT_EQ(r.counter->writes().requests + p.counter->writes().requests, 0u);
}

TEST(VolumeInfoTest, FindFilesListsTheSectorsOfMatchingFatFiles) {
    TempDir dir;
    const std::string image = fat32Image(dir, "FIND");
    struct Placed {
        const char* path;
        size_t size;
        bool matches;
    };
    const Placed files[] = {
        {"::/ONE/X.IMG", 5000, true},      {"::/ONE/NOTE.TXT", 700, false},  {"::/TWO/y.img", 1300, true},
        {"::/TOP.IMG", 900, false},        {"::/TWO/DEEP/Z.IMG", 800, false}, {"::/TWO/empty.img", 0, true},
    };
    for (const char* d : {"::/ONE", "::/TWO", "::/TWO/DEEP"}) ASSERT_TRUE(testkit::fatMkdir(image, 0, d));
    std::string expected;
    char seed = 'A';
    for (const Placed& f : files) {
        // Each file gets its own seed, 'A' plus its index, so one file's data cannot pass for
        // another's. The check further down rebuilds the same data from the index.
        const std::string data = fileData(f.size, seed++);
        writeHost(dir.file("in"), data);
        ASSERT_TRUE(testkit::fatCopyIn(image, 0, dir.file("in"), f.path));
        if (f.matches) expected += data;
    }
    Probed p = probeImage(image);
    ASSERT_TRUE(p.info);
    // Starts at a value the search is not expected to return, so the check for 0 shows that
    // findFiles stored a status.
    u32 status = 9;
    Ref<VolumeExtentList> list = p.info->findFiles(str("*/*.img"), &status);
    ASSERT_TRUE(list);
    EXPECT_EQ(status, 0u);
    // Each file starts on a cluster of its own (one sector here): its bytes lead the sectors.
    const std::string found = extentBytes(image, *list);
    // Each file's data is looked for anywhere in the extents, so the check does not depend on the
    // order in which directories are listed.
    for (const Placed& f : files) {
        if (!f.matches || f.size == 0) continue;
        const std::string data = fileData(f.size, char('A' + (&f - files)));
        EXPECT_NE(found.find(data), std::string::npos) << f.path;
    }
    u64 sectors = 0;
    for (size_t i = 0; i < list->size(); ++i) sectors += (*list)[i].sectorCount;
    // 5000 bytes need 10 sectors and 1300 need 3, so 13 in all. The exact sum shows that the files
    // that do not match, and the empty one, added no sectors.
    EXPECT_EQ(sectors, (5000 + 511) / 512 + (1300 + 511) / 512);

    // A directory match takes everything below it; a missing element fails the search.
    ASSERT_TRUE(p.info->findFiles(str("two"), &status));
    EXPECT_EQ(status, 0u);
    // These end with an empty list and status 0, not with a failure, since walk just skips names
    // that do not fit. NONE matches no name, TOP.IMG is a file where a directory is needed, and
    // the last pattern asks for a level below DEEP, which holds only a file.
    for (const char* none : {"NONE/*", "TOP.IMG/*", "*/*/*/*.img"}) {
        list = p.info->findFiles(str(none), &status);
        ASSERT_TRUE(list) << none;
        EXPECT_EQ(list->size(), 0u) << none;
        EXPECT_EQ(status, 0u) << none;
    }
}

TEST(VolumeInfoTest, NtfsFindFilesMatchesWhatNtfscatReads) {
    TempDir dir;
    const std::string image = dir.file("ntfs.img");
    ASSERT_TRUE(testkit::makeSparseFile(image, 8ull << 20));
    ASSERT_TRUE(testkit::makeNtfs(image, {.clusterSize = 4096, .sectorSize = 0, .offset = 0, .size = 8ull << 20, .label = ""}));
    // 20000 bytes are too many to be stored inside the file's MFT record, so the data lies in
    // clusters that extents can name.
    const std::string data = fileData(20000, 'n');
    writeHost(dir.file("in"), data);
    run({"ntfscp", "-f", image, dir.file("in"), "/disk.img"});
    // Holds the same bytes as disk.img, so only the size check below can reveal that it was
    // matched by mistake.
    run({"ntfscp", "-f", image, dir.file("in"), "/other.txt"});
    Probed p = probeImage(image);
    ASSERT_TRUE(p.info);
    u32 status = 9;
    // The upper-case ending has to match the lower-case file name.
    Ref<VolumeExtentList> list = p.info->findFiles(str("*.IMG"), &status);
    ASSERT_TRUE(list);
    EXPECT_EQ(status, 0u);
    const std::string found = extentBytes(image, *list);
    const std::string cat = run({"ntfscat", image, "/disk.img"});
    ASSERT_EQ(cat.size(), data.size());
    // 20000 bytes fill 40 sectors, 20480 bytes; a second matched file would double that. The
    // comparison below covers only the first 20000 bytes, because the rest of the last sector is
    // not file data.
    EXPECT_EQ(found.size(), (data.size() + 511) / 512 * 512);
    EXPECT_TRUE(found.compare(0, cat.size(), cat) == 0) << "the extents hold other bytes than ntfscat reads";
}

TEST(VolumeInfoTest, ByteRangesBecomeWholeDeviceSectors) {
    struct Case {
        u64 offset, length;
        u32 sectorSize;
        u64 first, count;
    } cases[] = {
        {0, 512, 512, 0, 1},       {0, 513, 512, 0, 2},      {4096, 100, 512, 8, 1},
        {600, 100, 512, 1, 1}  ,    {1000, 30, 512, 1, 2},    {8192, 4096, 4096, 2, 1},
        {0, 0, 512, 0, 0},         {1ull << 40, 1, 512, (1ull << 40) / 512, 1},
    };
    for (const Case& c : cases) {
        Ref<VolumeExtentList> list = VolumeExtentList::create();
        VolumeInfoBase::addByteRange(*list, c.offset, c.length, c.sectorSize);
        SCOPED_TRACE(c.offset);
        if (c.count == 0) {
            EXPECT_EQ(list->size(), 0u);
            continue;
        }
        ASSERT_EQ(list->size(), 1u);
        EXPECT_EQ((*list)[0].firstSector, c.first);
        EXPECT_EQ((*list)[0].sectorCount, c.count);
    }
    Ref<VolumeExtentList> list = VolumeExtentList::create();
    // The first range covers sectors 0 and 1 and the second is sector 2, so they merge into one
    // extent of three sectors. The third is sector 8, which leaves a gap and starts a new extent.
    VolumeInfoBase::addByteRange(*list, 0, 1024, 512);
    VolumeInfoBase::addByteRange(*list, 1024, 512, 512);
    VolumeInfoBase::addByteRange(*list, 4096, 512, 512);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].sectorCount, 3u);
    EXPECT_EQ((*list)[1].firstSector, 8u);
}

namespace {
// Runs given as {first cluster, clusters, sparse}, walked as the driver's cursor walks them.
class ListedRuns : public RunCursor {
public:
    struct Run {
        u64 first, count;
        bool sparse;
    };
    ListedRuns(std::vector<Run> runs, u64 clusterBytes) : runs_(std::move(runs)), clusterBytes_(clusterBytes) {}
    // Byte position of the current run within the file: the sum of the runs before it, sparse ones
    // included, since a hole takes up file space even though it has no clusters. Like the other
    // getters, it needs a successful next() first.
    u64 offset() override {
        u64 at = 0;
        for (size_t i = 0; i < index_; ++i) at += runs_[i].count * clusterBytes_;
        return at;
    }
    u64 position() override { return runs_[index_].first * clusterBytes_; }
    u64 length() override { return runs_[index_].count * clusterBytes_; }
    u32 isEmpty() override { return runs_[index_].sparse ? 1 : 0; }
    // The index starts at the largest size_t, so the first call wraps it to 0 and selects the
    // first run. The step argument is ignored, and the walk ends when the index reaches the number
    // of runs.
    bool next(u32) override { return ++index_ < runs_.size(); }
    // Goes back to before the first run, so next() must be called again before a run is read.
    void reset() override { index_ = ~size_t(0); }

private:
    std::vector<Run> runs_;
    u64 clusterBytes_;
    size_t index_ = ~size_t(0);
};
} // namespace

TEST(VolumeInfoTest, NtfsRunsSkipSparsePartsAndStopAtTheDataSize) {
    using R = ListedRuns::Run;
    struct Case {
        const char* what;
        std::vector<R> runs;
        u64 dataSize;
        std::vector<VolumeExtent> expected;
    } cases[] = {
        {"plain", {{100, 2, false}}, 8192, {{800, 16}}},
        {"partial last sector", {{100, 2, false}}, 5000, {{800, 10}}},
        {"sparse middle", {{100, 1, false}, {0, 3, true}, {300, 1, false}}, 5 * 4096, {{800, 8}, {2400, 8}}},
        {"sparse only", {{0, 4, true}}, 4 * 4096, {}},
        {"adjacent runs merge", {{100, 1, false}, {101, 1, false}}, 8192, {{800, 16}}},
        {"runs past the data size", {{100, 1, false}, {500, 9, false}}, 4096, {{800, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<VolumeExtentList> list = VolumeExtentList::create();
        ListedRuns runs(c.runs, 4096);
        NTFSVolumeInfo::addRunExtents(*list, runs, c.dataSize, 512);
        // An ASSERT, because the loop below indexes the list by the expected count.
        ASSERT_EQ(list->size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ((*list)[i].firstSector, c.expected[i].firstSector);
            EXPECT_EQ((*list)[i].sectorCount, c.expected[i].sectorCount);
        }
    }
}

namespace {
// A device whose reads wait until released.
class HangingBlockDev : public ForwardingBlockDev {
public:
    explicit HangingBlockDev(Ref<BlockDev> inner) : ForwardingBlockDev(std::move(inner)), gate_(Sem::create()) {}
    u32 read(u64 lba, u32 count, void* dst) override {
        // The token taken is put back at once, so a single release() opens the gate for this read
        // and those that follow; without the post, the next read would wait again.
        gate_->wait();
        gate_->post();
        return ForwardingBlockDev::read(lba, count, dst);
    }
    // Gated like read(), so the device hangs whichever of the two read calls is used.
    u32 readToBuffer(u64 lba, u32 count, u32 offset) override {
        gate_->wait();
        gate_->post();
        return ForwardingBlockDev::readToBuffer(lba, count, offset);
    }
    void release() { gate_->post(); }

private:
    Ref<Sem> gate_;
};
} // namespace

TEST(VolumeInfoTest, HangingDeviceGivesNullAndTheLateThreadKeepsItsDevice) {
    TempDir dir;
    const std::string image = fat32Image(dir, "LATE");
    Ref<HangingBlockDev> dev = makeRef<HangingBlockDev>(FileBlockDev::open(image));
    // A weak reference sees whether the device still exists without keeping it alive itself.
    WeakRef<HangingBlockDev> watch(dev);
    const u32 threadsBefore = Thd::liveCount();
    EXPECT_FALSE(VolumeInfo::createWithin(dev, 200));
    // The test gives up its own reference next but still has to open the gate. The plain pointer
    // stays valid only as long as the waiting thread holds the device, so it is not used after
    // release().
    HangingBlockDev* raw = dev.get();
    dev = nullptr;
    EXPECT_TRUE(watch.lock()) << "the waiting thread still holds the device";
    raw->release();
    // The late thread finishes at its own pace, so the loop polls until both the device and the
    // extra thread are gone, and gives up after 500 rounds so that a leak fails the test instead
    // of hanging it.
    for (int i = 0; i < 500 && (watch.lock() || Thd::liveCount() > threadsBefore); ++i) Thd::sleep(10);
    EXPECT_FALSE(watch.lock()) << "the late thread let go of the device";
    // Compared with the count taken at the start, as other threads may be running; fewer is
    // accepted because one of those may have ended meanwhile.
    EXPECT_LE(Thd::liveCount(), threadsBefore);
}

// A partition listing while a task logs: the task's lines still reach its own log.
TEST(VolumeInfoTest, CreationKeepsTheLogOfARunningTask) {
    TempDir dir;
    const std::string image = fat32Image(dir, "SHARED");
    Ref<CaptureStrm> taskLog = CaptureStrm::create();
    ASSERT_TRUE(Logger::setOutput(0, taskLog));
    // The probe's result is a temporary, so the volume information has been both created and
    // released before the task logs its line.
    EXPECT_TRUE(probeImage(image).info);
    Logger::line(kLogError, "task line after the listing");
    // The normal output is restored before the check, so log lines written from here on no longer
    // go to the capture.
    Logger::setOutput(0, Debug::out());
    EXPECT_NE(taskLog->text().find("task line after the listing"), std::string::npos) << taskLog->text();
}

TEST(VolumeInfoTest, InstalledProbeFillsThePartitionFacts) {
    TempDir dir;
    const std::string image = fat32Image(dir, "FACTS");
    markFat32Dirty(image);
    Ref<BlockDev> dev = FileBlockDev::open(image);
    VolumeFacts facts;
    // Without an installed probe the call reports failure, which shows that the facts checked
    // below come from the probe installed next.
    EXPECT_FALSE(VolumeProbe::probe(dev, facts));
    installVolumeInfoProbe();
    ASSERT_TRUE(VolumeProbe::probe(dev, facts));
    // The probe is shared by the whole process, so it is removed again for the tests that run
    // after this one.
    VolumeProbe::install(nullptr);
    EXPECT_EQ(sv(facts.fileSystemName), "FAT32");
    EXPECT_EQ(sv(facts.label), "FACTS");
    EXPECT_TRUE(facts.dirty);
    // The same pair as for a dirty FAT32 volume probed directly: readable, with write status 1.
    EXPECT_EQ(facts.readStatus, 0u);
    EXPECT_EQ(facts.writeStatus, 1u);
    EXPECT_EQ(facts.freeBytes, bytesFree(run({"mdir", "-i", image, "::"})));
}

TEST(VolumeInfoTest, DamagedFreeCountNeverExceedsTheVolume) {
    // An ext superblock whose free-block count is above its block count.
    std::ifstream in(std::string(QUENDA_SOURCE_DIR) + "/filesystems/volinfo/tests/inputs/ext-free-above-total.bin",
                     std::ios::binary);
    ASSERT_TRUE(in);
    // Stream buffer iterators take the raw bytes; formatted stream iterators would skip those that
    // look like white space.
    const std::vector<u8> bytes(std::istreambuf_iterator<char>(in), {});
    Ref<FuzzDevice> dev = FuzzDevice::create(bytes.data(), bytes.size());
    ASSERT_TRUE(dev);
    Ref<VolumeInfo> info = VolumeInfo::createFromDevice(SubRangeDevice::create(dev, false, 0, SubRangeDevice::kAll));
    ASSERT_TRUE(info);
    // Only the family name is compared, so the check does not depend on which ext version the
    // damaged superblock is taken for.
    EXPECT_EQ(sv(info->getFileSystemName()).substr(0, 3), "Ext");
    EXPECT_LE(info->getFreeBytes(), info->getTotalBytes());
}
