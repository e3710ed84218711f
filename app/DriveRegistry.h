#pragma once
// The program-wide list of the disks the main program knows: physical drives first
// and, hosted on Windows, the host volumes after them.
//
// The hardware discovery thread ("HW Thread", started by startDetection) builds each
// new list on its own and swaps it in under the registry's lock, so readers on other
// threads never see a list being built. A rescan hands over through two semaphores:
// requestRescan takes the scan-done token and posts a scan request; the thread scans,
// sets ready and gives the token back. Readers that find ready clear wait for the token
// first (count, get, the size queries).
#include "disk/Disk.h"

class HwEnvironment;

class DriveRegistry {
public:
    // Starts the hardware discovery thread on the machine's programs, services and
    // block devices, or on env (tests). Once per run; later calls do nothing until
    // stopDetection.
    static void startDetection();
    static void startDetection(Ref<HwEnvironment> env);
    // Ends the discovery thread once it is idle or asleep between steps (tests, the
    // program's end); the list stays.
    static void stopDetection();

    // Clears ready, waits until no scan is pending or running, asks for a new scan;
    // returns without waiting for it.
    static void requestRescan();
    // Returns when no scan is running.
    static void waitForScan();
    static bool isReady();

    // Wait for a running scan first.
    static u32 count();
    // Element index; an index at or past the end ends the program.
    static Ref<Disk> get(u32 index);
    // Hosted: physical drive i (null when i >= physicalCount), volume i (null when
    // i >= volumeCount). Native lists count neither.
    static Ref<Disk> physical(u32 i);
    static Ref<Disk> volume(u32 i);
    static u32 physicalCount();
    static u32 volumeCount();
    // Index of that very object; -1 when absent.
    static s32 indexOf(const Disk* disk);
    static s32 indexOf(const Ref<Disk>& disk) { return indexOf(disk.get()); }

    // Hosted: the first disk that is not a host volume and whose number equals number;
    // null when none. Never waits: on the discovery thread during a scan it reads the
    // list being built, elsewhere the current list.
    static Ref<Disk> findDisk(s32 number);
    // Appends a disk (shadow-copy disks, while no scan runs) and answers its index.
    static u32 add(Ref<Disk> disk);
    // Empties the list (the wizard's restart, before the next rescan).
    static void reset();
    // The list's length and element i (null past the end), read without waiting.
    static u32 size();
    static Ref<Disk> at(u32 index);

    // Sizes in MB (2^20 bytes, rounded up) over every drive, or over every partition
    // (pseudo entries included) of every drive. Empty: max 0; min of drives all ones,
    // min of partitions 0xFFFFFFFF.
    static u64 maxDriveSizeMB();
    static u64 minDriveSizeMB();
    static u64 maxPartitionSizeMB();
    static u64 minPartitionSizeMB();
    static constexpr u64 kNoPartitionMinMB = 0xFFFFFFFFu;

    // Marks dynamic (spanned) disks of the current list. The scan marks its new list
    // itself before it is published.
    static void markSpanned();
    // Builds a new list from every block device the drivers can publish, marks its
    // spanned disks and publishes it. Called by the discovery thread (and benchmarks).
    static void scan();

private:
    friend class HwScanJob;
    // The discovery thread's end of the hand-over.
    static bool waitForScanRequest();
    static void scanFinished();
};
