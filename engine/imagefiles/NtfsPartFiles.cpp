/*
 * Reads and writes part files through driver handles, with each driver call made under the monitor
 * that the host shares with its files. A file tracks two sizes: size_ ends the data and bounds
 * reads, while allocated_ is the room the driver granted and bounds writes. Writing raises size_
 * only by what was taken.
 */
#include "engine/imagefiles/NtfsPartFiles.h"

#include <string>

Ref<NtfsPartFile> NtfsPartFile::create(Ref<HandleFileSystem> fs, Ref<Mon> monitor, u32 handle) {
    // Handle 0 is a failed open, so NtfsPartHost::open() can pass the driver's answer straight in
    // and get null.
    if (!fs || handle == 0) return nullptr;
    return Ref<NtfsPartFile>(new NtfsPartFile(std::move(fs), std::move(monitor), handle));
}

NtfsPartFile::NtfsPartFile(Ref<HandleFileSystem> fs, Ref<Mon> monitor, u32 handle)
    : fs_(std::move(fs)), mon_(std::move(monitor)), handle_(handle) {
    // No guard here: the constructor relies on open() holding the monitor.
    size_ = fs_->getSize(handle_);
    allocated_ = size_;
}

NtfsPartFile::~NtfsPartFile() {
    MonGuard g(*mon_);
    fs_->close(handle_);
}

u64 NtfsPartFile::size() {
    MonGuard g(*mon_);
    return size_;
}

u32 NtfsPartFile::readAt(u64 position, void* p, u32 n) {
    MonGuard g(*mon_);
    // Bounded by size_, not allocated_, so room granted but not yet written is never returned as
    // data.
    if (position >= size_) return 0;
    if (size_ - position < n) n = static_cast<u32>(size_ - position);
    return fs_->read(handle_, IoBuffer(p), position, n);
}

u32 NtfsPartFile::writeAt(u64 position, const void* p, u32 n) {
    MonGuard g(*mon_);
    // Writing 4096 bytes at 1000 asks for a size of 5096. If the driver reaches only 3000, n is
    // cut to 2000 and the caller sees a short write; if it gets no further than 1000, the answer
    // is 0.
    if (position + n > allocated_) allocated_ = fs_->setSize(handle_, position + n);
    if (allocated_ <= position) return 0;
    if (allocated_ - position < n) n = static_cast<u32>(allocated_ - position);
    const u32 w = fs_->write(handle_, IoBuffer(const_cast<void*>(p)), position, n);
    if (position + w > size_) size_ = position + w;
    return w;
}

bool NtfsPartFile::setSize(u64 bytes) {
    MonGuard g(*mon_);
    const u64 got = fs_->setSize(handle_, bytes);
    allocated_ = got;
    size_ = got < bytes ? got : bytes;
    return got == bytes;
}

Ref<NtfsPartHost> NtfsPartHost::create(Ref<HandleFileSystem> fs) {
    return fs ? Ref<NtfsPartHost>(new NtfsPartHost(std::move(fs))) : nullptr;
}

Ref<PartFile> NtfsPartHost::open(const Ref<String>& path, bool write) {
    MonGuard g(*mon_);
    return NtfsPartFile::create(fs_, mon_, fs_->open(path, HandleFileSystem::kFile, write));
}

bool NtfsPartHost::createIn(std::string_view folder, std::string_view name, u32 kind) {
    MonGuard g(*mon_);
    // For "/name" the part before the separator is empty, which stands for the root folder.
    const u32 dir = fs_->open(String::create(folder.empty() ? "/" : folder), HandleFileSystem::kDirectory, true);
    if (dir == 0) return false;
    // A folder that is already there answers false too: the open that follows decides.
    (void)fs_->create(dir, String::create(name), kind);
    fs_->close(dir);
    return true;
}

