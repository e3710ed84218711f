#pragma once
// Image files on a host drive. Paths given to it are relative to the drive's root,
// elements separated by "\\"; the accessor puts the drive ("C:") in front.
#include "engine/imagefiles/FSImageAccessor.h"
#include "engine/imagefiles/ImageAccessorFactory.h"
#include "engine/imagefiles/W32PartFiles.h"

class W32ImageAccessor : public SplitFileAccessor {
public:
    using SplitFileAccessor::create;
    // drive: 0 = A.
    [[nodiscard]] static Ref<W32ImageAccessor> create(Ref<W32FileSys> fs, u32 drive);

    [[nodiscard]] Ref<String> joinPath(const Ref<String>& folder, const Ref<String>& name) override {
        return joinWith('\\', folder, name);
    }
    [[nodiscard]] bool exists(const Ref<String>& path) override;
    [[nodiscard]] u64 freeSectors() override;
    // Sets both host flags at once: read-only for ("readonly", "true"), hidden for
    // ("hidden", "true"), the other one cleared.
    [[nodiscard]] bool setAttribute(const Ref<String>& path, const Ref<String>& attribute, const Ref<String>& value) override;
    // Commits the drive: the host keeps no data of ours in memory.
    [[nodiscard]] bool flush() override;

protected:
    [[nodiscard]] Ref<String> hostPath(const Ref<String>& path) override { return joinWith('\\', root_, path); }
    [[nodiscard]] bool makeFolders(const Ref<String>& path) override { return w32_->makeFolders(hostPath(path)); }

private:
    W32ImageAccessor(Ref<W32PartHost> host, u32 drive);
    Ref<W32PartHost> w32_;
    Ref<W32FileSys> fs_;
    u32 drive_;
    Ref<String> root_;
};

// Each open and create works through a new accessor for the drive.
class W32ImageAccessorFactory : public ImageAccessorFactory {
public:
    [[nodiscard]] static Ref<W32ImageAccessorFactory> create(Ref<W32FileSys> fs, u32 drive);
    [[nodiscard]] Ref<ImageFileSet> open(const Ref<String>& name) override;
    [[nodiscard]] Ref<ImageFolder> create(const Ref<String>& name, bool compress) override;
    void setPartSize(u32 bytes) noexcept { partSize_ = bytes; }

private:
    W32ImageAccessorFactory(Ref<W32FileSys> fs, u32 drive) : fs_(std::move(fs)), drive_(drive) {}
    Ref<W32FileSys> fs_;
    u32 drive_;
    u32 partSize_ = ImageFolder::kPartSize;
};
