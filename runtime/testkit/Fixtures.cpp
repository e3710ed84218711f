/*
 * Builds disk images for tests by running partitioning and formatting programs on a file, then
 * reads or checks them with matching programs. Builders assemble an argument vector and hand it to
 * build(), which turns a failed run into a test failure; readers and checkers return the
 * CommandResult and leave the verdict to the test. Programs that accept an offset get it in their
 * own unit. The others work on a scratch file that extractRegion or insertRegion copies out of or
 * into the image.
 */
#include "runtime/testkit/Fixtures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "runtime/testkit/TempDir.h"

namespace testkit {

// Truncating first drops old contents, so the whole length set by ftruncate is a hole that reads
// as zeros.
bool makeSparseFile(const std::string& path, unsigned long long bytes) {
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    close(fd);
    return ok;
}

namespace {

// Unit of copying and of finding holes: one nonzero byte makes its whole 1 MiB chunk be written.
constexpr size_t kChunk = 1 << 20;
// Makes mtools skip most of its sanity checks, which can refuse unusual volumes.
const std::vector<std::string> kMtoolsEnv = {"MTOOLS_SKIP_CHECK=1"};

// Looks at the first n bytes only, because after a short last chunk the rest of the buffer is
// stale; n must not exceed b.size().
bool allZero(const std::vector<char>& b, size_t n) {
    return std::all_of(b.begin(), b.begin() + static_cast<long>(n), [](char c) { return c == 0; });
}

// Answers 0 both for an empty file and for one that stat cannot reach.
unsigned long long fileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
}

// The size of a region: as given, or from offset to the end of the file.
unsigned long long regionSize(const std::string& image, unsigned long long offset, unsigned long long size) {
    // An explicit size is not compared with the file. With size 0, a 10 MiB file and an offset of
    // 1 MiB give 9 MiB; an offset past the end gives 0 rather than wrapping round.
    if (size) return size;
    const unsigned long long total = fileSize(image);
    return total > offset ? total - offset : 0;
}

// Runs a builder tool and reports a failure with its output.
bool build(std::vector<std::string> argv, const CommandOptions& opts = {}) {
    CommandResult r = runTool(std::move(argv), opts);
    if (r.ok()) return true;
    // A missing tool has already failed the test inside runTool, so only a program that started is
    // reported here.
    if (r.started) ADD_FAILURE() << "fixture tool failed\n" << r.describe();
    return false;
}

// Runs check(path) on the image itself, or on a scratch copy of its region.
CommandResult onRegion(const std::string& image, unsigned long long offset, unsigned long long size,
                       const std::function<CommandResult(const std::string&)>& check) {
    // The checkers are given a plain path without an offset, so anything but the whole image must
    // first become a file of its own.
    if (offset == 0 && size == 0) return check(image);
    TempDir scratch;
    const std::string copy = scratch.file("region.img");
    if (!extractRegion(image, offset, size, copy)) {
        // started stays false and exitCode -1, so ok() is false and a failed copy cannot pass for
        // a clean volume.
        CommandResult r;
        r.commandLine = "extract region of " + image;
        r.err = "the region could not be copied out";
        return r;
    }
    // The scratch folder is removed on return, after the tool has finished with the copy.
    return check(copy);
}

// mtools takes a byte offset after "@@": disk.img at 1048576 becomes "disk.img@@1048576".
std::string mtoolsImage(const std::string& image, unsigned long long offset) {
    return offset ? image + "@@" + std::to_string(offset) : image;
}

}  // namespace

bool sfdiskApply(const std::string& image, const std::string& script) {
    CommandOptions o;
    o.input = script;
    return build({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", image}, o);
}

CommandResult sfdiskDump(const std::string& image) { return runTool({"sfdisk", "-d", image}); }
CommandResult sfdiskJson(const std::string& image) { return runTool({"sfdisk", "-J", image}); }

bool makeFat(const std::string& image, const FatOptions& o) {
    const unsigned ss = o.sectorSize ? o.sectorSize : 512;
    std::vector<std::string> argv = {"mkfs.fat"};
    if (o.fatBits) argv.insert(argv.end(), {"-F", std::to_string(o.fatBits)});
    if (o.clusterSectors) argv.insert(argv.end(), {"-s", std::to_string(o.clusterSectors)});
    if (o.sectorSize) argv.insert(argv.end(), {"-S", std::to_string(o.sectorSize)});
    if (!o.label.empty()) argv.insert(argv.end(), {"-n", o.label});
    if (o.offset) {
        // The division below would drop a remainder and place the volume before the requested
        // byte, so such an offset is refused. At 1048576 the result is 2048 for 512-byte sectors
        // and 256 for 4096-byte ones.
        if (o.offset % ss) {
            ADD_FAILURE() << "FAT offset " << o.offset << " is not a multiple of the sector size " << ss;
            return false;
        }
        // The offset counts logical sectors; it is also the volume's hidden-sector count.
        const std::string sectors = std::to_string(o.offset / ss);
        argv.insert(argv.end(), {"--offset", sectors, "-h", sectors});
    }
    argv.push_back(image);
    // mkfs.fat takes the volume size in 1 KiB blocks. Rounding down keeps it inside the region:
    // 1000000 bytes give 976.
    if (o.offset || o.size) argv.push_back(std::to_string(regionSize(image, o.offset, o.size) / 1024));
    return build(argv);
}

bool makeExt(const std::string& image, const ExtOptions& o) {
    std::vector<std::string> argv = {"mke2fs", "-F", "-q", "-t", o.type};
    if (o.blockSize) argv.insert(argv.end(), {"-b", std::to_string(o.blockSize)});
    if (!o.fillDir.empty()) argv.insert(argv.end(), {"-d", o.fillDir});
    if (!o.label.empty()) argv.insert(argv.end(), {"-L", o.label});
    // mke2fs counts this offset in bytes, unlike the sector count mkfs.fat gets.
    if (o.offset) argv.insert(argv.end(), {"-E", "offset=" + std::to_string(o.offset)});
    argv.push_back(image);
    // The "k" suffix fixes the unit at 1 KiB; with -b, a bare number would count file system
    // blocks instead.
    if (o.offset || o.size) argv.push_back(std::to_string(regionSize(image, o.offset, o.size) / 1024) + "k");
    return build(argv);
}

bool makeNtfs(const std::string& image, const NtfsOptions& o) {
    const unsigned ss = o.sectorSize ? o.sectorSize : 512;
    std::vector<std::string> argv = {"mkntfs", "-F", "-f", "-q"};
    if (o.clusterSize) argv.insert(argv.end(), {"-c", std::to_string(o.clusterSize)});
    if (o.sectorSize) argv.insert(argv.end(), {"-s", std::to_string(o.sectorSize)});
    if (!o.label.empty()) argv.insert(argv.end(), {"-L", o.label});
    if (o.offset == 0 && o.size == 0) {
        argv.push_back(image);
        return build(argv);
    }
    if (o.offset % ss) {
        ADD_FAILURE() << "NTFS offset " << o.offset << " is not a multiple of the sector size " << ss;
        return false;
    }
    TempDir scratch;
    const std::string vol = scratch.file("ntfs.img");
    // The scratch file has the region's size, so copying it back ends where the region ends.
    if (!makeSparseFile(vol, regionSize(image, o.offset, o.size))) {
        ADD_FAILURE() << "cannot create the scratch file for mkntfs";
        return false;
    }
    // The volume lies at byte 0 of the scratch file but must record its final place: offset
    // 1048576 with 512-byte sectors gives start sector 2048.
    argv.insert(argv.end(), {"-p", std::to_string(o.offset / ss), vol});
    if (!build(argv)) return false;
    if (insertRegion(vol, image, o.offset)) return true;
    ADD_FAILURE() << "cannot copy the NTFS volume into " << image;
    return false;
}

bool fatMkdir(const std::string& image, unsigned long long offset, const std::string& path) {
    CommandOptions o;
    o.env = kMtoolsEnv;
    return build({"mmd", "-i", mtoolsImage(image, offset), path}, o);
}

bool fatCopyIn(const std::string& image, unsigned long long offset, const std::string& hostFile,
               const std::string& path) {
    CommandOptions o;
    o.env = kMtoolsEnv;
    // With -o an existing target is overwritten without a prompt, which no one could answer in a
    // test.
    return build({"mcopy", "-o", "-i", mtoolsImage(image, offset), hostFile, path}, o);
}

CommandResult fatRead(const std::string& image, unsigned long long offset, const std::string& path) {
    CommandOptions o;
    o.env = kMtoolsEnv;
    return runTool({"mtype", "-i", mtoolsImage(image, offset), path}, o);
}

CommandResult fatList(const std::string& image, unsigned long long offset, const std::string& path) {
    CommandOptions o;
    o.env = kMtoolsEnv;
    return runTool({"mdir", "-a", "-i", mtoolsImage(image, offset), path}, o);
}

CommandResult checkFat(const std::string& image, unsigned long long offset, unsigned long long size) {
    return onRegion(image, offset, size, [](const std::string& p) { return runTool({"fsck.fat", "-n", p}); });
}

CommandResult checkExt(const std::string& image, unsigned long long offset, unsigned long long size) {
    // -f checks even a file system marked clean, and -n answers no to every repair, so an image
    // checked in place is not changed.
    return onRegion(image, offset, size, [](const std::string& p) { return runTool({"e2fsck", "-fn", p}); });
}

CommandResult checkNtfs(const std::string& image, unsigned long long offset, unsigned long long size) {
    return onRegion(image, offset, size, [](const std::string& p) { return runTool({"ntfsfix", "-n", p}); });
}

bool extractRegion(const std::string& image, unsigned long long offset, unsigned long long size,
                   const std::string& out) {
    const unsigned long long total = fileSize(image);
    // This must come before the subtractions, which would wrap for an offset past the end.
    // Comparing size with the remainder also avoids overflow in offset + size: of 10 bytes, offset
    // 4 leaves 6, so size 7 is refused.
    if (offset > total) return false;
    if (size == 0) size = total - offset;
    if (size > total - offset) return false;
    const int in = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    const int o = ::open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    bool ok = in >= 0 && o >= 0;
    std::vector<char> buf(kChunk);
    for (unsigned long long done = 0; ok && done < size;) {
        const size_t want = static_cast<size_t>(std::min<unsigned long long>(kChunk, size - done));
        // A short read counts as failure, since the range was found to lie inside the file.
        ok = ::pread(in, buf.data(), want, static_cast<off_t>(offset + done)) == static_cast<ssize_t>(want);
        if (ok && !allZero(buf, want))  // zero chunks stay holes
            ok = ::pwrite(o, buf.data(), want, static_cast<off_t>(done)) == static_cast<ssize_t>(want);
        done += want;
    }
    // Skipped zero chunks at the end leave the output short. If the last of 3 MiB is zero, writing
    // stops at 2 MiB and this sets the full length.
    if (ok) ok = ::ftruncate(o, static_cast<off_t>(size)) == 0;
    if (in >= 0) ::close(in);
    if (o >= 0) ::close(o);
    return ok;
}

bool insertRegion(const std::string& file, const std::string& image, unsigned long long offset) {
    const unsigned long long size = fileSize(file);
    const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // Opened without O_CREAT or O_TRUNC because the bytes around the region must survive, and for
    // reading too because old contents are compared.
    const int o = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    bool ok = in >= 0 && o >= 0;
    std::vector<char> buf(kChunk), old(kChunk);
    for (unsigned long long done = 0; ok && done < size;) {
        const size_t want = static_cast<size_t>(std::min<unsigned long long>(kChunk, size - done));
        const off_t at = static_cast<off_t>(offset + done);
        ok = ::pread(in, buf.data(), want, static_cast<off_t>(done)) == static_cast<ssize_t>(want);
        // A zero chunk is written only where the image holds something else there.
        const bool skip = ok && allZero(buf, want) && ::pread(o, old.data(), want, at) == static_cast<ssize_t>(want) &&
                          allZero(old, want);
        // If the old bytes cannot be read in full, as beyond the image's end, skip is false and
        // the zeros are written.
        if (ok && !skip) ok = ::pwrite(o, buf.data(), want, at) == static_cast<ssize_t>(want);
        done += want;
    }
    if (in >= 0) ::close(in);
    if (o >= 0) ::close(o);
    return ok;
}

}  // namespace testkit
