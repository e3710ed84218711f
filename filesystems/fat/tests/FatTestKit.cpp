/*
 * Runs mkfs.fat, mtools and fsck.fat on image files and moves whole files through the driver, so
 * that tests can compare the two sides. The tools work on the image file itself, so a test has to
 * flush or release its volume before they can see what the driver wrote. Several helpers record a
 * test failure with the tool's description and also return false, which lets the caller stop.
 */
#include "FatTestKit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

namespace fattest {

namespace {
const std::vector<std::string> kMtoolsEnv = {"MTOOLS_SKIP_CHECK=1", "MTOOLS_NO_VFAT=0"};

testkit::CommandOptions mtoolsOptions() {
    testkit::CommandOptions o;
    o.env = kMtoolsEnv;
    return o;
}
}  // namespace

// The generator's sequence is fixed by the C++ standard, so a test can build the expected bytes
// again from size and seed. With one seed, a shorter pattern is the start of a longer one.
Bytes pattern(size_t n, u32 seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& c : b) c = u8(rng());
    return b;
}

bool makeImage(const std::string& path, u64 bytes, int fatBits, u32 clusterSectors,
               const std::vector<std::string>& extra) {
    if (!testkit::makeSparseFile(path, bytes)) return false;
    std::vector<std::string> argv{"mkfs.fat", "-F", std::to_string(fatBits)};
    // Zero leaves the cluster size to mkfs.fat. The count is in the volume's own sectors, so 1
    // with "-S 4096" means 4 KiB clusters.
    if (clusterSectors) {
        argv.push_back("-s");
        argv.push_back(std::to_string(clusterSectors));
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(path);
    testkit::CommandResult r = testkit::runTool(argv);
    EXPECT_TRUE(r.ok()) << r.describe();
    return r.ok();
}

bool mmd(const std::string& image, const std::string& path) {
    testkit::CommandResult r = testkit::runTool({"mmd", "-i", image, "::" + path}, mtoolsOptions());
    EXPECT_TRUE(r.ok()) << r.describe();
    return r.ok();
}

bool mcopyIn(const std::string& image, const Bytes& data, const std::string& path, const testkit::TempDir& tmp) {
    const std::string host = tmp.file("mcopy-in.bin");
    {
        // The block closes the stream, which puts the bytes into the host file before mcopy opens
        // it.
        std::ofstream f(host, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    testkit::CommandResult r = testkit::runTool({"mcopy", "-o", "-i", image, host, "::" + path}, mtoolsOptions());
    EXPECT_TRUE(r.ok()) << r.describe();
    return r.ok();
}

bool mcopyOut(const std::string& image, const std::string& path, Bytes* out) {
    testkit::CommandResult r = testkit::runTool({"mcopy", "-n", "-i", image, "::" + path, "-"}, mtoolsOptions());
    if (!r.ok()) {
        ADD_FAILURE() << r.describe();
        return false;
    }
    out->assign(r.out.begin(), r.out.end());
    return true;
}

testkit::CommandResult mdir(const std::string& image, const std::string& path) {
    return testkit::runTool({"mdir", "-/", "-a", "-i", image, "::" + path}, mtoolsOptions());
}

testkit::CommandResult fsck(const std::string& image, bool verbose) {
    std::vector<std::string> argv{"fsck.fat", "-n"};
    if (verbose) argv.push_back("-v");
    argv.push_back(image);
    return testkit::runTool(argv);
}

Ref<FatVolume> openImage(const std::string& image) { return FatVolume::openVolume(fileDevice(image)); }

// Empty data still creates the file, since opening comes before the loop. The chunk must be above
// zero for the loop to advance; 10000 bytes in chunks of 4096 go out as 4096, 4096 and 1808.
bool writeFile(FatVolume& vol, const std::string& path, const Bytes& data, u32 chunk) {
    Ref<FatFile> f = vol.openFile(String::create(path), FatVolume::kOpenWrite | FatVolume::kOpenCreate);
    if (!f) return false;
    size_t done = 0;
    while (done < data.size()) {
        const u32 n = u32(std::min<size_t>(chunk, data.size() - done));
        if (f->write(data.data() + done, n) != n) return false;
        done += n;
    }
    return true;
}

bool readFile(FatVolume& vol, const std::string& path, Bytes* out) {
    Ref<FatFile> f = vol.openFile(String::create(path), FatVolume::kOpenRead);
    if (!f) return false;
    out->assign(size_t(f->size()), 0);
    size_t done = 0;
    while (done < out->size()) {
        // An odd request size of 65659 bytes makes later reads start inside a sector.
        const u32 n = f->read(out->data() + done, u32(std::min<size_t>(65536 + 123, out->size() - done)));
        if (n == 0) return false;
        done += n;
    }
    u8 extra;
    // One more read at the end has to give nothing, or the file holds more than its size says.
    return f->read(&extra, 1) == 0;
}

std::string readHostFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string readHostRange(const std::string& path, u64 offset, u64 count) {
    std::ifstream f(path, std::ios::binary);
    f.seekg(std::streamoff(offset));
    std::string s(count, '\0');
    f.read(s.data(), std::streamsize(count));
    return s;
}

void writeHostRange(const std::string& path, u64 offset, const void* data, size_t count) {
    // Opening for input as well keeps the existing contents; output alone would empty the image.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(offset));
    f.write(static_cast<const char*>(data), std::streamsize(count));
}

Bytes readSectors(BlockDev& dev, u64 first, u32 count) {
    Bytes b(size_t(count) * dev.sectorSize());
    EXPECT_EQ(dev.read(first, count, b.data()), count);
    return b;
}

}  // namespace fattest
