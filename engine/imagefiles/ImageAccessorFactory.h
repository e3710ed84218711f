#pragma once
// How the imaging code reaches an image by its name: a factory finds the file system
// and hands out the writer side (ImageFolder) or the reader side (ImageFileSet) of an
// image in the folder "Vantora Images".
#include "engine/imagefiles/ImageFileSet.h"
#include "engine/imagefiles/ImageFolder.h"
#include "engine/imagefiles/NtfsImageAccessor.h"
#include "runtime/blockdev/BlockDev.h"

class ImageAccessorFactory : public virtual Object {
public:
    static constexpr const char* kImageFolder = "Vantora Images";

    // Null when the image's header cannot be read (or there is no file system).
    [[nodiscard]] virtual Ref<ImageFileSet> open(const Ref<String>& name) = 0;
    // Null only when there is no file system (or the name is refused).
    [[nodiscard]] virtual Ref<ImageFolder> create(const Ref<String>& name, bool compress) = 0;
};


class FSImageAccessorFactory : public ImageAccessorFactory {
public:
    // Finds the file system on the device (sector 0 is its first sector): FAT through
    // the FAT driver, else NTFS through ntfsMount when one is given.
    using NtfsMount = Ref<HandleFileSystem> (*)(const Ref<BlockDev>& device);
    [[nodiscard]] static Ref<FSImageAccessorFactory> create(const Ref<BlockDev>& device, NtfsMount ntfsMount = mountNtfs);
    [[nodiscard]] static Ref<FSImageAccessorFactory> create(Ref<FSImageAccessor> accessor);

    [[nodiscard]] Ref<ImageFileSet> open(const Ref<String>& name) override;
    [[nodiscard]] Ref<ImageFolder> create(const Ref<String>& name, bool compress) override;

    const Ref<FSImageAccessor>& accessor() const noexcept { return accessor_; }
    // The split files' part size of new images (tests use small ones).
    void setPartSize(u32 bytes) noexcept { partSize_ = bytes; }

private:
    explicit FSImageAccessorFactory(Ref<FSImageAccessor> accessor) : accessor_(std::move(accessor)) {}
    Ref<FSImageAccessor> accessor_;
    u32 partSize_ = ImageFolder::kPartSize;
};
