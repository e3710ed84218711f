/*
 * Declares a snapshot of one directory entry and a forward cursor over a file's runs. The snapshot
 * keeps its own fields and does not follow later changes of the file; the cursor shares the run
 * list and keeps just an index into it.
 */
#pragma once
// FileInfo and RunCursor objects of the NTFS driver's handle layer.
#include "filesystems/ntfs/DataRuns.h"
#include "filesystems/ntfs/driver/HandleFileSystem.h"
#include "filesystems/ntfs/driver/IndexNode.h"

class NtfsFileInfo : public FileInfo {
public:
    // From an entry's copy of its object's $FILE_NAME.
    explicit NtfsFileInfo(const IndexEntryInfo& entry);

    [[nodiscard]] u64 size() override { return size_; }
    [[nodiscard]] u64 lastAccessTime() override { return access_; }
    [[nodiscard]] u64 creationTime() override { return creation_; }
    [[nodiscard]] u64 lastModificationTime() override { return modification_; }
    [[nodiscard]] Ref<String> name() override { return name_; }
    [[nodiscard]] u32 kind() override { return kind_; }

private:
    // Times are in the packed DateTime form, converted once in the constructor; the size is in
    // bytes.
    u64 size_, access_, creation_, modification_;
    Ref<String> name_;
    u32 kind_;
};

class NtfsRunCursor : public RunCursor {
public:
    // runs may be null (a resident file: no runs).
    NtfsRunCursor(Ref<DataRuns> runs, u32 clusterBytes) : runs_(std::move(runs)), clusterBytes_(clusterBytes) {}

    [[nodiscard]] u64 offset() override;
    [[nodiscard]] u64 position() override;
    [[nodiscard]] u64 length() override;
    [[nodiscard]] u32 isEmpty() override;
    [[nodiscard]] bool next(u32 kind) override;
    // Goes back before the first run, not onto it, so next() has to be called again.
    void reset() override { index_ = kBefore; }

private:
    static constexpr u32 kBefore = ~0u;
    // False before the first next(), after the last run and for a null run list; the getters test
    // it before they touch runs_.
    [[nodiscard]] bool onRun() const { return runs_ && index_ != kBefore && index_ < runs_->runCount(); }

    Ref<DataRuns> runs_;
    u32 clusterBytes_;
    u32 index_ = kBefore;
};
