#pragma once
// Hardware discovery: once at start-up the driver programs are started and their
// device services awaited; then every rescan request opens every block device whose
// name the drivers can publish and rebuilds the drive registry.
#include <functional>
#include <string_view>

#include "disk/Disk.h"
#include "runtime/core/Thread.h"

// What discovery uses of the machine: the program loader, the device services, the
// published block devices and the runtime clock. machine() is the real one; tests put
// fakes in its place.
class HwEnvironment : public virtual Object {
public:
    enum class ServiceWait { Absent, Ready, NotReady };

    static Ref<HwEnvironment> machine();

    // Starts a driver program by name without arguments; false when there is none.
    virtual bool startProgram(std::string_view name) = 0;
    // Absent at once when no such service exists; otherwise waits up to timeoutMs on
    // the runtime clock for it to become ready.
    virtual ServiceWait waitForService(std::string_view name, u64 timeoutMs) = 0;
    // The disk over a published block device; null when none is published (costs a
    // look-up, never an open) or it has no sectors.
    virtual Ref<Disk> openDisk(const Ref<String>& name) = 0;
    virtual void sleep(u64 ms) = 0;
    // Hosted on Windows: refreshes the host's drive list (administration stopped, 1000 ms,
    // started), then appends the host's physical drives and its volumes, counting each
    // kind; a volume takes the bus type of the last of its disks that is in the list.
    // Opens through openDisk and sleeps through sleep.
    virtual void scanHostDrives(TList<Ref<Disk>>& drives, u32& physicalCount, u32& volumeCount);
    // Hosted: stops the host's drive administration and releases its shadow copies
    // when the registry is reset.
    virtual void releaseHostDrives();
    static constexpr u64 kHostRefreshMs = 1000;
    static constexpr u32 kHostPhysicalNames = 256;
    static constexpr u32 kHostVolumeNames = 26;
};

// Every block-device name the drivers can publish, in probe order: IDE, SCSI,
// FireWire, AHCI, then the USB mass-storage names of the three host-controller kinds.
void forEachNativeDriveName(const std::function<void(const Ref<String>&)>& visit);

// The discovery thread's body.
class HwScanJob : public Exec {
public:
    // Bits of runtime information word 11 that keep a driver program from starting.
    static constexpr u64 kNoAta = 0x10;
    static constexpr u64 kNoScsi = 0x20;
    static constexpr u64 kNoAhci = 0x200;
    static constexpr u64 kNoFireWire = 0x800;
    static constexpr u64 kServiceWaitMs = 30000;
    static constexpr u64 kAtaSettleMs = 5000;
    static constexpr u64 kDriverSettleMs = 3000;
    static constexpr u64 kFinalSettleMs = 2000;

    static Ref<HwScanJob> create(Ref<HwEnvironment> env);
    void run() override;

private:
    explicit HwScanJob(Ref<HwEnvironment> env) : env_(std::move(env)) {}
    // Start-up: driver programs and service waits.
    void startDrivers();
    // Waits for each service prefix + 0..F that exists; label names the kind in the log
    // lines (none when empty).
    void waitForServices(std::string_view prefix, std::string_view label);

    Ref<HwEnvironment> env_;
};
