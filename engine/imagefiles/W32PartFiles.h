#pragma once
// Part files on a host drive ("C:\\folder\\file") through the host file system.
#include "engine/imagefiles/PartFile.h"
#include "runtime/winhost/W32FileSys.h"

class W32PartFile : public PartFile {
public:
    static Ref<W32PartFile> create(Ref<W32FileSys> fs, u32 handle);
    ~W32PartFile() override { fs_->close(handle_); }
    u64 size() override { return fs_->size(handle_); }
    u32 readAt(u64 position, void* p, u32 n) override { return fs_->read(handle_, position, p, n); }
    u32 writeAt(u64 position, const void* p, u32 n) override { return fs_->write(handle_, position, p, n); }
    bool setSize(u64 bytes) override { return fs_->setSize(handle_, bytes); }

private:
    W32PartFile(Ref<W32FileSys> fs, u32 handle) : fs_(std::move(fs)), handle_(handle) {}
    Ref<W32FileSys> fs_;
    u32 handle_;
};

class W32PartHost : public PartFileHost {
public:
    static Ref<W32PartHost> create(Ref<W32FileSys> fs);
    Ref<PartFile> open(const Ref<String>& path, bool write) override;
    Ref<PartFile> create(const Ref<String>& path) override;
    // Creates every missing folder after the drive and before the last element; false
    // (with a log line) when a folder on the way does not open.
    bool makeFolders(const Ref<String>& path);

    const Ref<W32FileSys>& fs() const noexcept { return fs_; }

private:
    explicit W32PartHost(Ref<W32FileSys> fs) : fs_(std::move(fs)) {}
    bool createIn(std::string_view folder, std::string_view name, u32 kind);
    Ref<W32FileSys> fs_;
};
