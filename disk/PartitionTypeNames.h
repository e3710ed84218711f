#pragma once
// The constant table of partition-type names shared by both builds.
#include "disk/DiskBuild.h"
#include "runtime/core/Types.h"

DISK_NS_BEGIN

struct PartitionTypeName {
    u8 type;
    const char* name;  // single-byte (Latin-1) text
};

namespace PartitionTypeNames {
// The table name of type, or null when the type is not listed. The table ends with
// the record of type 0xFF, so 0xFF itself is never found.
[[nodiscard]] const char* find(u8 type) noexcept;
}  // namespace PartitionTypeNames

DISK_NS_END
