#pragma once
// Names ordered as NTFS orders them, through the volume's upper-case table ($UpCase).
#include <vector>

#include "runtime/core/Object.h"
#include "runtime/core/Types.h"

class UpCaseTable : public virtual Object {
public:
    // The simple table of the Latin-1 letters, for volumes whose $UpCase cannot be read.
    UpCaseTable();
    // units: the $UpCase value (one upper-case unit per UTF-16 unit).
    explicit UpCaseTable(std::vector<u16> units);

    [[nodiscard]] u16 upper(u16 c) const noexcept { return c < table_.size() ? table_[c] : c; }
    // File-name collation: case-insensitive first, then by the units themselves.
    [[nodiscard]] int compare(const u16* a, u32 na, const u16* b, u32 nb) const;
    // Case-insensitive only: names equal here are one name to Windows.
    [[nodiscard]] int compareIgnoringCase(const u16* a, u32 na, const u16* b, u32 nb) const;

private:
    std::vector<u16> table_;
};
