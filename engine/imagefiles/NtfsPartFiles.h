#pragma once
// Part files on an NTFS volume through the driver's handle layer. Paths are absolute,
// elements separated by "/". A part file keeps its handle until it goes.
//
// The driver takes no locks, and the stream files of one image are written from several
// worker threads: every call to the driver runs under the host's monitor.
#include "engine/imagefiles/PartFile.h"
#include "filesystems/ntfs/driver/HandleFileSystem.h"
#include "runtime/core/Thread.h"

class NtfsPartFile : public PartFile {
public:
    [[nodiscard]] static Ref<NtfsPartFile> create(Ref<HandleFileSystem> fs, Ref<Mon> monitor, u32 handle);
    ~NtfsPartFile() override;
    [[nodiscard]] u64 size() override;
    [[nodiscard]] u32 readAt(u64 position, void* p, u32 n) override;
    // Grows the file ahead of the data; writes only what the driver gave room for.
    [[nodiscard]] u32 writeAt(u64 position, const void* p, u32 n) override;
    [[nodiscard]] bool setSize(u64 bytes) override;

private:
    NtfsPartFile(Ref<HandleFileSystem> fs, Ref<Mon> monitor, u32 handle);
    Ref<HandleFileSystem> fs_;
    Ref<Mon> mon_;
    u32 handle_;
    u64 size_;       // bytes of data: the size at open, then what was written
    u64 allocated_;  // the size the driver last reported
};

class NtfsPartHost : public FolderPartHost {
public:
    [[nodiscard]] static Ref<NtfsPartHost> create(Ref<HandleFileSystem> fs);
    using FolderPartHost::create;
    [[nodiscard]] Ref<PartFile> open(const Ref<String>& path, bool write) override;

    const Ref<HandleFileSystem>& fs() const noexcept { return fs_; }
    // Held around every call to the driver.
    Mon& monitor() const noexcept { return *mon_; }

private:
    explicit NtfsPartHost(Ref<HandleFileSystem> fs) : FolderPartHost('/'), fs_(std::move(fs)) {}
    Ref<Mon> mon_ = Mon::create();
    [[nodiscard]] bool createIn(std::string_view folder, std::string_view name, u32 kind) override;
    // Every element after the leading "/".
    [[nodiscard]] size_t rootEnd(std::string_view) override { return 0; }
    Ref<HandleFileSystem> fs_;
};
