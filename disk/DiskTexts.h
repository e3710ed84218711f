#pragma once
// The numbered texts the main program's disk model shows.
#include "disk/DiskBuild.h"
#include "runtime/core/String.h"

#if !DISK_ENGINE_BUILD

DISK_NS_BEGIN

enum class DiskText : u32 {
    FreeSpace,
    WholeDisk,
    UnknownType,
    Logical,
    Primary,
    NoLabel,
    DriveTypeOther,
    DriveTypeRemovable,
    DriveTypeRemote,
    DriveTypeCdRom,
    DriveTypeFixed,
    DriveTypeOtherShort,
    DriveTypeRemovableShort,
    DriveTypeRemoteShort,
    DriveTypeCdRomShort,
    DriveTypeFixedShort,
};

// The text in the current language; null when the table has none.
Ref<String> diskText(DiskText text);

DISK_NS_END

#endif
