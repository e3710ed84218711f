#pragma once
// Names and times of the NTFS driver: the driver's names are 8-bit strings whose bytes are
// the UTF-16 units' low bytes; NTFS times count 100 ns since 1601-01-01. UpCaseTable.h
// orders the names.
#include <vector>

#include "runtime/core/String.h"

// 1 to 255 characters, none of / \ : * ? " | < > nor a control character, not "." or "..".
[[nodiscard]] bool isValidNtfsName(const Ref<String>& name);
[[nodiscard]] u64 ntfsTimeNow();
// The packed form of a DateTime of an NTFS time.
[[nodiscard]] u64 ntfsTimeToDateTime(u64 ntfsTime);
// The UTF-16 units of a name (bytes zero-extended).
std::vector<u16> toUnits(const Ref<String>& name);
