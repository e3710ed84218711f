#pragma once
// Part files on a FAT volume through the FAT driver's path operations. Paths are
// relative to the root, elements separated by "/". A FAT file holds at most
// 0x7FFFFFFF bytes; transfers beyond that fail.
#include "engine/imagefiles/PartFile.h"
#include "filesystems/fat/FatFile.h"
#include "filesystems/fat/FatVolume.h"

class FatPartFile : public PartFile {
public:
    [[nodiscard]] static Ref<FatPartFile> create(Ref<FatFile> file);
    [[nodiscard]] u64 size() override { return file_->size(); }
    [[nodiscard]] u32 readAt(u64 position, void* p, u32 n) override;
    [[nodiscard]] u32 writeAt(u64 position, const void* p, u32 n) override;
    [[nodiscard]] bool setSize(u64 bytes) override;

private:
    explicit FatPartFile(Ref<FatFile> file) : file_(std::move(file)) {}
    // Seeks; false (nothing moved) past the largest FAT file.
    [[nodiscard]] bool seekTo(u64 position, u32& n);
    Ref<FatFile> file_;
};

class FatPartHost : public PartFileHost {
public:
    static constexpr u32 kFolderFlags = FatVolume::kOpenRead | FatVolume::kOpenWrite | FatVolume::kOpenCreate;

    [[nodiscard]] static Ref<FatPartHost> create(Ref<FatVolume> volume);
    // Files only (a directory's entry is refused).
    [[nodiscard]] Ref<PartFile> open(const Ref<String>& path, bool write) override;
    [[nodiscard]] Ref<PartFile> create(const Ref<String>& path) override;
    // Opens, creating where missing, every folder before the path's last element.
    [[nodiscard]] bool makeFolders(const Ref<String>& path);

    const Ref<FatVolume>& volume() const noexcept { return volume_; }

private:
    explicit FatPartHost(Ref<FatVolume> volume) : volume_(std::move(volume)) {}
    [[nodiscard]] Ref<PartFile> wrap(Ref<FatFile> file);
    Ref<FatVolume> volume_;
};
