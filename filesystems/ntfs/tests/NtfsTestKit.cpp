/*
 * Builds NTFS images with command-line tools and reads them back with the same family of tools, so
 * the analyzer is measured against something other than itself. A test makes a volume, fills it
 * and keeps the map of expected contents, which can later be compared with what the tools read
 * from an image. The used-blocks copy is the one place that drives the analyzer: it walks the
 * extents and writes them to a new image. State lives in the image files, so a volume must be made
 * before it can be filled.
 */
#include "filesystems/ntfs/tests/NtfsTestKit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include <unistd.h>

namespace ntfstest {

using testkit::runTool;

// The same seed gives the same bytes, so a failing comparison can be repeated.
Bytes pattern(size_t n, u32 seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = u8(rng());
    return b;
}

bool makeVolume(const std::string& image, const Geometry& g, const std::string& label) {
    if (!testkit::makeSparseFile(image, g.imageBytes)) return false;
    testkit::NtfsOptions o;
    o.clusterSize = g.clusterBytes;
    o.sectorSize = g.sectorBytes;
    o.label = label;
    return testkit::makeNtfs(image, o);
}

bool copyIn(const std::string& image, const testkit::TempDir& tmp, const std::string& name, const Bytes& data) {
    const std::string host = tmp.file("copy-in.bin");
    // The stream is a temporary that closes at the end of this statement, so the data is in the
    // file before ntfscp reads it. Each call overwrites the same host file.
    std::ofstream(host, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data.data()), data.size());
    const auto r = runTool({"ntfscp", "-f", image, host, name});
    EXPECT_TRUE(r.ok()) << r.describe();
    return r.ok();
}

long long inodeOf(const std::string& image, const std::string& name) {
    const auto r = runTool({"ntfsls", "-f", "-i", image});
    std::istringstream in(r.out);
    long long ino;
    std::string n;
    // Reads pairs of number and word and stops at the first text that does not fit, so it suits
    // names without spaces.
    while (in >> ino >> n)
        if (n == name) return ino;
    return -1;
}

bool fillVolume(const std::string& image, const testkit::TempDir& tmp, u32 clusterBytes, Files* files) {
    Files& f = *files;
    f["resident.txt"] = pattern(100, 1);
    for (int i = 0; i < 40; ++i) f["small" + std::to_string(i) + ".bin"] = pattern(700 + 37 * i, 100 + i);
    // A multi-run file: a first version, a neighbour behind it, then a larger version.
    const size_t unit = std::max<u32>(clusterBytes, 4096);
    f["multi.bin"] = pattern(20 * unit, 2);
    f["neighbour.bin"] = pattern(5 * unit + 17, 3);
    // The map is ordered by name, so multi.bin is copied before neighbour.bin. The larger version
    // of 60 units that follows then cannot simply grow in place if the neighbour lies right behind
    // it.
    for (const auto& [name, data] : f)
        if (!copyIn(image, tmp, name, data)) return false;
    f["multi.bin"] = pattern(60 * unit + 123, 4);
    if (!copyIn(image, tmp, "multi.bin", f["multi.bin"])) return false;
    // A large sparse file: real data at the start, a hole up to its end.
    f["sparse.bin"] = pattern(3 * unit, 5);
    if (!copyIn(image, tmp, "sparse.bin", f["sparse.bin"])) return false;
    const long long ino = inodeOf(image, "sparse.bin");
    EXPECT_GT(ino, 0);
    const size_t sparseSize = 400 * unit;
    const auto r = runTool({"ntfstruncate", "-f", image, std::to_string(ino), std::to_string(sparseSize)});
    EXPECT_TRUE(r.ok()) << r.describe();
    // A hole reads as zeros, so the expected contents are padded with zeros to the new size.
    f["sparse.bin"].resize(sparseSize, 0);
    return r.ok() && ino > 0;
}

bool catFile(const std::string& image, const std::string& name, Bytes* out) {
    const auto r = runTool({"ntfscat", "-f", image, name});
    out->assign(r.out.begin(), r.out.end());
    return r.ok();
}

void expectFiles(const std::string& image, const Files& files) {
    for (const auto& [name, data] : files) {
        Bytes got;
        EXPECT_TRUE(catFile(image, name, &got)) << name;
        EXPECT_TRUE(got == data) << name << ": " << got.size() << " bytes, expected " << data.size();
    }
}

long long toolValue(const std::string& output, const std::string& key) {
    // Takes the first match in the text, so a caller after a later one must cut the output first.
    // atoll skips the spaces after the colon.
    const size_t at = output.find(key + ":");
    if (at == std::string::npos) return -1;
    return std::atoll(output.c_str() + at + key.size() + 1);
}

testkit::CommandResult volumeInfo(const std::string& image) { return runTool({"ntfsinfo", "-f", "-m", image}); }

u64 usedBlocksCopy(NTFSFileSystem& fs, BlockDev& source, const std::string& target) {
    const u32 ss = source.sectorSize();
    if (!testkit::makeSparseFile(target, source.sectorCount() * ss)) return 0;
    Ref<BlockDev> out = fileDevice(target, ss);
    if (!out) return 0;
    fs.rewind(true);
    SectorExtent e;
    u64 copied = 0, previousLast = 0;
    bool first = true;
    Bytes buf(64 * ss);
    while (fs.nextUsedExtent(&e)) {
        EXPECT_FALSE(e.isNone());
        EXPECT_LE(e.first, e.last);
        EXPECT_LT(e.last, source.sectorCount());
        // previousLast starts at 0, so without this flag an extent that starts at sector 0 would
        // fail the check.
        if (!first) {
            EXPECT_GT(e.first, previousLast) << "extents must ascend without overlap";
        }
        first = false;
        previousLast = e.last;
        for (u64 s = e.first; s <= e.last;) {
            // Limits each step to the buffer. An extent of 100 sectors is copied as 64 and then
            // 36.
            const u32 n = u32(std::min<u64>(64, e.last - s + 1));
            if (source.read(s, n, buf.data()) != n || out->write(s, n, buf.data()) != n) return 0;
            s += n;
            copied += n;
        }
    }
    return copied;
}

bool growImage(const std::string& image, const std::string& grown, u64 bytes) {
    const auto r = runTool({"cp", "--sparse=always", image, grown});
    EXPECT_TRUE(r.ok()) << r.describe();
    // truncate fills the added part with zeros; it is skipped when cp failed.
    return r.ok() && ::truncate(grown.c_str(), off_t(bytes)) == 0;
}

} // namespace ntfstest
