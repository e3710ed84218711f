/*
 * Builds partitioned and formatted disk images and reads them back, as the common base of the
 * fix-up tests. A test makes an image with buildDisk, opens it as a block device and wraps that in
 * a medium for the whole disk or one partition, which it hands to the code under test. The results
 * are then read from the image file by path, either as raw bytes or through the output of outside
 * tools. Positions and sizes are in 512-byte sectors unless a parameter is named offset, which is
 * in bytes.
 */
#pragma once
// Disk images for the fix-up tests, made with the real tools, and the reads of their
// results with the real tools and byte by byte.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "disk/Medium.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"

namespace mbrtest {

enum class Fs { kNone, kFat12, kFat16, kFat32, kNtfs, kExt2, kExt4 };

struct Volume {
    unsigned long long start;  // sectors
    unsigned long long size;   // sectors
    Fs fs;
};

inline unsigned long long bytes(unsigned long long sectors) { return sectors * 512; }

// A sparse image of the given size with the sfdisk script applied and each volume
// formatted in its region.
inline bool buildDisk(const std::string& path, unsigned long long sectors, const std::string& script,
                      const std::vector<Volume>& volumes) {
    if (!testkit::makeSparseFile(path, bytes(sectors))) return false;
    // An empty script leaves the image without a partition table, which allows a volume that
    // starts at sector 0.
    if (!script.empty() && !testkit::sfdiskApply(path, script)) return false;
    for (const Volume& v : volumes) {
        bool ok = true;
        switch (v.fs) {
        // The region stays unformatted, for partitions that should hold no volume.
        case Fs::kNone: break;
        case Fs::kFat12:
        case Fs::kFat16:
        case Fs::kFat32: {
            testkit::FatOptions o;
            o.fatBits = v.fs == Fs::kFat12 ? 12 : v.fs == Fs::kFat16 ? 16 : 32;
            // One-sector clusters give a small image enough clusters for FAT32, which needs at
            // least 65525: 71680 sectors still leave about 70500 after two FATs.
            o.clusterSectors = 1;
            o.offset = bytes(v.start);
            o.size = bytes(v.size);
            ok = testkit::makeFat(path, o);
            break;
        }
        case Fs::kNtfs: {
            testkit::NtfsOptions o;
            o.offset = bytes(v.start);
            o.size = bytes(v.size);
            ok = testkit::makeNtfs(path, o);
            break;
        }
        case Fs::kExt2:
        case Fs::kExt4: {
            testkit::ExtOptions o;
            o.type = v.fs == Fs::kExt2 ? "ext2" : "ext4";
            o.offset = bytes(v.start);
            o.size = bytes(v.size);
            ok = testkit::makeExt(path, o);
            break;
        }
        }
        // The first failure ends the build and leaves a partly formatted image, so callers must
        // assert the result.
        if (!ok) return false;
    }
    return true;
}

inline Ref<BlockDev> openImage(const std::string& path) {
    Ref<FileBlockDev> dev = FileBlockDev::open(path);
    // EXPECT is used because ASSERT cannot stand in a function that returns a value; after a
    // failure the null reference is still returned.
    EXPECT_TRUE(dev) << path;
    return dev;
}

inline Ref<Medium> wholeDisk(Ref<BlockDev> dev) { return Medium::create(std::move(dev), Medium::kWholeDevice, str("disk")); }
inline Ref<Medium> partitionOf(Ref<BlockDev> dev, unsigned long long start) {
    return Medium::create(std::move(dev), start, str("partition"));
}

inline std::vector<unsigned char> readBytes(const std::string& path, unsigned long long offset, size_t n) {
    // The buffer starts zeroed, so bytes beyond the end of the file, or of a file that did not
    // open, read as zero.
    std::vector<unsigned char> b(n, 0);
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(offset));
    in.read(reinterpret_cast<char*>(b.data()), std::streamsize(n));
    return b;
}

inline void writeBytes(const std::string& path, unsigned long long offset, const std::vector<unsigned char>& b) {
    // Opening for both input and output keeps the rest of the image; output alone would truncate
    // it. The file must already exist.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(offset));
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline std::vector<unsigned char> sector(const std::string& path, unsigned long long lba) { return readBytes(path, bytes(lba), 512); }

inline unsigned le32At(const std::vector<unsigned char>& b, size_t at) {
    // The top byte is made unsigned before the shift, since 0x80 or more shifted by 24 does not
    // fit a signed int. The caller ensures that at + 3 is inside the buffer.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | unsigned(b[at + 3]) << 24;
}
inline unsigned le16At(const std::vector<unsigned char>& b, size_t at) { return b[at] | b[at + 1] << 8; }

// Output of a tool that must succeed.
inline std::string toolOut(const std::vector<std::string>& argv) {
    const testkit::CommandResult r = testkit::runTool(argv);
    EXPECT_TRUE(r.ok()) << r.describe();
    return r.out;
}

// sfdisk --disk-id as a number.
inline unsigned long diskId(const std::string& path) { return std::stoul(toolOut({"sfdisk", "--disk-id", path}), nullptr, 16); }

// sfdisk -d without its label-id and device lines: the partitions alone.
inline std::string partitionsDump(const std::string& path) {
    const std::string dump = toolOut({"sfdisk", "-d", path});
    std::string kept, line;
    std::istringstream in(dump);
    while (std::getline(in, line))
        if (line.find("label-id") == std::string::npos && line.find("device:") == std::string::npos) kept += line + "\n";
    return kept;
}

// One value of blkid -p for the volume at offset (bytes).
inline std::string blkidValue(const std::string& path, unsigned long long offset, const std::string& tag) {
    // The exit code is not checked here, so a tag that blkid does not find gives an empty string.
    const testkit::CommandResult r =
        testkit::runTool({"blkid", "-p", "-O", std::to_string(offset), "-o", "value", "-s", tag, path});
    std::string v = r.out;
    while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.pop_back();
    return v;
}

// The packed CHS bytes {head, sector|cyl-high, cyl-low} of lba for a geometry.
inline std::vector<unsigned char> chsBytes(unsigned long long lba, unsigned heads, unsigned sectors) {
    // For sector 2048 with 255 heads and 63 sectors, the cylinder is 0, the head 32 and the sector
    // 33, giving bytes 0x20, 0x21, 0x00. Neither heads nor sectors may be zero.
    unsigned long long c = lba / (heads * sectors);
    unsigned h = unsigned((lba / sectors) % heads), s = unsigned(lba % sectors + 1);
    // Ten bits hold the cylinder, so anything past 1023 becomes the last address of the geometry:
    // 254, 0xFF, 0xFF for 255 heads and 63 sectors.
    if (c > 1023) c = 1023, h = heads - 1, s = sectors;
    return {static_cast<unsigned char>(h), static_cast<unsigned char>((s & 0x3F) | ((c >> 2) & 0xC0)),
            static_cast<unsigned char>(c & 0xFF)};
}

}  // namespace mbrtest
