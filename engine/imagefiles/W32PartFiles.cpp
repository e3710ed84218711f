/*
 * Opens host files as part files and creates entries inside a host folder, each through handles of
 * the shared host file system.
 */
#include "engine/imagefiles/W32PartFiles.h"

#include "engine/base/Logger.h"

Ref<W32PartFile> W32PartFile::create(Ref<W32FileSys> fs, u32 handle) {
    if (!fs || handle == 0) return nullptr;
    return Ref<W32PartFile>(new W32PartFile(std::move(fs), handle));
}

Ref<W32PartHost> W32PartHost::create(Ref<W32FileSys> fs) {
    return fs ? Ref<W32PartHost>(new W32PartHost(std::move(fs))) : nullptr;
}

Ref<PartFile> W32PartHost::open(const Ref<String>& path, bool write) {
    // A failed open gives handle 0, which create turns into null, so no part file ever closes
    // handle 0.
    return W32PartFile::create(fs_, fs_->open(sv(path), W32FileSys::kFile, write));
}

bool W32PartHost::createIn(std::string_view folder, std::string_view name, u32 kind) {
    const u32 dir = fs_->open(folder, W32FileSys::kDirectory, true);
    if (dir == 0) {
        Logger::line(kLogWarning, "Couldn't create Vantora Images directory");
        return false;
    }
    fs_->create(dir, name, kind);
    fs_->close(dir);
    return true;
}

