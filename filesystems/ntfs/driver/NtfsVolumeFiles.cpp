// Whole-file access to an NTFS volume for the boot-configuration patch, on the driver's
// handle layer.
#include "filesystems/VolumeFiles.h"
#include "filesystems/ntfs/driver/NTFSFileSys.h"

namespace {

class NtfsVolumeFiles : public VolumeFiles {
public:
    explicit NtfsVolumeFiles(Ref<NTFSFileSys> fs) : fs_(std::move(fs)) {}

    u64 fileSize(const Ref<String>& path) override {
        const u32 h = fs_->open(path, HandleFileSystem::kFile, false);
        if (!h) return kNoFile;
        const u64 size = fs_->getSize(h);
        fs_->close(h);
        return size;
    }

    u32 readFile(const Ref<String>& path, IoBuffer buffer, u32 length) override {
        const u32 h = fs_->open(path, HandleFileSystem::kFile, false);
        // A failed open answers 0, the same as reading nothing; fileSize tells the two apart
        // through kNoFile.
        if (!h) return 0;
        const u32 n = fs_->read(h, buffer, 0, length);
        fs_->close(h);
        return n;
    }

    bool rewriteFile(const Ref<String>& path, IoBuffer buffer, u32 length) override {
        const u32 h = fs_->open(path, HandleFileSystem::kFile, true);
        if (!h) return false;
        // The new content must fit into the size the file already has. A longer buffer is refused
        // before a byte is written, since this class never resizes a file.
        const bool fits = length <= fs_->getSize(h);
        const bool written = fits && fs_->write(h, buffer, 0, length) == length;
        fs_->close(h);
        // The flush stands on the left so that it runs even after a refused or short write; the
        // other way round, && would skip it.
        return fs_->flush(HandleFileSystem::kVolumeHandle) && written;
    }

private:
    Ref<NTFSFileSys> fs_;
};

} // namespace

[[nodiscard]] Ref<VolumeFiles> openNtfsVolumeFiles(Ref<Storage> storage) {
    if (!storage) return nullptr;
    Ref<NTFSFileSys> fs(new NTFSFileSys(std::move(storage)));
    // Mounting before the wrapper is made lets the caller learn from a null result that the volume
    // is unusable.
    if (!fs->ensureMounted()) return nullptr;
    return Ref<VolumeFiles>(new NtfsVolumeFiles(fs));
}
