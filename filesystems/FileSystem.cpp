/*
 * Chooses the driver for a block device: probe tries FAT, NTFS and ext in turn, and the first
 * driver to return a volume wins; if none does, the device is served raw. When a driver is not
 * linked in, the boot area is classified once beforehand so that the log can still name the format
 * found.
 */
#include "filesystems/FileSystem.h"

#include "engine/base/Logger.h"
#include "filesystems/BasicFileSystem.h"
#include "filesystems/BootAreaChecks.h"
#include "filesystems/FileSystemDrivers.h"
#include "filesystems/VolumeClassifier.h"

namespace {

struct TypeNameEntry {
    s32 code;
    const char* name;
};

// Looked up linearly; ended by code -1.
constexpr TypeNameEntry kTypeNames[] = {
    {kFsNtfs, "NTFS"}, {kFsFat16, "FAT16"}, {kFsFat32, "FAT32"}, {kFsExt3, "Ext3"},
    {kFsExt2, "Ext2"}, {kFsFat12, "FAT12"}, {-1, nullptr},
};

using DriverEntry = Ref<FileSystem> (*)(Ref<BlockDev>);

struct ProbeStep {
    const char* probing;
    DriverEntry open; // null when this build has no such driver
    bool (*accepts)(s32 classified);
};

[[nodiscard]] const char* detectedLine(s32 type) {
    switch (type) {
    case kFsFat12: return "Detected FAT12";
    case kFsFat16: return "Detected FAT16";
    case kFsFat32: return "Detected FAT32";
    case kFsNtfs: return "Detected NTFS";
    case kFsExt2: return "Detected ext2";
    case kFsExt3: return "Detected ext3";
    default: return "Detected file system";
    }
}

[[nodiscard]] bool isFat(s32 t) { return t == kFsFat12 || t == kFsFat16 || t == kFsFat32; }
[[nodiscard]] bool isNtfs(s32 t) { return t == kFsNtfs; }
[[nodiscard]] bool isExt(s32 t) { return t == kFsExt2 || t == kFsExt3; }

// Runs one driver; without the driver only says what the boot area shows.
[[nodiscard]] Ref<FileSystem> tryStep(const ProbeStep& step, const Ref<BlockDev>& device, s32 classified) {
    Logger::line(kLogInfo, step.probing);
    if (step.open) {
        Ref<FileSystem> fs = step.open(device);
        if (fs) Logger::line(kLogInfo, detectedLine(fs->getType()));
        return fs;
    }
    // A match here only produces a log line. The step still answers null, so probe goes on to the
    // remaining steps.
    if (step.accepts(classified))
        Logger::line(kLogInfo, "Found ", FileSystem::typeName(classified), " without a driver in this build");
    return nullptr;
}

} // namespace

Ref<String> FileSystem::typeName(s32 code) {
    // Codes outside the table, kFsNone (-2) among them, run to the end marker and get the empty
    // string.
    for (const TypeNameEntry* e = kTypeNames; e->code != -1; ++e)
        if (e->code == code) return str(e->name);
    return String::create();
}

bool FileSystem::identifyBootArea(const u8* buffer, u32 length, BootAreaInfo* out) {
    // Evaluation stops at the first check that accepts, so *out comes from that check alone. Each
    // check applies its own minimum length, so a buffer too short for ext can still be identified
    // as FAT or NTFS.
    return checkFatBootArea(buffer, length, out) || checkNtfsBootArea(buffer, length, out) ||
           checkExtBootArea(buffer, length, out);
}

Ref<FileSystem> FileSystem::probe(Ref<BlockDev> device) {
    // An undefined weak function has a null address, which is stored as a null open and must be
    // tested before any call.
    const ProbeStep steps[] = {
        {"Probing for FAT...", &openFatFileSystem ? openFatFileSystem : nullptr, isFat},
        {"Probing for NTFS...", &openNtfsFileSystem ? openNtfsFileSystem : nullptr, isNtfs},
        {"Probig for ext2/ext3...", &openExtFileSystem ? openExtFileSystem : nullptr, isExt},
    };
    bool missingDriver = false;
    for (const ProbeStep& s : steps) missingDriver = missingDriver || !s.open;
    // With all drivers present the classification is not consulted, so this extra device read is
    // skipped.
    const s32 classified = missingDriver ? classifyVolume(device) : kFsNone;
    for (const ProbeStep& s : steps)
        if (Ref<FileSystem> fs = tryStep(s, device, classified)) return fs;
    Logger::line(kLogInfo, "Filesystem not recognized");
    return RawFileSystem::create(device);
}
