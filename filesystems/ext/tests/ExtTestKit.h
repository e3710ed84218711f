#pragma once
// Helpers of the ext tests: volumes made with mke2fs from a folder of files, used-block
// copies onto zeroed images, and reads through debugfs.
#include <map>
#include <string>
#include <vector>

#include "engine/base/tests/LogCapture.h"
#include "filesystems/ext/EXT2FileSystem.h"
#include "runtime/io/Stream.h"
#include "runtime/testkit/FileDevice.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"

namespace exttest {

// name -> content of the files put into every test volume.
using FileSet = std::map<std::string, std::string>;

// n bytes of a seeded pseudo-random pattern.
std::string patternText(size_t n, unsigned seed);
// Files of several sizes: within the direct blocks, through single and double indirect
// blocks (at 1 KiB blocks), and one ending exactly on a block boundary.
FileSet sampleFiles();
// Writes the files into a new folder under dir and answers its path.
std::string writeFolder(const testkit::TempDir& dir, const FileSet& files);

using testkit::fileDevice;
// Copies every extent the file system reports from source (bytes from sourceOffset) into
// a zeroed image of the same size at the same place; answers the sectors copied.
u64 copyUsedExtents(EXT2FileSystem& fs, const std::string& source, u64 sourceOffset, const std::string& target);
// The file's bytes as debugfs reads them from the volume at offset.
std::string debugfsCat(const std::string& image, u64 offset, const std::string& path);
// A field of dumpe2fs -h ("Block count", "Filesystem UUID"); empty when absent.
std::string superblockField(const std::string& image, u64 offset, const std::string& field);
std::string deviceSpec(const std::string& image, u64 offset);

using LogCapture = EngineLogCapture;

}  // namespace exttest
