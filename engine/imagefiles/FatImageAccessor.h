/*
 * Ties the split-file accessor to one FAT volume: folders and part files go through the
 * FatPartHost, flushing and free space straight to the volume.
 */
#pragma once
// Image files on a FAT volume.
#include "engine/imagefiles/FSImageAccessor.h"
#include "engine/imagefiles/FatPartFiles.h"

class FatImageAccessor : public SplitFileAccessor {
public:
    using SplitFileAccessor::create;
    // Declaring this overload alone would hide the inherited create that makes split files; the
    // using declaration keeps both callable on this class.
    [[nodiscard]] static Ref<FatImageAccessor> create(Ref<FatVolume> volume);

    [[nodiscard]] Ref<String> joinPath(const Ref<String>& folder, const Ref<String>& name) override {
        return joinWith('/', folder, name);
    }
    [[nodiscard]] bool exists(const Ref<String>& path) override;
    [[nodiscard]] u64 freeSectors() override;
    [[nodiscard]] bool setAttribute(const Ref<String>& path, const Ref<String>& attribute, const Ref<String>& value) override;
    [[nodiscard]] bool flush() override { return volume_->flush(); }

    const Ref<FatVolume>& volume() const noexcept { return volume_; }

protected:
    [[nodiscard]] bool makeFolders(const Ref<String>& path) override { return fat_->makeFolders(path); }

private:
    explicit FatImageAccessor(Ref<FatPartHost> host);
    // The host given to the base class, kept under its own type so that makeFolders can be called
    // on it.
    Ref<FatPartHost> fat_;
    Ref<FatVolume> volume_;
};
