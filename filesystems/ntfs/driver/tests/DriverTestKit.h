#pragma once
// Helpers of the NTFS driver tests: mkntfs volumes, the driver mounted over an image file,
// files written through the handle layer, and the ntfs-3g tools that check the results.
#include <string>
#include <vector>

#include "filesystems/ntfs/driver/NTFSFileSys.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"

namespace drivertest {

using Bytes = std::vector<u8>;

Bytes pattern(size_t n, u32 seed);
// A sparse image of mib MiB formatted by mkntfs with the given cluster size.
bool makeVolume(const std::string& image, u32 mib, u32 clusterBytes = 4096, const std::string& label = "DRV");

// The driver over an image file; fs is null when the device cannot be opened.
struct Mounted {
    Ref<BlockDev> device;
    Ref<NTFSFileSys> fs;
    bool mounted = false;
};
Mounted mount(const std::string& image, u32 sectorSize = 512);

Ref<String> s(const std::string& text);
// Creates path's last component in the directory of the rest (must exist), kind 1 or 2.
bool createAt(NTFSFileSys& fs, const std::string& dir, const std::string& name, u32 kind);
// A file created (when missing), sized and written whole through the handle layer.
bool writeFile(NTFSFileSys& fs, const std::string& path, const Bytes& data);
// The whole file through the handle layer; empty with *ok false on failure.
Bytes readFile(NTFSFileSys& fs, const std::string& path, bool* ok = nullptr);

testkit::CommandResult ntfsfix(const std::string& image);
// ntfsresize --check --no-action.
testkit::CommandResult ntfsresizeCheck(const std::string& image);

// ntfscat of a path; false when it fails.
bool ntfscat(const std::string& image, const std::string& path, Bytes* out);
// Names ntfsls lists in a directory (-a: system files too).
std::vector<std::string> ntfsls(const std::string& image, const std::string& dir);
testkit::CommandResult ntfsinfo(const std::string& image, const std::string& path);
bool ntfscp(const std::string& image, const testkit::TempDir& tmp, const std::string& path, const Bytes& data);

} // namespace drivertest

#include "runtime/io/Stream.h"

namespace drivertest {

// Standard output and the engine logger go to captures while it lives.
class Captured {
public:
    Captured();
    ~Captured();
    std::string out() const { return out_->text(); }
    std::string log() const { return log_->text(); }

private:
    Ref<CaptureStrm> out_, log_;
};

// Changes record number of the mounted image through the driver's MFT and writes it back.
template <class Fn>
bool patchRecord(const std::string& image, u32 number, Fn fn) {
    Mounted m = mount(image);
    if (!m.fs || !m.fs->volume() || !m.fs->volume()->mft()) return false;
    const Ref<MFT>& mft = m.fs->volume()->mft();
    std::vector<u8> record(mft->recordSize());
    if (!mft->readRecord(number, record.data())) return false;
    fn(record.data());
    return mft->writeRecord(number, record.data()) && mft->flush();
}

// The first cluster of the unnamed $DATA of record number (0 when there is none).
u64 firstDataCluster(const std::string& image, u32 number);
bool patchBytes(const std::string& image, u64 offset, const Bytes& bytes);
Bytes readBytes(const std::string& image, u64 offset, size_t n);

} // namespace drivertest
