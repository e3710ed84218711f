#pragma once
// Names and times of the NTFS driver: the driver's names are 8-bit strings whose bytes are
// the UTF-16 units' low bytes; NTFS times count 100 ns since 1601-01-01; names are ordered
// as NTFS orders them, through the volume's upper-case table ($UpCase).
#include <vector>

#include "runtime/core/String.h"

// 1 to 255 characters, none of / \ : * ? " | < > nor a control character, not "." or "..".
[[nodiscard]] bool isValidNtfsName(const Ref<String>& name);
[[nodiscard]] u64 ntfsTimeNow();
// The packed form of a DateTime of an NTFS time.
[[nodiscard]] u64 ntfsTimeToDateTime(u64 ntfsTime);
// The UTF-16 units of a name (bytes zero-extended).
std::vector<u16> toUnits(const Ref<String>& name);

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
