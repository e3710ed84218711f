#pragma once
// The analyzer's access to MFT records by number and by file name, through the data of
// $MFT (and, for records 0 to 3, $MFTMirr when writing).
#include "filesystems/ntfs/NTFSFileRecord.h"

class NTFSMFTReader : public virtual Object {
public:
    // Reads record 0 straight from the boot sector's $MFT cluster; not valid() when it or
    // its unnamed $DATA is missing or damaged.
    explicit NTFSMFTReader(Ref<NTFSBootInfo> boot);

    [[nodiscard]] bool valid() const noexcept { return bool(mftData_); }
    // Records in $MFT's data.
    [[nodiscard]] u64 recordCount() const;
    // Null for a record outside $MFT, unreadable or failing its check.
    [[nodiscard]] Ref<NTFSFileRecord> readRecord(u64 number);
    // Writes the record into $MFT (and $MFTMirr for the records it mirrors); false when it does
    // not fit its record size or a write fails.
    [[nodiscard]] bool writeRecord(u64 number, const Ref<NTFSFileRecord>& record);
    // The first record whose first unnamed $FILE_NAME equals name exactly; the search ends
    // at the first record that cannot be read.
    [[nodiscard]] Ref<NTFSFileRecord> findFile(const char* name);

    const Ref<NTFSAttribute>& mftData() const noexcept { return mftData_; }

private:
    [[nodiscard]] bool writeInto(const Ref<NTFSAttribute>& data, u64 number, const std::vector<u8>& bytes);

    Ref<NTFSBootInfo> boot_;
    Ref<NTFSAttribute> mftData_;
    Ref<NTFSAttribute> mirrorData_;
};
