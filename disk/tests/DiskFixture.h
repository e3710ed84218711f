#pragma once
// Shared helpers of the disk model's tests: images made with sfdisk, what sfdisk reads
// back, devices over images, and hand-made partition tables in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "disk/Disk.h"
#include "disk/Partition.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/blockdev/MemoryBlockDev.h"
#include "runtime/core/Mem.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"

namespace disktest {

// One partition as sfdisk lists it.
struct ToolPartition {
    u64 start = 0;
    u64 size = 0;
    u32 type = 0;
    bool bootable = false;
    bool operator==(const ToolPartition&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const ToolPartition& p) {
    return os << "{start " << p.start << ", size " << p.size << ", type " << std::hex << p.type << std::dec
              << (p.bootable ? ", boot}" : "}");
}

inline bool isExtendedType(u32 type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// The number after the first `key` at or after from in text (0 when absent), and the
// text up to the end of that line.
inline u64 numberAfter(const std::string& text, const std::string& key, size_t from, size_t to, bool hex = false) {
    const size_t at = text.find(key, from);
    if (at == std::string::npos || at >= to) return 0;
    size_t i = at + key.size();
    while (i < to && (text[i] == ' ' || text[i] == '"')) ++i;
    return std::strtoull(text.c_str() + i, nullptr, hex ? 16 : 10);
}

// The partitions of `sfdisk -J`, in its order.
inline std::vector<ToolPartition> toolPartitionsJson(const std::string& image) {
    const testkit::CommandResult r = testkit::sfdiskJson(image);
    EXPECT_TRUE(r.ok()) << r.describe();
    std::vector<ToolPartition> out;
    for (size_t at = r.out.find("\"node\""); at != std::string::npos; at = r.out.find("\"node\"", at + 1)) {
        const size_t end = std::min(r.out.find('}', at), r.out.size());
        ToolPartition p;
        p.start = numberAfter(r.out, "\"start\":", at, end);
        p.size = numberAfter(r.out, "\"size\":", at, end);
        p.type = static_cast<u32>(numberAfter(r.out, "\"type\":", at, end, true));
        p.bootable = r.out.substr(at, end - at).find("\"bootable\": true") != std::string::npos;
        out.push_back(p);
    }
    return out;
}

// The partitions of `sfdisk -d`, in its order.
inline std::vector<ToolPartition> toolPartitionsDump(const std::string& image) {
    const testkit::CommandResult r = testkit::sfdiskDump(image);
    EXPECT_TRUE(r.ok()) << r.describe();
    std::vector<ToolPartition> out;
    for (size_t at = r.out.find("start="); at != std::string::npos; at = r.out.find("start=", at + 1)) {
        const size_t end = std::min(r.out.find('\n', at), r.out.size());
        ToolPartition p;
        p.start = numberAfter(r.out, "start=", at, end);
        p.size = numberAfter(r.out, "size=", at, end);
        p.type = static_cast<u32>(numberAfter(r.out, "type=", at, end, true));
        p.bootable = r.out.substr(at, end - at).find("bootable") != std::string::npos;
        out.push_back(p);
    }
    return out;
}

// `sfdisk -V` accepts the table.
inline void expectToolFindsTableValid(const std::string& image) {
    const testkit::CommandResult r = testkit::runTool({"sfdisk", "-V", image});
    EXPECT_TRUE(r.ok()) << r.describe() << "\n" << r.out;
}

// What our model lists, in sfdisk's terms (pseudo entries left out).
inline std::vector<ToolPartition> modelPartitions(const Ref<Disk>& disk, bool withExtended) {
    std::vector<ToolPartition> out;
    for (u32 i = 0; i < disk->partitionCount(); ++i) {
        const Ref<Partition> p = disk->partition(i);
        if (p->isPseudo() || (p->isExtended() && !withExtended)) continue;
        const PartitionTableEntry e = p->entry();
        out.push_back(ToolPartition{e.startLba, e.sectorCount, e.type, e.bootIndicator == 0x80});
    }
    return out;
}

inline std::vector<ToolPartition> withoutExtended(std::vector<ToolPartition> v, bool keepExtended) {
    if (keepExtended) return v;
    std::erase_if(v, [](const ToolPartition& p) { return isExtendedType(p.type); });
    return v;
}

// The geometry sfdisk assumes for an image file, answered by our IDE devices too.
inline constexpr u32 kToolHeads = 255;
inline constexpr u32 kToolSectorsPerTrack = 63;

inline void setIdeIdentity(BackendBlockDev& dev, u32 heads = kToolHeads, u32 spt = kToolSectorsPerTrack) {
    BlockDevIdentity id;
    id.ideDisk = true;
    id.heads = heads;
    id.sectorsPerTrack = spt;
    id.model = str("Test Disk");
    dev.setIdentity(id);
}

// Tables the tool tests share, for an image of kImageSectors sectors: three primaries
// (the first bootable), and a primary with an extended partition holding three logicals.
inline constexpr u64 kImageSectors = 65536;

inline constexpr const char* kPrimaries =
    "label: dos\n"
    "start=2048, size=20480, type=83, bootable\n"
    "start=22528, size=10240, type=7\n"
    "start=40960, size=8192, type=c\n";

inline constexpr const char* kLogicals =
    "label: dos\n"
    "start=2048, size=8192, type=83, bootable\n"
    "start=10240, size=40960, type=5\n"
    "start=12288, size=8192, type=83\n"
    "start=22528, size=8192, type=82\n"
    "start=34816, size=8192, type=7\n";

// An image file in a temporary folder.
class ImageFile {
public:
    explicit ImageFile(u64 sectors) : path_(dir_.file("disk.img")), sectors_(sectors) {
        EXPECT_TRUE(testkit::makeSparseFile(path_, sectors * 512));
    }
    // The image partitioned by an sfdisk script; a failure fails the running test.
    ImageFile(u64 sectors, const std::string& script) : ImageFile(sectors) { EXPECT_TRUE(partition(script)); }
    const std::string& path() const { return path_; }
    u64 sectors() const { return sectors_; }
    bool partition(const std::string& script) { return testkit::sfdiskApply(path_, script); }
    // An IDE device over the file with the geometry sfdisk assumes.
    Ref<FileBlockDev> device() const {
        Ref<FileBlockDev> dev = FileBlockDev::open(path_);
        if (dev) setIdeIdentity(*dev);
        return dev;
    }
    Ref<Disk> disk() const { return Disk::create(device(), str("IDE0")); }
    void patch(u64 offset, const std::vector<u8>& bytes) const {
        Ref<FileBlockDev> dev = FileBlockDev::open(path_);
        ASSERT_TRUE(dev);
        std::vector<u8> sector(512);
        const u64 lba = offset / 512;
        ASSERT_EQ(dev->read(lba, 1, sector.data()), 1u);
        Mem::copy(sector.data() + offset % 512, bytes.data(), bytes.size());
        ASSERT_EQ(dev->write(lba, 1, sector.data()), 1u);
    }
    std::vector<u8> readSector(u64 lba) const {
        Ref<FileBlockDev> dev = FileBlockDev::open(path_);
        std::vector<u8> sector(512);
        EXPECT_TRUE(dev && dev->read(lba, 1, sector.data()) == 1u) << path_;
        return sector;
    }

private:
    testkit::TempDir dir_;
    std::string path_;
    u64 sectors_;
};

// A hand-made table sector.
struct TableBuilder {
    PartitionTableSector t{};
    TableBuilder() { t.signature = PartitionTableSector::kSignature; }
    TableBuilder& entry(u32 slot, u8 type, u32 start, u32 count, u8 boot = 0) {
        PartitionTableEntry& e = t.entries[slot];
        e.bootIndicator = boot;
        e.type = type;
        e.startLba = start;
        e.sectorCount = count;
        // LBA-only markers: no CHS check applies.
        e.startChs[0] = e.startChs[1] = e.startChs[2] = 0xFF;
        e.endChs[0] = e.endChs[1] = e.endChs[2] = 0xFF;
        return *this;
    }
    TableBuilder& noSignature() {
        t.signature = 0;
        return *this;
    }
    void writeTo(BlockDev& dev, u64 lba) const {
        std::vector<u8> sector(dev.sectorSize());
        Mem::copy(sector.data(), &t, sizeof t);
        ASSERT_EQ(dev.write(lba, 1, sector.data()), 1u);
    }
};

inline Ref<MemoryBlockDev> memoryDisk(u64 sectors) { return MemoryBlockDev::create(sectors); }

}  // namespace disktest
