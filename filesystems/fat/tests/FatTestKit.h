#pragma once
// Helpers of the FAT tests: images made and checked with the real tools, volumes of
// this driver over them, and whole-file transfers through the driver.
#include <string>
#include <vector>

#include "engine/base/Logger.h"
#include "engine/base/tests/LogCapture.h"
#include "filesystems/fat/FatDirectory.h"
#include "filesystems/fat/FatFile.h"
#include "filesystems/fat/FatVolume.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/io/Stream.h"
#include "runtime/testkit/FileDevice.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"

namespace fattest {

using Bytes = std::vector<u8>;

// Pseudo-random bytes, the same for the same seed.
Bytes pattern(size_t n, u32 seed);
// A sparse image of bytes, formatted with mkfs.fat and the given extra arguments.
bool makeImage(const std::string& path, u64 bytes, int fatBits, u32 clusterSectors,
               const std::vector<std::string>& extra = {});
// mtools on a whole image.
bool mmd(const std::string& image, const std::string& path);
bool mcopyIn(const std::string& image, const Bytes& data, const std::string& path, const testkit::TempDir& tmp);
// The file's bytes as mcopy reads them; false when mcopy fails.
bool mcopyOut(const std::string& image, const std::string& path, Bytes* out);
testkit::CommandResult mdir(const std::string& image, const std::string& path);
// fsck.fat -n (and -v); the result's ok() is a clean volume.
testkit::CommandResult fsck(const std::string& image, bool verbose = false);

using testkit::fileDevice;
Ref<FatVolume> openImage(const std::string& image);

// Whole-file transfers through the driver.
bool writeFile(FatVolume& vol, const std::string& path, const Bytes& data, u32 chunk = 4096);
bool readFile(FatVolume& vol, const std::string& path, Bytes* out);

std::string readHostFile(const std::string& path);
std::string readHostRange(const std::string& path, u64 offset, u64 count);
void writeHostRange(const std::string& path, u64 offset, const void* data, size_t count);

using LogCapture = EngineLogCapture;
Bytes readSectors(BlockDev& dev, u64 first, u32 count);

}  // namespace fattest
