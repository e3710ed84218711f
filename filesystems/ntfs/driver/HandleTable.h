#pragma once
// The open files and directories of the NTFS driver behind their handle numbers. Opening
// the same path, or the same record under another path, gives the handle already handed
// out; a full table (1000 entries) reuses the idle entry released longest ago. Entries
// are never removed; a replaced entry keeps its handle, locks and objects.
#include <vector>

#include "filesystems/ntfs/driver/NTFSDirectory.h"
#include "filesystems/ntfs/driver/NTFSFile.h"

struct HandleEntry {
    u32 handle = 0;
    u32 kind = 0; // 1 directory, 2 file, 0 gone
    Ref<String> name;
    Ref<String> path;
    u64 size = 0;
    u32 parentRecord = 0;
    u32 record = 0;
    Ref<NTFSDirectory> directory;
    Ref<NTFSFile> file;
    u64 stamp = 0;
    bool writer = false;
    u32 readers = 0;
    bool changed = false; // data written or resized since the last close
};

class HandleTable {
public:
    static constexpr u32 kBase = 101;
    static constexpr u32 kLimit = 1000;

    // The entry's handle; 0 when every entry is in use.
    [[nodiscard]] u32 add(HandleEntry entry);
    // Null for a handle that is not in the table.
    [[nodiscard]] HandleEntry* lookup(u32 handle);
    // The entry of an open object with this record, or null.
    [[nodiscard]] HandleEntry* findOpen(u32 record);
    [[nodiscard]] bool lockExclusive(HandleEntry& e);
    [[nodiscard]] bool lockShared(HandleEntry& e);
    void release(HandleEntry& e);
    // The entries of a freed record stop being valid handles.
    void forgetRecord(u32 record);
    void clear() { entries_.clear(); }

private:
    // Entry i; an index past the end is a broken invariant and ends the process.
    HandleEntry& at(size_t i);
    [[nodiscard]] size_t count() const noexcept { return entries_.size(); }

    std::vector<HandleEntry> entries_;
    u64 closeCounter_ = 0;
};
