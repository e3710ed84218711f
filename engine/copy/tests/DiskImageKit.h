#pragma once
// A small partitioned disk image made with the real tools: a bootable FAT16 primary, an
// NTFS primary and an ext3 logical partition behind an extended one, each holding a few
// files, with free space between and after the partitions.
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/HostFiles.h"
#include "runtime/testkit/TempDir.h"

namespace copytest {

struct DiskLayout {
    static constexpr u64 kSectors = 69632;
    static constexpr u64 kFatStart = 2048, kFatSize = 24576;
    static constexpr u64 kNtfsStart = 28672, kNtfsSize = 16384;
    static constexpr u64 kExtendedStart = 47104, kExtendedSize = 20480;
    static constexpr u64 kExtStart = 49152, kExtSize = 16384;
    static u64 bytes(u64 sectors) { return sectors * 512; }
};

inline void writeRandomFile(const std::string& path, size_t bytes, unsigned seed) {
    std::mt19937 rng(seed);
    std::string data(bytes, '\0');
    for (char& c : data) c = char(rng());
    std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
}

using testkit::readFile;

// Builds the image at path; the files put into each volume lie in dir as
// fat1.bin, fat2.bin, ntfs.bin and ext/ext.bin.
inline bool buildDiskImage(const testkit::TempDir& dir, const std::string& path) {
    using L = DiskLayout;
    if (!testkit::makeSparseFile(path, L::bytes(L::kSectors))) return false;
    const std::string script =
        "label: dos\n"
        "start=2048, size=24576, type=6, bootable\n"
        "start=28672, size=16384, type=7\n"
        "start=47104, size=20480, type=5\n"
        "start=49152, size=16384, type=83\n";
    if (!testkit::sfdiskApply(path, script)) return false;
    writeRandomFile(dir.file("fat1.bin"), 300000, 1);
    writeRandomFile(dir.file("fat2.bin"), 1500000, 2);
    writeRandomFile(dir.file("ntfs.bin"), 700000, 3);
    const std::string extDir = dir.file("ext");
    if (!testkit::runCommand({"mkdir", "-p", extDir}).ok()) return false;
    writeRandomFile(extDir + "/ext.bin", 900000, 4);
    testkit::FatOptions fat;
    fat.fatBits = 16;
    fat.offset = L::bytes(L::kFatStart);
    fat.size = L::bytes(L::kFatSize);
    fat.label = "COPYFAT";
    if (!testkit::makeFat(path, fat) || !testkit::fatCopyIn(path, fat.offset, dir.file("fat1.bin"), "::/FAT1.BIN") ||
        !testkit::fatCopyIn(path, fat.offset, dir.file("fat2.bin"), "::/FAT2.BIN"))
        return false;
    testkit::NtfsOptions ntfs;
    ntfs.offset = L::bytes(L::kNtfsStart);
    ntfs.size = L::bytes(L::kNtfsSize);
    if (!testkit::makeNtfs(path, ntfs)) return false;
    const std::string vol = dir.file("ntfs.vol");
    if (!testkit::extractRegion(path, ntfs.offset, ntfs.size, vol) ||
        !testkit::runTool({"ntfscp", "-f", vol, dir.file("ntfs.bin"), "/ntfs.bin"}).ok() ||
        !testkit::insertRegion(vol, path, ntfs.offset))
        return false;
    testkit::ExtOptions ext;
    ext.type = "ext3";
    ext.fillDir = extDir;
    ext.offset = L::bytes(L::kExtStart);
    ext.size = L::bytes(L::kExtSize);
    return testkit::makeExt(path, ext);
}

}  // namespace copytest
