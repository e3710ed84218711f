#pragma once
// The stand-in for the Windows host file system: drive letters mapped to host
// directories, paths "C:\\folder\\file", files and folders opened by handle, positional
// reads and writes, sizes, free space of a drive, and the read-only and hidden flags.
//
// No path leaves its drive's directory: a component ".", "..", one holding '/', a NUL
// or a control character, and any component that is a symbolic link on the host are
// refused. The flags of the entries of a folder are kept beside them, in the folder's
// file ".w32flags" (lines "RH name"), which no path can name. A file whose read-only
// flag is set does not open for writing. One object may be used by several threads.
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/core/Object.h"

class QRT_API W32FileSys : public virtual Object {
public:
    static constexpr u32 kDirectory = 1;
    static constexpr u32 kFile = 2;
    static constexpr const char* kFlagsFile = ".w32flags";

    // Drive letters (either case) and their host directories.
    static Ref<W32FileSys> create(const std::vector<std::pair<char, std::string>>& drives);
    // The drives of the runtime configuration: every folder "<root>/drives/<letter>".
    static Ref<W32FileSys> fromConfig();

    // A handle (never 0), or 0 when the path is refused, missing or of another kind.
    u32 open(std::string_view path, u32 kind, bool write);
    void close(u32 handle);
    u32 read(u32 handle, u64 position, void* p, u32 n);
    u32 write(u32 handle, u64 position, const void* p, u32 n);
    u64 size(u32 handle);
    bool setSize(u32 handle, u64 bytes);
    // A new file or folder in an open folder; false when the name exists or is refused.
    bool create(u32 directory, std::string_view name, u32 kind);
    struct FolderEntry {
        std::string name;
        bool folder;
    };
    // The files and folders of an open folder, sorted by name. Symbolic links, the flags
    // file and names no path can reach are left out. False when the handle is no folder
    // or the folder cannot be read.
    bool list(u32 directory, std::vector<FolderEntry>* out);
    // Free bytes of drive index (0 = A); false for a drive that is not mapped.
    bool freeBytes(u32 drive, u64* out);
    // Commits everything written to the drive's files to its medium; false for a drive
    // that is not mapped or when the commit failed.
    bool commitDrive(u32 drive);
    // Both flags of an open file or folder at once (not of a drive's root).
    bool setFlags(u32 handle, bool readOnly, bool hidden);
    bool getFlags(u32 handle, bool* readOnly, bool* hidden);
    bool hasDrive(u32 drive) const;

    ~W32FileSys() override;

private:
    struct Entry {
        u32 kind;
        int fd;                // files only
        bool write;
        std::string hostPath;  // the resolved host path
    };
    W32FileSys() = default;
    // The host path of a checked path; empty when refused.
    std::string resolve(std::string_view path) const;
    static bool plainComponent(std::string_view c);
    Entry* find(u32 handle);
    // The flags file's lines of the folder holding hostPath.
    std::map<std::string, std::string> readFlags(const std::string& folder);
    bool writeFlags(const std::string& folder, const std::map<std::string, std::string>& flags);
    bool flagsOf(const std::string& hostPath, bool* readOnly, bool* hidden);

    std::string drives_[26];
    std::mutex mutex_;
    std::map<u32, Entry> handles_;
    u32 next_ = 1;
};
