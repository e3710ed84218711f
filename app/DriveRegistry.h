#pragma once
// The program-wide list of the disks the main program knows: physical drives first
// and, hosted on Windows, the host volumes after them.
#include "disk/Disk.h"

class DriveRegistry {
public:
    // Appends a disk and answers its index.
    static u32 add(Ref<Disk> disk);
    // Empties the list.
    static void reset();
    // The list's length and element i (null past the end), read without waiting.
    static u32 size();
    static Ref<Disk> at(u32 index);
    // Hosted: the first disk that is not a host volume and whose number equals number;
    // null when none. Reads the list without waiting (the scan itself uses it).
    static Ref<Disk> findDisk(s32 number);
};
