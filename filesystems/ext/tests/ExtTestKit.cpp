/*
 * Prepares content for ext volume tests and checks the outcome with e2fsprogs. The sample files go
 * into a folder, copyUsedExtents carries the extents a file system reports into a sparse image of
 * equal size, and debugfsCat and superblockField then read a volume from outside. Both name it
 * through deviceSpec, so a volume may start inside a larger image.
 */
#include "filesystems/ext/tests/ExtTestKit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine/base/Logger.h"
#include "runtime/blockdev/FileBlockDev.h"

namespace exttest {

// Bytes come from bits 16 to 23 of a linear congruential state, whose lowest bits repeat after
// very few steps.
std::string patternText(size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = char(x >> 16);
    }
    return s;
}

// With 1 KiB blocks, 12 are direct and 256 more hang off the single indirect block: 9000 bytes
// take 9 blocks, 200 KiB stays below the limit of 268, and 700 KiB plus 17 bytes takes 701.
FileSet sampleFiles() {
    return {
        {"small.txt", "a few bytes\n"},
        {"direct.bin", patternText(9000, 1)},
        {"single.bin", patternText(200 * 1024, 2)},
        {"double.bin", patternText(700 * 1024 + 17, 3)},
        {"exact.bin", patternText(64 * 1024, 4)},
    };
}

std::string writeFolder(const testkit::TempDir& dir, const FileSet& files) {
    const std::string folder = dir.file("content");
    testkit::runCommand({"mkdir", "-p", folder});
    for (const auto& [name, data] : files) std::ofstream(folder + "/" + name, std::ios::binary) << data;
    return folder;
}

u64 copyUsedExtents(EXT2FileSystem& fs, const std::string& source, u64 sourceOffset, const std::string& target) {
    std::ifstream in(source, std::ios::binary);
    in.seekg(0, std::ios::end);
    const u64 size = u64(in.tellg());
    EXPECT_TRUE(testkit::makeSparseFile(target, size));
    std::fstream out(target, std::ios::binary | std::ios::in | std::ios::out);
    u64 copied = 0;
    fs.rewind(true);
    SectorExtent e;
    std::vector<char> buf;
    while (fs.nextUsedExtent(&e)) {
        EXPECT_LE(e.first, e.last);
        EXPECT_LT(e.last, fs.totalSectors());
        // Both ends are inclusive: sectors 8 to 15 give 8 sectors, 4096 bytes.
        const u64 bytes = (e.last - e.first + 1) * 512;
        buf.resize(bytes);
        in.seekg(std::streamoff(sourceOffset + e.first * 512));
        in.read(buf.data(), std::streamsize(bytes));
        out.seekp(std::streamoff(sourceOffset + e.first * 512));
        out.write(buf.data(), std::streamsize(bytes));
        copied += e.last - e.first + 1;
    }
    return copied;
}

std::string deviceSpec(const std::string& image, u64 offset) {
    return offset ? image + "?offset=" + std::to_string(offset) : image;
}

std::string debugfsCat(const std::string& image, u64 offset, const std::string& path) {
    testkit::CommandResult r = testkit::runTool({"debugfs", "-R", "cat " + path, deviceSpec(image, offset)});
    EXPECT_TRUE(r.ok()) << r.describe();
    return r.out;
}

std::string superblockField(const std::string& image, u64 offset, const std::string& field) {
    testkit::CommandResult r = testkit::runTool({"dumpe2fs", "-h", deviceSpec(image, offset)});
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // The colon belongs to the match, so a field name that merely begins another one does not
        // pick up its line.
        if (line.rfind(field + ":", 0) != 0) continue;
        const size_t v = line.find_first_not_of(' ', field.size() + 1);
        return v == std::string::npos ? std::string() : line.substr(v);
    }
    return {};
}

}  // namespace exttest
