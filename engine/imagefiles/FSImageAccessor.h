#pragma once
// Image files on one file system: split files opened for reading or created for
// writing, paths, existence, free space, attributes and flushing. FatImageAccessor,
// NtfsImageAccessor and W32ImageAccessor implement it; SplitFileAccessor supplies the
// split files over the file system's PartFileHost.
#include "engine/imagefiles/PartFile.h"
#include "engine/imagefiles/SplitFileStreams.h"

class FSImageAccessor : public virtual Object {
public:
    // Null when the file's first part cannot be opened.
    [[nodiscard]] virtual Ref<InFilterBase> openRead(const Ref<String>& path) = 0;
    // A new split file of parts of at most partSize bytes; null when its folders cannot
    // be made. The third argument is not used.
    [[nodiscard]] virtual Ref<OutFilterBase> create(const Ref<String>& path, u32 partSize, u32 unused) = 0;
    [[nodiscard]] virtual Ref<String> joinPath(const Ref<String>& folder, const Ref<String>& name) = 0;
    [[nodiscard]] virtual bool exists(const Ref<String>& path) = 0;
    // Free space in 512-byte units.
    [[nodiscard]] virtual u64 freeSectors() = 0;
    // "readonly" or "hidden" set ("true") or cleared.
    [[nodiscard]] virtual bool setAttribute(const Ref<String>& path, const Ref<String>& attribute, const Ref<String>& value) = 0;
    // Writes everything the file system holds back to its device; false when that failed.
    [[nodiscard]] virtual bool flush() = 0;

    // The split file read with a known length: a shorter file is logged and cut short.
    [[nodiscard]] virtual Ref<SplitInStrm> openReadLength(const Ref<String>& path, u64 length) = 0;
};

class SplitFileAccessor : public FSImageAccessor {
public:
    [[nodiscard]] Ref<InFilterBase> openRead(const Ref<String>& path) override;
    [[nodiscard]] Ref<OutFilterBase> create(const Ref<String>& path, u32 partSize, u32 unused) override;
    [[nodiscard]] Ref<SplitInStrm> openReadLength(const Ref<String>& path, u64 length) override;

    const Ref<PartFileHost>& host() const noexcept { return host_; }

protected:
    explicit SplitFileAccessor(Ref<PartFileHost> host) : host_(std::move(host)) {}
    // The path as the host names it (the host accessor puts the drive in front).
    [[nodiscard]] virtual Ref<String> hostPath(const Ref<String>& path) { return path; }
    // Makes the folders leading to the path's last element; false when one cannot be made.
    [[nodiscard]] virtual bool makeFolders(const Ref<String>& path) = 0;

    // Joins with one separator: trailing ones off the folder, leading ones off the name.
    [[nodiscard]] static Ref<String> joinWith(char separator, const Ref<String>& folder, const Ref<String>& name);

private:
    Ref<PartFileHost> host_;
};
