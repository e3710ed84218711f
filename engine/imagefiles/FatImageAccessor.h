#pragma once
// Image files on a FAT volume.
#include "engine/imagefiles/FSImageAccessor.h"
#include "engine/imagefiles/FatPartFiles.h"

class FatImageAccessor : public SplitFileAccessor {
public:
    using SplitFileAccessor::create;
    static Ref<FatImageAccessor> create(Ref<FatVolume> volume);

    Ref<String> joinPath(const Ref<String>& folder, const Ref<String>& name) override {
        return joinWith('/', folder, name);
    }
    bool exists(const Ref<String>& path) override;
    u64 freeSectors() override;
    bool setAttribute(const Ref<String>& path, const Ref<String>& attribute, const Ref<String>& value) override;
    bool flush() override { return volume_->flush(); }

    const Ref<FatVolume>& volume() const noexcept { return volume_; }

protected:
    bool makeFolders(const Ref<String>& path) override { return fat_->makeFolders(path); }

private:
    explicit FatImageAccessor(Ref<FatPartHost> host);
    Ref<FatPartHost> fat_;
    Ref<FatVolume> volume_;
};
