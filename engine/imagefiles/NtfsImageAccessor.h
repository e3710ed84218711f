#pragma once
// Image files on an NTFS volume through the driver's handle layer. Paths given to it
// are relative to the root, elements separated by "/".
#include "engine/imagefiles/FSImageAccessor.h"
#include "engine/imagefiles/NtfsPartFiles.h"
#include "runtime/blockdev/BlockDev.h"

// The NTFS driver mounted on a partition device (its sector 0 the boot sector), or null.
[[nodiscard]] Ref<HandleFileSystem> mountNtfs(const Ref<BlockDev>& device);

class NtfsImageAccessor : public SplitFileAccessor {
public:
    using SplitFileAccessor::create;
    [[nodiscard]] static Ref<NtfsImageAccessor> create(Ref<HandleFileSystem> fs);

    [[nodiscard]] Ref<String> joinPath(const Ref<String>& folder, const Ref<String>& name) override {
        return joinWith('/', folder, name);
    }
    [[nodiscard]] bool exists(const Ref<String>& path) override;
    [[nodiscard]] u64 freeSectors() override;
    // "readonly" sets the driver's "system" attribute, "hidden" its "hidden".
    [[nodiscard]] bool setAttribute(const Ref<String>& path, const Ref<String>& attribute, const Ref<String>& value) override;
    [[nodiscard]] bool flush() override;

protected:
    [[nodiscard]] Ref<String> hostPath(const Ref<String>& path) override;
    [[nodiscard]] bool makeFolders(const Ref<String>& path) override { return ntfs_->makeFolders(hostPath(path)); }

private:
    explicit NtfsImageAccessor(Ref<NtfsPartHost> host);
    // The path's handle as a file, else as a directory; 0 when neither opens.
    [[nodiscard]] u32 openAny(const Ref<String>& path, bool write);
    Ref<NtfsPartHost> ntfs_;
    Ref<HandleFileSystem> fs_;
};
