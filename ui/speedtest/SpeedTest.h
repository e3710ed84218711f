#pragma once
// The drive read-speed test: ten seconds of 256-sector reads from the first sector on,
// through one 128 KiB transfer buffer, in a thread of its own; several drives are read
// in lock-step, one worker thread per drive, every drive reading one block per cycle
// into its own 128 KiB block of one shared buffer.
// A small window tells that the test runs and shows the result when it ends.
//
// The test only ever reads, and only through each drive's block-device interface
// (setBuffer, readToBuffer, sectorCount), the same one the copy uses. A drive that
// answers a short read is read no further: its run ends there, and the result says
// that sectors could not be read.
#include <atomic>
#include <vector>

#include "disk/Disk.h"
#include "runtime/gui/Frame.h"

class SpeedTest {
public:
    static constexpr u32 kBlockSectors = 256;
    static constexpr u32 kBufferBytes = 0x20000;
    static constexpr u64 kRunMs = 10000;

    // The window the test's dialog opens over (the main frame); set at start-up.
    static void setParent(Ref<Frame> parent);

    // Open the window and start the test thread; both return at once (event thread).
    // startMulti copies the array; a count of 0 starts nothing.
    static void start(Ref<Disk> drive, Ref<String> title);
    static void startMulti(const Ref<Disk>* drives, u32 count, Ref<String> title);

    // The measurements, in KiB per second; readError is set when a read came short.
    static u32 measure(const Ref<Disk>& drive, std::atomic<bool>& readError);
    static u32 measureParallel(const std::vector<Ref<Disk>>& drives, std::atomic<bool>& readError);

    // Sectors per millisecond elapsed as KiB per second (low 32 bits), as the window
    // shows it.
    static u32 rate(u64 sectors, u64 elapsedMs);
    // The position after a read at pos on a drive of sectorCount sectors.
    static u32 nextPosition(u32 pos, u64 sectorCount);

    // The test's dialog (null before the first test), for tests and the program's end.
    static Ref<Dialog> dialog();
    // Hides the dialog and empties it.
    static void hide();
    // Returns when every test started so far has shown its result (tests, the
    // program's end); call it without the application lock.
    static void waitForTests();
    // Forgets the dialog and the parent (end of the program, tests).
    static void clear();
};
