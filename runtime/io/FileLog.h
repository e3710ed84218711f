#pragma once
// Log files of a fixed maximum size under the runtime root's "/logs" folder.
//
// At the limit the newest lines are kept: when a write would make the file larger than
// maxBytes, its oldest lines are dropped first so that the lines kept fill at most half
// of maxBytes (and leave room for the new bytes), then the write is appended. A reader
// therefore always finds the most recent lines, whole, and at least half a file of
// history before them. A single write of maxBytes or more leaves only its own last
// maxBytes bytes. The file never grows past maxBytes; maxBytes 0 keeps nothing.
//
// Every write is appended whole, under a lock shared by all FileLogs of the same file in
// the process, so lines written by several threads (through one CharWriter, which sends
// whole lines) or by several FileLogs of one file never mix.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "runtime/io/File.h"

class QRT_API FileLog : public OutStrm {
public:
    // Opens the log file: a bare name ("ide.0.log") lies in "/logs" of the runtime root,
    // a name with a leading '/' is a path of the runtime's file system. append false
    // starts the file anew; true continues it (cut to the limit at once when it is
    // larger). Null when the name is refused or the file cannot be opened.
    static Ref<FileLog> out(std::string_view name, bool append, u32 maxBytes);
    static Ref<FileLog> out(const Ref<String>& name, bool append, u32 maxBytes) { return out(sv(name), append, maxBytes); }

    // Takes all n bytes (n, or 0 when the file cannot be written).
    u32 write(const void* p, u32 n) override;

    const std::string& hostPath() const noexcept { return file_->hostPath(); }
    u32 maxBytes() const noexcept { return maxBytes_; }

private:
    friend struct ::Creation;
    FileLog(Ref<File> file, std::shared_ptr<std::mutex> lock, u32 maxBytes)
        : file_(std::move(file)), lock_(std::move(lock)), maxBytes_(maxBytes) {}
    // Rewrites the file with its newest whole lines, at most keep bytes of them.
    bool keepNewest(u64 size, u64 keep);

    Ref<File> file_;
    std::shared_ptr<std::mutex> lock_;
    u32 maxBytes_;
};
