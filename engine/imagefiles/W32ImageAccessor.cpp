/*
 * Reaches image folders on one host drive by putting the drive in front of each root-relative path
 * and passing the result to the host file system. The accessor uses that file system directly for
 * probes, free space and flags, and through its part host for part files. The factory holds what
 * an accessor needs and gives a new one to every image it opens or creates.
 */
#include "engine/imagefiles/W32ImageAccessor.h"

#include <string>

#include "runtime/core/Sys.h"

Ref<W32ImageAccessor> W32ImageAccessor::create(Ref<W32FileSys> fs, u32 drive) {
    Ref<W32PartHost> host = W32PartHost::create(std::move(fs));
    // A null file system shows up here as a null host. Drive 25 is the last valid one, giving
    // "Z:".
    if (!host || drive >= 26) return nullptr;
    return Ref<W32ImageAccessor>(new W32ImageAccessor(host, drive));
}

W32ImageAccessor::W32ImageAccessor(Ref<W32PartHost> host, u32 drive)
    : SplitFileAccessor(host), w32_(host), fs_(host->fs()), drive_(drive) {
    root_ = String::create(std::string(1, char('A' + drive)) + ":");
}

bool W32ImageAccessor::exists(const Ref<String>& path) {
    const u32 h = fs_->open(sv(hostPath(path)), W32FileSys::kFile, false);
    if (h) fs_->close(h);
    return h != 0;
}

bool W32ImageAccessor::flush() { return fs_->commitDrive(drive_); }

u64 W32ImageAccessor::freeSectors() {
    u64 bytes = 0;
    // Rounds down, so 1000 free bytes give 1 sector; a failed query gives 0, like a full drive.
    return fs_->freeBytes(drive_, &bytes) ? bytes / 512 : 0;
}

bool W32ImageAccessor::setAttribute(const Ref<String>& path, const Ref<String>& attribute, const Ref<String>& value) {
    const Ref<String> host = hostPath(path);
    const std::string_view p = sv(host);
    u32 h = fs_->open(p, W32FileSys::kFile, false);
    // The host opens by kind, so a path that is no file is tried again as a folder.
    if (!h) h = fs_->open(p, W32FileSys::kDirectory, false);
    if (!h) return false;
    const bool on = sv(value) == "true";
    fs_->setFlags(h, on && sv(attribute) == "readonly", on && sv(attribute) == "hidden");
    fs_->close(h);
    return true;
}

Ref<W32ImageAccessorFactory> W32ImageAccessorFactory::create(Ref<W32FileSys> fs, u32 drive) {
    return fs ? Ref<W32ImageAccessorFactory>(new W32ImageAccessorFactory(std::move(fs), drive)) : nullptr;
}

Ref<ImageFileSet> W32ImageAccessorFactory::open(const Ref<String>& name) {
    Ref<ImageFileSet> set = ImageFileSet::create(W32ImageAccessor::create(fs_, drive_), str(kImageFolder), name);
    return set && set->isValid() ? set : nullptr;
}

Ref<ImageFolder> W32ImageAccessorFactory::create(const Ref<String>& name, bool compress) {
    return ImageFolder::create(W32ImageAccessor::create(fs_, drive_), str(kImageFolder), name, compress, Sys::info(0),
                               partSize_);
}
