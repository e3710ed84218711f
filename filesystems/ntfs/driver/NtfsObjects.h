#pragma once
// The live file and directory objects of one mounted volume, one per record: every user
// of a record works on the same object, so changes never go to stale copies. Objects
// nobody else holds are dropped when the registry grows large.
#include <map>

#include "filesystems/ntfs/driver/MFT.h"
#include "filesystems/ntfs/driver/UpCaseTable.h"

class NTFSDirectory;
class NTFSFile;

class NtfsObjects {
public:
    NtfsObjects(Ref<MFT> mft, Ref<UpCaseTable> upcase);
    ~NtfsObjects();
    NtfsObjects(const NtfsObjects&) = delete;
    NtfsObjects& operator=(const NtfsObjects&) = delete;

    // Null when the record cannot be opened as that kind.
    [[nodiscard]] Ref<NTFSDirectory> directory(u32 record);
    [[nodiscard]] Ref<NTFSFile> file(u32 record);
    [[nodiscard]] Ref<NTFSDirectory> newDirectory();
    [[nodiscard]] Ref<NTFSFile> newFile();
    // Drops the object of a record (freed, or left in an unknown state by a failed change).
    void forget(u32 record);
    void clear();

    MFT& mft() const noexcept { return *mft_; }
    const Ref<UpCaseTable>& upcase() const noexcept { return upcase_; }
    void setUpcase(Ref<UpCaseTable> upcase) { upcase_ = std::move(upcase); }

private:
    static constexpr size_t kSoftLimit = 1024;
    void trim();

    Ref<MFT> mft_;
    Ref<UpCaseTable> upcase_;
    std::map<u32, Ref<NTFSDirectory>> directories_;
    std::map<u32, Ref<NTFSFile>> files_;
};
