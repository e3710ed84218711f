/*
 * Builds NTFS images, mounts them through the driver and moves file contents in and out by path.
 * The results can then be checked from outside the driver, by the ntfs command-line tools or by
 * reading raw image bytes. Other helpers patch an image between mounts and capture what the driver
 * prints.
 */
#include "DriverTestKit.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "runtime/blockdev/FileBlockDev.h"

namespace drivertest {

using testkit::runTool;

Bytes pattern(size_t n, u32 seed) {
    Bytes b(n);
    // A xorshift state of 0 would give zeros forever; the + 1 makes seed 0 start from 1. The same
    // seed gives the same bytes each time, and a shorter pattern is the beginning of a longer one.
    u32 x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = u8(x);
    }
    return b;
}

bool makeVolume(const std::string& image, u32 mib, u32 clusterBytes, const std::string& label) {
    // Widened before the shift, because 4096 MiB and more would overflow 32 bits.
    if (!testkit::makeSparseFile(image, u64(mib) << 20)) return false;
    testkit::NtfsOptions o;
    o.clusterSize = clusterBytes;
    o.label = label;
    return testkit::makeNtfs(image, o);
}

Mounted mount(const std::string& image, u32 sectorSize) {
    Mounted m;
    FileBlockDev::Settings settings;
    settings.sectorSize = sectorSize;
    m.device = FileBlockDev::open(image, settings);
    // Without a device, fs stays unset; after a failed mount it is set and only mounted is false.
    if (!m.device) return m;
    m.fs = Ref<NTFSFileSys>(new NTFSFileSys(StorageWrapper::create(m.device, true)));
    m.mounted = m.fs->ensureMounted();
    return m;
}

Ref<String> s(const std::string& text) { return String::create(text); }

bool createAt(NTFSFileSys& fs, const std::string& dir, const std::string& name, u32 kind) {
    const u32 d = fs.open(s(dir), HandleFileSystem::kDirectory, false);
    if (!d) return false;
    const bool ok = fs.create(d, s(name), kind);
    fs.close(d);
    return ok;
}

bool writeFile(NTFSFileSys& fs, const std::string& path, const Bytes& data) {
    const size_t slash = path.rfind('/');
    // "/victim" has its slash at 0 and belongs to "/", while "/d/x" gives "/d".
    const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    u32 h = fs.open(s(path), HandleFileSystem::kFile, true);
    if (!h) {
        if (!createAt(fs, dir, path.substr(slash + 1), HandleFileSystem::kFile)) return false;
        h = fs.open(s(path), HandleFileSystem::kFile, true);
    }
    if (!h) return false;
    // Setting the size first cuts off the tail of a longer old file and makes room for the chunks.
    // 2.5 MiB of data then go out as two writes of 1 MiB and one of 512 KiB.
    bool ok = fs.setSize(h, data.size()) == data.size();
    constexpr size_t kChunk = 1u << 20;
    for (size_t at = 0; ok && at < data.size(); at += kChunk) {
        const u32 n = u32(std::min(kChunk, data.size() - at));
        ok = fs.write(h, IoBuffer(const_cast<u8*>(data.data() + at)), at, n) == n;
    }
    fs.close(h);
    return ok;
}

Bytes readFile(NTFSFileSys& fs, const std::string& path, bool* ok) {
    const u32 h = fs.open(s(path), HandleFileSystem::kFile, false);
    Bytes b;
    bool good = h != 0;
    if (h) {
        b.resize(fs.getSize(h));
        // An empty file counts as read without calling read.
        good = b.empty() || fs.read(h, IoBuffer(b.data()), 0, u32(b.size())) == b.size();
        fs.close(h);
    }
    if (ok) *ok = good;
    // A failure and an empty file both give no bytes; only *ok tells them apart.
    return good ? b : Bytes{};
}

testkit::CommandResult ntfsfix(const std::string& image) { return testkit::checkNtfs(image); }

testkit::CommandResult ntfsresizeCheck(const std::string& image) {
    return runTool({"ntfsresize", "--check", "--no-action", "-f", image});
}

bool ntfscat(const std::string& image, const std::string& path, Bytes* out) {
    const auto r = runTool({"ntfscat", "-f", image, path});
    if (!r.ok()) return false;
    out->assign(r.out.begin(), r.out.end());
    return true;
}

std::vector<std::string> ntfsls(const std::string& image, const std::string& dir) {
    const auto r = runTool({"ntfsls", "-f", "-p", dir, image});
    std::vector<std::string> names;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) names.push_back(line);
    return names;
}

testkit::CommandResult ntfsinfo(const std::string& image, const std::string& path) {
    return runTool({"ntfsinfo", "-f", "-F", path, image});
}

bool ntfscp(const std::string& image, const testkit::TempDir& tmp, const std::string& path, const Bytes& data) {
    const std::string host = tmp.file("ntfscp.bin");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before ntfscp reads it.
    std::ofstream(host, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    const auto r = runTool({"ntfscp", "-f", image, host, path});
    EXPECT_TRUE(r.ok()) << r.describe();
    return r.ok();
}

} // namespace drivertest

#include "engine/base/Logger.h"
#include "runtime/io/StdIO.h"

namespace drivertest {

// Standard output and logger output 0 go to separate buffers from here until the destructor
// redirects them again, so the object must be made before the action whose output a test wants.
Captured::Captured() : out_(CaptureStrm::create()), log_(CaptureStrm::create()) {
    StdIO::stdOut(out_);
    Logger::setOutput(0, log_);
}

Captured::~Captured() {
    StdIO::stdOut(nullptr);
    Logger::setOutput(0, Debug::out());
}

// Mounts the image on its own, so a test ends its own mount first to have its changes in the
// image. Resident data and an empty run list answer 0, which no file's data can start at because
// cluster 0 holds the boot sector.
u64 firstDataCluster(const std::string& image, u32 number) {
    Mounted m = mount(image);
    if (!m.fs || !m.fs->volume() || !m.fs->volume()->objects()) return 0;
    const Ref<NTFSFile> f = m.fs->volume()->objects()->file(number);
    if (!f || !f->data() || f->data()->resident() || f->data()->runs()->runCount() == 0) return 0;
    return f->data()->runs()->runAt(0).lcn;
}

bool patchBytes(const std::string& image, u64 offset, const Bytes& bytes) {
    // Opening with in as well as out keeps the image's content; out alone would truncate it to
    // nothing.
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(f);
}

Bytes readBytes(const std::string& image, u64 offset, size_t n) {
    // The buffer starts as zeros and keeps its size, so bytes past the end of the image read as
    // zero.
    Bytes b(n);
    std::ifstream f(image, std::ios::binary);
    f.seekg(std::streamoff(offset));
    f.read(reinterpret_cast<char*>(b.data()), std::streamsize(n));
    return b;
}

} // namespace drivertest
