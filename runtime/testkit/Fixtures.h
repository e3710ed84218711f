#pragma once
// Fixtures built with the real tools, and checks of results with them.
//
// Every helper works on an image file; offset and size (bytes) select a region of it,
// such as a partition (size 0: to the end of the file). Builders answer true on success
// and otherwise fail the running test with the tool's output; checkers answer the
// tool's result so a test can expect a clean or a damaged volume. A missing tool fails
// the test naming its package.
#include <string>

#include "runtime/testkit/Command.h"

namespace testkit {

// Creates (or truncates) a sparse file of the given size; false on failure.
bool makeSparseFile(const std::string& path, unsigned long long bytes);

// Partition table from an sfdisk script (e.g. "label: dos\nstart=2048, size=4096, type=c\n").
bool sfdiskApply(const std::string& image, const std::string& script);
CommandResult sfdiskDump(const std::string& image);  // sfdisk -d
CommandResult sfdiskJson(const std::string& image);  // sfdisk -J

struct FatOptions {
    int fatBits = 0;           // 12, 16 or 32; 0: the tool's choice
    unsigned clusterSectors = 0;
    unsigned sectorSize = 0;   // logical sector size; 0: 512
    unsigned long long offset = 0, size = 0;
    std::string label;
};
bool makeFat(const std::string& image, const FatOptions& o = {});

struct ExtOptions {
    std::string type = "ext2";  // ext2 or ext3 (or ext4)
    unsigned blockSize = 0;
    std::string fillDir;        // host folder copied into the new file system (-d)
    unsigned long long offset = 0, size = 0;
    std::string label;
};
bool makeExt(const std::string& image, const ExtOptions& o = {});

struct NtfsOptions {
    unsigned clusterSize = 0;
    unsigned sectorSize = 0;    // 0: 512
    unsigned long long offset = 0, size = 0;
    std::string label;
};
// Quick-formats NTFS. In a region the volume is made in a scratch file and copied in,
// with its hidden-sectors field set to the region's start sector.
bool makeNtfs(const std::string& image, const NtfsOptions& o = {});

// FAT contents through mtools; paths are like "::/DIR/FILE.TXT".
bool fatMkdir(const std::string& image, unsigned long long offset, const std::string& path);
bool fatCopyIn(const std::string& image, unsigned long long offset, const std::string& hostFile,
               const std::string& path);
CommandResult fatRead(const std::string& image, unsigned long long offset, const std::string& path);  // mtype
CommandResult fatList(const std::string& image, unsigned long long offset, const std::string& path);  // mdir -a

CommandResult checkFat(const std::string& image, unsigned long long offset = 0, unsigned long long size = 0);   // fsck.fat -n
CommandResult checkExt(const std::string& image, unsigned long long offset = 0, unsigned long long size = 0);   // e2fsck -fn
CommandResult checkNtfs(const std::string& image, unsigned long long offset = 0, unsigned long long size = 0);  // ntfsfix -n

// Copies bytes [offset, offset+size) of image into a new sparse file (size 0: to the end).
bool extractRegion(const std::string& image, unsigned long long offset, unsigned long long size,
                   const std::string& out);
// Writes the whole of file into image at offset.
bool insertRegion(const std::string& file, const std::string& image, unsigned long long offset);

}  // namespace testkit
