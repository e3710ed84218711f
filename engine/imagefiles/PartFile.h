#pragma once
// One file of a file system as the split image files and the loopback device see it:
// positional reads and writes, its size, and a way to set that size. A PartFileHost
// opens and creates such files by path on one file system (the FAT driver, the NTFS
// driver's handle layer, a host drive).
#include "runtime/core/String.h"

class PartFile : public virtual Object {
public:
    [[nodiscard]] virtual u64 size() = 0;
    // Bytes moved; fewer than n at the end of the file or on a failure.
    [[nodiscard]] virtual u32 readAt(u64 position, void* p, u32 n) = 0;
    [[nodiscard]] virtual u32 writeAt(u64 position, const void* p, u32 n) = 0;
    // Cuts the file, or grows it with zeros; false when the size was not reached.
    [[nodiscard]] virtual bool setSize(u64 bytes) = 0;
};

class PartFileHost : public virtual Object {
public:
    // An existing file, for reading or also for writing; null when it cannot be opened.
    [[nodiscard]] virtual Ref<PartFile> open(const Ref<String>& path, bool write) = 0;
    // The file opened for writing, created (with the folders leading to it) when missing.
    [[nodiscard]] virtual Ref<PartFile> create(const Ref<String>& path) = 0;
};

// A host whose folders are made one element at a time in their parent folder (the NTFS
// driver's handle layer, a host drive). Paths are separated by separator; the elements
// after rootEnd(path) are the ones that may be created.
class FolderPartHost : public PartFileHost {
public:
    static constexpr u32 kFolder = 1;
    static constexpr u32 kFile = 2;

    // Opens the file; when that fails, creates the folders on the way and the file.
    [[nodiscard]] Ref<PartFile> create(const Ref<String>& path) override;
    // Creates every missing folder before the path's last element; false when a folder
    // on the way does not open.
    [[nodiscard]] bool makeFolders(const Ref<String>& path);

protected:
    explicit FolderPartHost(char separator) : separator_(separator) {}
    // Creates name (kFolder or kFile) in folder; an existing one stays. False when the
    // folder does not open.
    [[nodiscard]] virtual bool createIn(std::string_view folder, std::string_view name, u32 kind) = 0;
    // Where the path's first element that may be created starts, less one; npos for none.
    [[nodiscard]] virtual size_t rootEnd(std::string_view path) = 0;

private:
    char separator_;
};
