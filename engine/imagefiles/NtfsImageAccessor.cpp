/*
 * Answers questions about an NTFS volume and changes attributes on it through short-lived driver
 * handles: each method opens what it needs, uses it and closes it under the host's monitor. The
 * base class gets the same NtfsPartHost, so part files opened through that host share this
 * monitor.
 */
#include "engine/imagefiles/NtfsImageAccessor.h"

#include <string>

Ref<NtfsImageAccessor> NtfsImageAccessor::create(Ref<HandleFileSystem> fs) {
    Ref<NtfsPartHost> host = NtfsPartHost::create(std::move(fs));
    return host ? Ref<NtfsImageAccessor>(new NtfsImageAccessor(host)) : nullptr;
}

NtfsImageAccessor::NtfsImageAccessor(Ref<NtfsPartHost> host) : SplitFileAccessor(host), ntfs_(host), fs_(host->fs()) {}

Ref<String> NtfsImageAccessor::hostPath(const Ref<String>& path) {
    const std::string_view p = path ? sv(path) : std::string_view{};
    // A path that is already absolute passes unchanged; "a/b" becomes "/a/b" and an empty or null
    // path becomes the root "/".
    if (!p.empty() && p.front() == '/') return path;
    return String::create("/" + std::string(p));
}

u32 NtfsImageAccessor::openAny(const Ref<String>& path, bool write) {
    MonGuard g(ntfs_->monitor());
    Ref<String> p = hostPath(path);
    const u32 h = fs_->open(p, HandleFileSystem::kFile, write);
    return h ? h : fs_->open(p, HandleFileSystem::kDirectory, write);
}

bool NtfsImageAccessor::exists(const Ref<String>& path) {
    MonGuard g(ntfs_->monitor());
    // openAny() enters the monitor again while it is held here, so the monitor has to be
    // reentrant. Folders count as existing too.
    const u32 h = openAny(path, false);
    if (h) fs_->close(h);
    return h != 0;
}

u64 NtfsImageAccessor::freeSectors() {
    MonGuard g(ntfs_->monitor());
    const u32 v = fs_->open(str("/"), HandleFileSystem::kVolume, false);
    const u64 capacity = fs_->getCapacity(v), used = fs_->getSize(v);
    fs_->close(v);
    // The comparison keeps the unsigned difference from wrapping. Capacity 10240 with 9000 used
    // leaves 1240 bytes, which is 2 whole sectors.
    return capacity > used ? (capacity - used) / 512 : 0;
}

bool NtfsImageAccessor::setAttribute(const Ref<String>& path, const Ref<String>& attribute, const Ref<String>& value) {
    const char* flag = sv(attribute) == "readonly" ? "system" : sv(attribute) == "hidden" ? "hidden" : nullptr;
    if (!flag) return false;
    MonGuard g(ntfs_->monitor());
    const u32 h = openAny(path, true);
    if (!h) return false;
    // Any value other than "true" clears the attribute.
    const u8 on = sv(value) == "true" ? 1 : 0;
    const s32 status = fs_->setAttribute(h, str(flag), &on, 0);
    fs_->close(h);
    return status == 0;
}

bool NtfsImageAccessor::flush() {
    MonGuard g(ntfs_->monitor());
    const u32 v = fs_->open(str("/"), HandleFileSystem::kVolume, false);
    if (!v) return false;
    const bool ok = fs_->flush(v);
    fs_->close(v);
    return ok;
}
