#pragma once
// A hosted machine for tests: no driver programs or services, and a host scan that
// answers the drives a test lists, physical disks first, then volumes.
#include <string>
#include <vector>

#include "app/HwDiscovery.h"
#include "runtime/blockdev/MemoryBlockDev.h"

namespace apptest {

class HostScanEnvironment : public HwEnvironment {
public:
    bool startProgram(std::string_view) override { return false; }
    ServiceWait waitForService(std::string_view, u64) override { return ServiceWait::Absent; }
    Ref<Disk> openDisk(const Ref<String>&) override { return nullptr; }
    void sleep(u64) override {}
    void scanHostDrives(TList<Ref<Disk>>& drives, u32& physicalCount, u32& volumeCount) override {
        for (const Ref<Disk>& d : disks) drives.append(d);
        physicalCount = physical;
        volumeCount = static_cast<u32>(disks.size()) - physical;
    }
    std::vector<Ref<Disk>> disks;
    u32 physical = 0;  // how many of disks, from the first, are physical
};

// A host drive over a memory device: the host information travels in the revision
// string, one item a line (model, kind, disks, number, system letter, -, host text,
// label, free MB, size MB, drive type).
inline Ref<Disk> hostDrive(const std::string& model, bool volume, const std::string& disks, int number,
                           const std::string& hostText, const std::string& label, u64 megabytes, u64 freeMB = 0) {
    Ref<MemoryBlockDev> dev = MemoryBlockDev::create(megabytes * 2048);
    BlockDevIdentity id;
    id.model = str(model);
    id.controller = str("USB/1/2/3/4/5/6");
    id.serial = str("HS-" + std::to_string(number));
    id.revision = str(model + "\n" + (volume ? "logical" : "physical") + "\n" + disks + "\n" + std::to_string(number) +
                      "\n\n\n" + hostText + "\n" + label + "\n" + std::to_string(freeMB) + "\n" +
                      std::to_string(megabytes) + "\n3");
    dev->setIdentity(id);
    return Disk::create(dev, str(model));
}

}  // namespace apptest
