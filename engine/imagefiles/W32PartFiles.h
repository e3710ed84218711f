#pragma once
// Part files on a host drive ("C:\\folder\\file") through the host file system.
#include "engine/imagefiles/PartFile.h"
#include "runtime/winhost/W32FileSys.h"

class W32PartFile : public PartFile {
public:
    [[nodiscard]] static Ref<W32PartFile> create(Ref<W32FileSys> fs, u32 handle);
    ~W32PartFile() override { fs_->close(handle_); }
    [[nodiscard]] u64 size() override { return fs_->size(handle_); }
    [[nodiscard]] u32 readAt(u64 position, void* p, u32 n) override { return fs_->read(handle_, position, p, n); }
    [[nodiscard]] u32 writeAt(u64 position, const void* p, u32 n) override { return fs_->write(handle_, position, p, n); }
    [[nodiscard]] bool setSize(u64 bytes) override { return fs_->setSize(handle_, bytes); }

private:
    W32PartFile(Ref<W32FileSys> fs, u32 handle) : fs_(std::move(fs)), handle_(handle) {}
    Ref<W32FileSys> fs_;
    u32 handle_;
};

// A folder on the way that does not open is logged.
class W32PartHost : public FolderPartHost {
public:
    [[nodiscard]] static Ref<W32PartHost> create(Ref<W32FileSys> fs);
    using FolderPartHost::create;
    [[nodiscard]] Ref<PartFile> open(const Ref<String>& path, bool write) override;

    const Ref<W32FileSys>& fs() const noexcept { return fs_; }

private:
    explicit W32PartHost(Ref<W32FileSys> fs) : FolderPartHost('\\'), fs_(std::move(fs)) {}
    [[nodiscard]] bool createIn(std::string_view folder, std::string_view name, u32 kind) override;
    // Every element after the drive ("C:").
    [[nodiscard]] size_t rootEnd(std::string_view path) override { return path.find('\\'); }
    Ref<W32FileSys> fs_;
};
