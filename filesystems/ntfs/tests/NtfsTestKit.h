#pragma once
// Helpers of the NTFS tests: volumes made with mkntfs and filled with ntfscp and
// ntfstruncate, checks with ntfsinfo, ntfsfix, ntfsresize and ntfscat, and a used-blocks
// copy driven by the analyzer.
#include <map>
#include <string>
#include <vector>

#include "filesystems/ntfs/NTFSFileSystem.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/testkit/FileDevice.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"

namespace ntfstest {

using Bytes = std::vector<u8>;

Bytes pattern(size_t n, u32 seed);

struct Geometry {
    u32 clusterBytes;
    u32 sectorBytes;
    u64 imageBytes;
};

// The files a filled volume holds: name -> contents as ntfscat must read them.
using Files = std::map<std::string, Bytes>;

// A sparse image of g.imageBytes made with mkntfs -c/-s and label.
bool makeVolume(const std::string& image, const Geometry& g, const std::string& label);
// Copies data into the volume as name (ntfscp).
bool copyIn(const std::string& image, const testkit::TempDir& tmp, const std::string& name, const Bytes& data);
// Resident, many small, multi-run and sparse files; answers what each holds.
bool fillVolume(const std::string& image, const testkit::TempDir& tmp, u32 clusterBytes, Files* files);
// Record number of a file in the root folder (ntfsls -i); -1 when absent.
long long inodeOf(const std::string& image, const std::string& name);
// ntfscat of name; false when it fails.
bool catFile(const std::string& image, const std::string& name, Bytes* out);
// Every file reads back through ntfscat exactly as expected.
void expectFiles(const std::string& image, const Files& files);
// The number after "key:" in a tool's output; -1 when absent.
long long toolValue(const std::string& output, const std::string& key);
// ntfsinfo -m of the image.
testkit::CommandResult volumeInfo(const std::string& image);

using testkit::fileDevice;
// Copies exactly the extents fs reports as used from source onto a new zeroed image
// target of the same size; answers the sectors copied (0 on failure).
u64 usedBlocksCopy(NTFSFileSystem& fs, BlockDev& source, const std::string& target);
// A copy of image enlarged to bytes (the added part zero).
bool growImage(const std::string& image, const std::string& grown, u64 bytes);

} // namespace ntfstest
